// libFuzzer harness: arbitrary bytes into the reader, by every kind of scan
// the processor runs and by the token reader alone; every accepted ring
// small enough to search in a moment is searched into memory and its report
// checked for the shape every report must have, its counts against counting
// without listing, and a stretch of its lines against the same lines
// reached directly.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "counting.h"
#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"
#include "report.h"
#include "ring_count.h"
#include "ring_reader.h"
#include "token_reader.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Each row 1..n pairs the six faces: an involution with no fixed point.
void check_table(const ringwalk::CubeTable& ring) {
  check(ring.n >= 1 && ring.A.size() == static_cast<size_t>(ring.n) + 1, "table size");
  for (int32_t cube = 1; cube <= ring.n; ++cube) {
    for (int32_t face = 1; face <= 6; ++face) {
      int32_t other = ring.opposite(cube, face);
      check(other >= 1 && other <= 6 && other != face, "opposite face in range");
      check(ring.opposite(cube, other) == face, "opposite of opposite");
    }
  }
}

uint64_t parse_count(std::string_view line) {
  check(!line.empty() && line.size() <= 20, "count line length");
  uint64_t value = 0;
  for (char c : line) {
    check(c >= '0' && c <= '9', "count line digits");
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Seven number lines; each start face's count is the number of its path
// lines and what counting without listing finds; the total is their sum;
// path lines are "A", the start digit, then digits 1..6, at most n + 1
// characters.
void check_report(const ringwalk::CubeTable& ring, std::string_view report) {
  std::array<mpz_class, 6> counted;
  ringwalk::Pacer pacer(nullptr, nullptr);
  check(ringwalk::exact_counts(ring, pacer, counted) == ringwalk::Pace::kGoOn, "counted");
  check(!report.empty() && report.back() == '\n', "report ends with a newline");
  size_t at = 0;
  auto next_line = [&]() {
    size_t end = report.find('\n', at);
    check(end != std::string_view::npos, "line ends");
    std::string_view line = report.substr(at, end - at);
    at = end + 1;
    return line;
  };
  uint64_t sum = 0;
  for (char start = '1'; start <= '6'; ++start) {
    uint64_t paths = 0;
    std::string_view line;
    while ((line = next_line()).starts_with('A')) {
      check(line.size() >= 2 && line[1] == start, "path line starts with its start face");
      check(line.size() <= static_cast<size_t>(ring.n) + 1, "path line length");
      for (char c : line.substr(2)) check(c >= '1' && c <= '6', "path line digits");
      ++paths;
    }
    check(parse_count(line) == paths, "count matches the path lines");
    check(counted[start - '1'] == paths, "count matches counting without listing");
    sum += paths;
  }
  check(parse_count(next_line()) == sum, "total is the sum");
  check(at == report.size(), "nothing after the total");
}

std::string written(const ringwalk::CubeTable& ring, ringwalk::LineRange range) {
  std::string report;
  ringwalk::OutputSink out(&report);
  ringwalk::Pacer pacer(&out, nullptr);
  check(ringwalk::write_report(ring, out, pacer, range).pace == ringwalk::Pace::kGoOn, "written");
  check(out.finish(), "memory sink never fails");
  return report;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ringwalk::CubeTable ring;
  std::string error = ringwalk::parse_ring(text, ring);
  // Every kind of scan reads the ring as the token reader alone reads it,
  // the text as it is and with a space after every whitespace byte (which
  // keeps every token and line, and leaves the common layout).
  std::string spaced;
  for (char c : text) {
    spaced += c;
    if (ringwalk::is_space(c)) spaced += ' ';
  }
  ringwalk::CubeTable by_tokens;
  {
    ringwalk::TokenReader in(text);
    check(ringwalk::read_ring(in, by_tokens, "", ringwalk::CubeScan::kNone) == error,
          "same message token by token");
    check(by_tokens.A == ring.A, "same table token by token");
  }
  for (auto scan :
       {ringwalk::CubeScan::kPortable, ringwalk::CubeScan::kSse2, ringwalk::CubeScan::kAvx2}) {
    if (!ringwalk::runs_here(scan)) continue;
    for (std::string_view layout : {text, std::string_view(spaced)}) {
      ringwalk::TokenReader in(layout);
      ringwalk::CubeTable scanned;
      check(ringwalk::read_ring(in, scanned, "", scan) == error, "same message by every scan");
      check(scanned.A == ring.A, "same table by every scan");
    }
  }
  if (!error.empty()) {
    check(error.find('\n') == std::string::npos, "message is one line");
    for (char c : error) check(c >= 0x20 && c < 0x7f, "message is printable");
    return 0;
  }
  check_table(ring);
  if (ring.n > 14) return 0;
  const std::string report = written(ring, {});
  check_report(ring, report);

  // Lines [first, last] of the report, chosen from the input, reached
  // directly: exactly those lines of the whole report.
  const uint64_t lines = static_cast<uint64_t>(std::count(report.begin(), report.end(), '\n'));
  const uint64_t first = 1 + size * 7919 % (lines + 2);
  const uint64_t last = first - 1 + size * 104729 % (lines + 3);
  std::string slice;
  uint64_t line = 1;
  for (size_t at = 0; at < report.size(); ++line) {
    const size_t end = report.find('\n', at) + 1;
    if (line >= first && line <= last) slice.append(report, at, end - at);
    at = end;
  }
  check(written(ring, {first, last}) == slice, "a range is a slice of the report");
  return 0;
}
