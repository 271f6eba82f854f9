// Line addresses: how many lines of the report lie under each branch of the
// search, so that the listing can start at any line without walking the ones
// before it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "cube_table.h"
#include "pacer.h"

namespace ringwalk {

// Counts at or past this mean "this many or more": a position in the report
// is 64 bits, so nothing beyond it needs telling apart.
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// For one start face, the number of counting completions of every partial
// walk: arriving at cube k on face x with `flips` flips made so far.
//
// Which completions count depends on k, x and how many keeps the walk may
// still make (its slack, flips + (n - k) - m). For each cube only the slacks
// whose counts lie strictly between 0 and kSaturated count as its rows, since
// below them every count is 0 and above them it no longer changes; on the
// rings tried that is a handful per cube. Only every kStretch-th cube's rows
// (and cube n's) are kept, a few bytes a cube in all: the rows of the cubes
// between are made again from the kept cube above them when they are asked
// for, a stretch at a time, which costs one backward pass over the ring for
// a seek that walks forward through it. A ring needing more than the memory
// the process may take fails to build.
class CompletionCounts {
 public:
  // Cubes a kept cube's rows stand for: the stretch made again at once.
  static constexpr int32_t kStretch = 64;

  // Which closed walks the counts take: the report's (closing either way),
  // or only those that close by a flip at cube n.
  enum class Closings : uint8_t { kEither, kByAFlip };

  // Counts whose build() keeps at most `most_bytes` (besides the least of
  // that and what memory_room() allows at the start of each build). With
  // `flip_sums`, each cube keeps the rows of every slack down to -1, not
  // only those a walk can arrive with, so that flips_ahead() can sum them:
  // a few rows more a cube.
  explicit CompletionCounts(uint64_t most_bytes = UINT64_MAX, Closings closings = Closings::kEither,
                            bool flip_sums = false)
      : most_bytes_(most_bytes), closings_(closings), flip_sums_(flip_sums) {}

  // Builds the counts for `start` in one backward pass over the cubes,
  // ticking `pacer` as it goes, with `before` and the cubes passed since
  // for a count's status line. Returns kGoOn when built, kStop or kFailed
  // when the pacer said so, or kFailed with too_big() set when the ring
  // needs more than it may keep (room() says how much that was): the pass
  // then goes on to its end without storing, so that index_bytes() says
  // what it would have needed and total() is still the face's count.
  // `ring` must outlive the counts' use.
  // REQUIRES: 1 <= start <= 6, ring.n >= 1.
  Pace build(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before = {});

  // The same backward pass keeping only the rows of the cube it is at, for
  // total() alone: memory in proportion to the rows a cube keeps, not to n.
  // at() may not be asked afterwards.
  // REQUIRES: 1 <= start <= 6, ring.n >= 1.
  Pace count(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before = {});

  // Counting completions of the walk arriving at cube `k` on face `x` with
  // `flips` flips made, saturated at kSaturated. Fastest asked with k rising
  // (as a seek does): a cube in the stretch last made costs a lookup, one
  // in another stretch makes that stretch first.
  // REQUIRES: built; 1 <= k <= n; 0 <= flips < k.
  uint64_t at(int32_t k, int32_t x, int64_t flips) const;

  // The flips, the closing flip included, that the counting completions of
  // the walk arriving at cube `k` on face `x` with `flips` flips make at
  // cubes k..n, all added up. Costs about a lookup a row of the cube.
  // REQUIRES: built with flip_sums; at(k, x, flips) < kSaturated; as at().
  unsigned __int128 flips_ahead(int32_t k, int32_t x, int64_t flips) const;

  // The start face's count: completions of the walk not yet begun.
  // REQUIRES: built (if too big, too), or counted.
  uint64_t total() const { return total_; }

  // The flips its counting walks make, all added up, the closing ones
  // included: flips_ahead() of the walk not yet begun.
  // REQUIRES: built or counted with flip_sums; total() < kSaturated.
  unsigned __int128 total_flips() const { return total_flips_; }

  bool too_big() const { return too_big_; }
  // The bytes the last build() could keep.
  uint64_t room() const { return room_; }

  // The bytes build() keeps for the last ring and start face passed over,
  // whether they were kept, found too many, or only counted.
  uint64_t index_bytes() const {
    return rows_ * sizeof(Row) + marks(n_) * sizeof(Mark) +
           static_cast<uint64_t>(kStretch) * rows_widest_ * sizeof(Row);
  }

