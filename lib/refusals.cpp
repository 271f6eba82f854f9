/*
 * Builds refusal texts that set the bytes needed beside the bytes allowed, mostly from figures the
 * caller has already found; count_refusal alone walks the ring, to size the line index it may
 * offer instead.
 */
#include "refusals.h"

#include "line_index.h"
#include "memory_room.h"

namespace ringwalk {

namespace {

// "(m = 2000 of n = 4000)": the ring a refusal is about.
std::string ring_sizes(const CubeTable& ring) {
  return "(m = " + std::to_string(ring.m) + " of n = " + std::to_string(ring.n) + ")";
}

}  // namespace

// Meaningful only once outcome.too_big is set, as index_bytes and index_room are 0 until then; the
// figure for --count is worked out from the ring.
std::string index_refusal(const CubeTable& ring, const Reported& outcome) {
  return "cannot reach the lines asked for: the line index of this ring " + ring_sizes(ring) +
         " needs about " + human_size(outcome.index_bytes) + "; this machine allows about " +
         human_size(outcome.index_room) +
         "; a smaller range needs as much; the whole report needs no index, and --count about " +
         human_size(passes_bytes(ring));
}

std::string count_refusal(const CubeTable& ring, const TooBig& too_big, Pacer& pacer) {
  std::string text = "--count needs about " + human_size(too_big.needed) + " for this ring " +
                     ring_sizes(ring) + "; this machine allows about " + human_size(too_big.room) +
                     "; the whole report needs no such room";
  // One start face is enough for the estimate. If the pacer stops this pass or it fails, the
  // clause about --lines is left out and the refusal still stands.
  CompletionCounts index;
  if (index.count(ring, 1, pacer) == Pace::kGoOn) {
    text += ", and --lines about " + human_size(index.index_bytes()) + " to index it";
  }
  return text;
}

std::string size_refusal(const CubeTable& ring, const TooBig& too_big) {
  return "--size needs about " + human_size(too_big.needed) + " for this ring " + ring_sizes(ring) +
         "; this machine allows about " + human_size(too_big.room) +
         "; --size with --lines or --part needs only the line index";
}

std::string by_flips_refusal(const CubeTable& ring, const TooBig& too_big) {
  return "--by-flips needs about " + human_size(too_big.needed) + " for this ring " +
         ring_sizes(ring) + "; this machine allows about " + human_size(too_big.room);
}

// Takes no ring or figures: report_lines() yields no number for a report this long, and part_of()
// needs one to divide.
std::string part_refusal() {
  return "--part: the report has 2^64 lines or more, past what a part can number; use --lines";
}

}  // namespace ringwalk
