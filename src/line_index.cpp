#include "line_index.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "memory_room.h"

namespace ringwalk {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

using Row = std::array<uint64_t, kFaces>;

bool is_zero(const Row& row) {
  uint64_t any = 0;
  for (uint64_t count : row) any |= count;
  return any == 0;
}

// About what a listing takes besides the index: its buffers for each cube,
// and a few blocks for its output.
constexpr uint64_t kListingBytesPerCube = 32;
constexpr uint64_t kListingBytes = uint64_t{8} << 20;

}  // namespace

Pace CompletionCounts::build(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before) {
  return pass(ring, start, pacer, before, true);
}

Pace CompletionCounts::count(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before) {
  return pass(ring, start, pacer, before, false);
}

Pace CompletionCounts::pass(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before,
                            bool keep) {
  assert(start >= 1 && start <= kFaces && ring.n >= 1);
  n_ = ring.n;
  m_ = ring.threshold();
  start_ = start;
  too_big_ = false;
  total_ = 0;
  rows_ = 0;
  const size_t cubes = keep ? static_cast<size_t>(n_) + 1 : 0;
  // What each cube's place in the store takes, besides its counts.
  const uint64_t fixed = cubes * kBytesPerCube;
  if (keep) {
    // The listing that seeks with the index needs room of its own beside it.
    const uint64_t room = memory_room(), listing = kListingBytesPerCube * cubes + kListingBytes;
    room_ = std::min(most_bytes_, room > listing ? room - listing : 0);
  }
  lo_ = std::make_unique_for_overwrite<int64_t[]>(cubes);
  size_ = std::make_unique_for_overwrite<uint32_t[]>(cubes);
  where_ = std::make_unique_for_overwrite<const uint64_t*[]>(cubes);
  blocks_.clear();
  block_bytes_ = 0;
  free_at_ = nullptr;
  free_ = 0;
  // A walk's slack at cube k is J - (keeps made so far), and a walk has
  // made at most k - 1 keeps before cube k, so only slacks from J - k + 1 to
  // J are ever asked for.
  const int64_t J = int64_t{n_} - 1 - m_;

  // Rows are built from cube n back to cube 1 and stored in that order; the
  // offsets say where each one went.
  std::vector<Row> rows;  // the current cube's rows, by slack from `lo`
  std::vector<Row> next;  // cube k + 1's
  int64_t next_lo = 0;
  std::array<bool, kFaces> live{};  // faces from which some walk closes at all
  TickBudget budget;

  for (int32_t k = n_; k >= 1; --k) {
    const int64_t left = n_ - k;  // choices still to make, at cubes k .. n-1
    int64_t lo = std::max(J - k + 1, int64_t{-1});
    int64_t hi = std::min(J, left);
    rows.clear();
    std::array<bool, kFaces> now_live{};
    if (k == n_) {
      for (int32_t x = 1; x <= kFaces; ++x)
        now_live[x - 1] = ring.closing(start, x) != Closing::kNever;
      for (int64_t j = lo; j <= hi; ++j) {
        Row row{};
        for (int32_t x = 1; x <= kFaces; ++x) {
          const Closing c = ring.closing(start, x);
          row[x - 1] = c != Closing::kNever && j + closing_flips(c) >= 0 ? 1 : 0;
        }
        rows.push_back(row);
      }
    } else {
      // Below cube k + 1's first stored slack its counts are 0, and past its
      // last they no longer change, so this cube's can change only up to one
      // slack further.
      lo = std::max(lo, next_lo);
      hi = std::min<int64_t>(hi, next_lo + static_cast<int64_t>(next.size()));
      auto next_at = [&](int64_t j, int32_t x) -> uint64_t {
        if (next.empty() || j < next_lo) return 0;
        const size_t i = static_cast<size_t>(std::min<int64_t>(j - next_lo, next.size() - 1));
        return next[i][x - 1];
      };
      for (int32_t x = 1; x <= kFaces; ++x) {
        now_live[x - 1] = live[x - 1] || live[ring.opposite(k, x) - 1];
      }
      for (int64_t j = lo; j <= hi; ++j) {
        Row row;
        for (int32_t x = 1; x <= kFaces; ++x) {
          // Keep spends a unit of slack; flip does not.
          row[x - 1] = saturating_add(next_at(j - 1, x), next_at(j, ring.opposite(k, x)));
        }
        rows.push_back(row);
      }
    }
    live = now_live;
    // Leading rows of zeros stand for themselves; trailing rows where every
    // live face has saturated stand for all the slacks above them.
    size_t first = 0;
    while (first < rows.size() && is_zero(rows[first])) ++first;
    size_t end = rows.size();
    auto saturated = [&](const Row& row) {
      for (int32_t x = 0; x < kFaces; ++x) {
        if (live[x] && row[x] != kSaturated) return false;
      }
      return true;
    };
    while (end > first + 1 && saturated(rows[end - 2])) --end;
    // This cube's rows become the next cube's, in place.
    rows.resize(std::max(first, end));
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
    std::swap(rows, next);
    next_lo = lo + static_cast<int64_t>(first);
    rows_ += next.size();
    const size_t entries = next.size() * kFaces;
    if (keep && entries > free_) {
      // Blocks double up to kBlockEntries, so a small index takes little.
      const size_t made = static_cast<size_t>(block_bytes_ / sizeof(uint64_t));
      const size_t block = std::max(entries, std::clamp(made, kFaces * size_t{64}, kBlockEntries));
      if (fixed + block_bytes_ + block * sizeof(uint64_t) > room_) {
        // Too many to keep: let them go, and go on only to learn how many.
        too_big_ = true;
        keep = false;
        blocks_.clear();
      } else {
        blocks_.push_back(std::make_unique_for_overwrite<uint64_t[]>(block));
        block_bytes_ += block * sizeof(uint64_t);
        free_at_ = blocks_.back().get();
        free_ = block;
      }
    }
    if (keep) {
      lo_[k] = next_lo;
      size_[k] = static_cast<uint32_t>(next.size());
      where_[k] = free_at_;
      for (const Row& row : next) free_at_ = std::copy(row.begin(), row.end(), free_at_);
      free_ -= entries;
    }
    if (budget.spend(static_cast<int64_t>(next.size()) + 1)) {
      Tally now = before;
      now.cubes += static_cast<uint64_t>(n_ - k + 1);
      if (Pace pace = pacer.tick(now); pace != Pace::kGoOn) return pace;
    }
  }
  if (too_big_) return Pace::kFailed;
  // The walk not yet begun, at cube 1 with no flips: slack J, as at() reads it.
  if (!next.empty() && J >= next_lo) {
    const size_t i = static_cast<size_t>(std::min<int64_t>(J - next_lo, next.size() - 1));
    total_ = next[i][static_cast<size_t>(start - 1)];
  }
  return Pace::kGoOn;
}

uint64_t CompletionCounts::at(int32_t k, int32_t x, int64_t flips) const {
  assert(k >= 1 && k <= n_ && x >= 1 && x <= kFaces && flips >= 0 && flips < k);
  const size_t size = size_[static_cast<size_t>(k)];
  const int64_t j = flips + (n_ - k) - m_;
  const int64_t lo = lo_[static_cast<size_t>(k)];
  if (size == 0 || j < lo) return 0;
  const size_t i = static_cast<size_t>(std::min<int64_t>(j - lo, static_cast<int64_t>(size) - 1));
  return where_[static_cast<size_t>(k)][i * kFaces + static_cast<size_t>(x - 1)];
}

}  // namespace ringwalk
