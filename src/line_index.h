// Line addresses: how many lines of the report lie under each branch of the
// search, so that the listing can start at any line without walking the ones
// before it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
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
// whose counts lie strictly between 0 and kSaturated are stored, since
// below them every count is 0 and above them it no longer changes; on the
// rings tried that is a handful per cube, about 200 bytes a cube in all. A
// ring needing more than the memory the process may take fails to build.
class CompletionCounts {
 public:
  // Counts whose build() keeps at most `most_bytes` (besides the least of
  // that and what memory_room() allows at the start of each build).
  explicit CompletionCounts(uint64_t most_bytes = UINT64_MAX) : most_bytes_(most_bytes) {}

  // Builds the counts for `start` in one backward pass over the cubes,
  // ticking `pacer` as it goes, with `before` and the cubes passed since
  // for a count's status line. Returns kGoOn when built, kStop or kFailed
  // when the pacer said so, or kFailed with too_big() set when the ring
  // needs more than it may keep (room() says how much that was): the pass
  // then goes on to its end without storing, so that index_bytes() says
  // what it would have needed.
  // REQUIRES: 1 <= start <= 6, ring.n >= 1.
  Pace build(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before = {});

  // The same backward pass keeping only the rows of the cube it is at, for
  // total() alone: memory in proportion to the rows a cube keeps, not to n.
  // at() may not be asked afterwards.
  // REQUIRES: 1 <= start <= 6, ring.n >= 1.
  Pace count(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before = {});

  // Counting completions of the walk arriving at cube `k` on face `x` with
  // `flips` flips made, saturated at kSaturated.
  // REQUIRES: built; 1 <= k <= n; 0 <= flips < k.
  uint64_t at(int32_t k, int32_t x, int64_t flips) const;

  // The start face's count: completions of the walk not yet begun.
  // REQUIRES: built or counted.
  uint64_t total() const { return total_; }

  bool too_big() const { return too_big_; }
  // The bytes the last build() could keep.
  uint64_t room() const { return room_; }

  // The bytes build() keeps for the last ring and start face passed over,
  // whether they were kept, found too many, or only counted.
  uint64_t index_bytes() const {
    return rows_ * kFaces * sizeof(uint64_t) + (static_cast<uint64_t>(n_) + 1) * kBytesPerCube;
  }

 private:
  uint64_t most_bytes_;
  uint64_t room_ = 0;
  uint64_t rows_ = 0;  // slacks stored, or that would have been
  int32_t n_ = 0;
  int64_t m_ = 0;
  int32_t start_ = 1;
  bool too_big_ = false;
  uint64_t total_ = 0;
  // The pass behind build() and count(); `keep` says whether every cube's
  // rows are kept for at().
  Pace pass(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before, bool keep);
  // Cube k stores slacks lo_[k] .. lo_[k] + size_[k] - 1, six counts each
  // (faces 1..6), from where_[k] on.
  // Left unfilled when made: the backward pass writes every cube's entry,
  // and its first touch of the pages comes between ticks.
  std::unique_ptr<int64_t[]> lo_;
  std::unique_ptr<uint32_t[]> size_;
  std::unique_ptr<const uint64_t*[]> where_;
  // The counts, in blocks that never move once made, so that the store
  // grows without copying and takes what it holds and a block at most.
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  uint64_t block_bytes_ = 0;     // all the blocks made
  uint64_t* free_at_ = nullptr;  // the first unused entry of the last block
  size_t free_ = 0;              // and how many are left there
  // Entries in a full-grown block (1 MiB), or a cube's rows if they take more.
  static constexpr size_t kBlockEntries = size_t{1} << 17;
  // What a cube's place takes besides its counts: lo_, size_ and where_.
  static constexpr uint64_t kBytesPerCube =
      sizeof(int64_t) + sizeof(uint32_t) + sizeof(const uint64_t*);
};

}  // namespace ringwalk
