// Listing by runs of flips, for rings where a counting walk may keep its
// face at only a few cubes: its line is then a few long stretches of flips.
//
// A walk that flips at every cube from some cube on follows a path fixed by
// the face it starts that stretch on. Flipping is one-to-one at every cube,
// so the six walks that flip everywhere from cube 1 (one per face there),
// the six *runs*, pass through every face of every cube, each through one.
// Every stretch of flips is a piece of one run, and its text a piece of
// that run's text. A line is then made of a few block copies, and between
// two lines the search looks only at the cubes where a keep can still count,
// found by scanning a byte per cube a word at a time.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "cube_table.h"
#include "line_index.h"
#include "listed.h"
#include "output_sink.h"
#include "pacer.h"

namespace ringwalk {

// The most keeps a counting walk may make, as the listing by runs holds
// them: one byte for each cube and run, scanned a word at a time, which
// works for values below 128.
constexpr int64_t kMostRunKeeps = 127;

// Whether the ring's lines are better listed by runs: few keeps allowed
// (0 to kMostRunKeeps, n - m with m as it acts) on lines long enough that a
// copy beats a step a cube.
bool suits_runs(const CubeTable& ring);

// Lists the path lines of one start face after another, in the order f()
// writes them, keeping its tables from one face to the next.
class RunLister {
 public:
  // REQUIRES: 0 <= ring.n - ring.threshold() <= kMostRunKeeps; `ring`
  // outlives the lister.
  explicit RunLister(const CubeTable& ring);

  // The path lines of start face `start` from line `skip` (from 0) on, at
  // most `limit` of them. `counts`, built for `start`, is needed when
  // `skip` > 0. Ticks `pacer` and returns early on anything but kGoOn.
  // REQUIRES: 1 <= start <= 6; skip == 0 or counts built for start.
  Listed list(const CompletionCounts* counts, OutputSink& out, Pacer& pacer, int32_t start,
              uint64_t skip, uint64_t limit);

 private:
  // Where the search stands in one stretch of flips: the walk arrived on
  // run `run` at cube `from` with `slack` keeps still allowed and `flips`
  // flips made, the path text before the stretch `prefix` bytes long; the
  // next cube to try a keep at is `at`.
  struct Stretch {
    int32_t run;
    int32_t from;
    int32_t at;
    int32_t slack;
    int64_t flips;
    size_t prefix;
    size_t copied;  // of the stretch's digits, those already in path_ after prefix
  };

  // Whether walks from start face `start` can stand on run r: any run when
  // keeps are allowed, else only the one they start on.
  bool wanted(int32_t r, int32_t start) const { return slack_ > 0 || r == start - 1; }
  // Makes the texts of the runs a start face needs (see wanted()).
  Pace make_runs(Pacer& pacer, int32_t start);
  // Fills keep_need_ and close_ for start face `start`.
  Pace make_keep_needs(Pacer& pacer, int32_t start);
  // Passes over `skip` lines using `counts`.
  Pace seek(const CompletionCounts& counts, Pacer& pacer, uint64_t skip);
  // The first cube in [at, n) of run r where a keep can still count with
  // `slack` keeps allowed; n if none.
  int32_t next_keep(int32_t r, int32_t at, int32_t slack) const;
  // The face run r stands on at cube k, and the run through `face` at k.
  int32_t face_of(int32_t r, int32_t k) const;
  int32_t run_through(int32_t k, int32_t face) const;
  // Steps into the keep at cube j of the top stretch.
  void keep_at(int32_t j);
  // Writes the line of stretch `top` that keeps at cube `keep` (n for
  // none) and flips at every cube after it on run `then`; returns its size.
  size_t write_line(OutputSink& out, const Stretch& top, int32_t keep, int32_t then);

  const CubeTable& ring_;
  const int32_t n_;
  const int32_t slack_;  // keeps allowed from cube 1: n - m, m as it acts
  // text_[r][k - 1] for cube k in 1..n-1: the digit run r flips to at cube
  // k. Made once; empty for a run not needed (with no keeps allowed only the
  // start face's run is).
  std::array<std::vector<char>, kFaces> text_;
  // keep_need_[r][k - 1] for cube k in 1..n-1, for the current start face:
  // how many keeps the walk needs after a keep at cube k on run r, at most
  // slack_; a keep there can count when this is below the keeps left.
  std::array<std::vector<uint8_t>, kFaces> keep_need_;
  // close_[r]: keeps the closing at cube n costs on run r (0 by a flip, 1
  // without one), or more than slack_ if the run does not close on start.
  std::array<int32_t, kFaces> close_{};
  std::vector<Stretch> stack_;
  std::vector<char> path_;  // the path text before the top stretch
};

}  // namespace ringwalk