 private:
  using Row = std::array<uint64_t, kFaces>;
  // A cube's rows: slacks lo .. lo + rows.size() - 1, six counts each
  // (faces 1..6); and the faces from which some walk closes at all, for the
  // cube below.
  struct Rows {
    int64_t lo = 0;
    std::vector<Row> rows;
    uint8_t live = 0;  // bit x - 1 for face x
  };
  // A kept cube: its rows' place in the store, first slack and liveness.
  struct Mark {
    const Row* where = nullptr;
    int64_t lo = 0;
    uint32_t size = 0;
    uint8_t live = 0;  // bit x - 1 for face x
  };

  // The number of kept cubes' places for a ring of n cubes.
  static uint64_t marks(int32_t n) { return n < 1 ? 0 : static_cast<uint64_t>(n / kStretch) + 2; }
  // The place of kept cube k: every multiple of kStretch, and cube n.
  size_t mark_of(int32_t k) const {
    return static_cast<size_t>(k == n_ && n_ % kStretch != 0 ? n_ / kStretch + 1 : k / kStretch);
  }
  // The slacks cube k's rows may have, lo .. hi, where cube k + 1's
  // (unused for k = n) are `next_size` from slack `next_lo`.
  void slacks(int32_t k, int64_t next_lo, int64_t next_size, int64_t& lo, int64_t& hi) const;
  // Cube k's rows from cube k + 1's (`above`, unused for k = n).
  void step(int32_t k, const Rows& above, Rows& out) const;
  // Steps cubes k, k - 1, ... down to `lowest` as step() does, from cube
  // k + 1's rows in both[(k + 1) & 1], while their rows are narrow enough
  // to be made on the stack; returns the last cube made (k + 1 if none),
  // whose rows are then in both[its & 1], and raises rows_widest_.
  // REQUIRES: lowest <= k < n.
  int32_t narrow_steps(int32_t k, int32_t lowest, std::array<Rows, 2>& both);
  // The pass behind build() and count(); `keep` says whether the kept
  // cubes' rows are stored for at().
  Pace pass(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before, bool keep);
  // Makes the stretch of rows below kept cube `top` into stretch_.
  void make_stretch(int32_t top) const;
  // Cube k's rows, from the stretch that holds them (made first if another
  // stretch was made last).
  const Rows& rows_of(int32_t k) const;
  // flips_ahead() of the walk arriving with `flips` flips on face `x` at the
  // cube whose rows are `rows`, `ahead` cubes before cube n.
  unsigned __int128 flips_in(const Rows& rows, int32_t ahead, int32_t x, int64_t flips) const;

  // The room the index may take once it holds `bytes`. The machine's room
  // is read once, and only when the index and the listing beside it reach
  // kUnaskedBytes: below that, reading it costs more than a short ring's
  // whole run (a few files under /proc and /sys), and a process that cannot
  // have that much fails in its runtime first.
  uint64_t room_for(uint64_t bytes);
  static constexpr uint64_t kUnaskedBytes = uint64_t{16} << 20;

  uint64_t most_bytes_;
  Closings closings_;
  bool flip_sums_;
  uint64_t room_ = 0;
  uint64_t listing_ = 0;                  // what the listing takes beside the index
  std::optional<uint64_t> machine_room_;  // memory_room(), once read
  uint64_t rows_ = 0;                     // rows of the kept cubes, stored or that would have been
  uint64_t rows_widest_ = 0;              // the most rows a cube has
  const CubeTable* ring_ = nullptr;
  int32_t n_ = 0;
  int64_t m_ = 0;
  int32_t start_ = 1;
  bool too_big_ = false;
  uint64_t total_ = 0;
  unsigned __int128 total_flips_ = 0;
  std::unique_ptr<Mark[]> marks_;
  // The kept rows, in blocks that never move once made, so that the store
  // grows without copying and takes what it holds and a block at most.
  std::vector<std::unique_ptr<Row[]>> blocks_;
  uint64_t block_bytes_ = 0;  // all the blocks made
  Row* free_at_ = nullptr;    // the first unused row of the last block
  size_t free_ = 0;           // and how many are left there
  // Rows in a full-grown block (1.5 MiB), or a cube's rows if they take more.
  static constexpr size_t kBlockRows = size_t{1} << 15;
  // The stretch last made: cube stretch_top_ - i's rows in stretch_[i].
  mutable int32_t stretch_top_ = 0;
  mutable std::vector<Rows> stretch_;
};

}  // namespace ringwalk
