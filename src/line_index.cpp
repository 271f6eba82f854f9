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

bool is_zero(const std::array<uint64_t, kFaces>& row) {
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

void CompletionCounts::step(int32_t k, const Rows& above, Rows& out) const {
  // Locals, not members, in the loops: the rows' stores cannot change them.
  const CubeTable& ring = *ring_;
  const int32_t n = n_, start = start_;
  // A walk's slack at cube k is J - (keeps made so far), and a walk has
  // made at most k - 1 keeps before cube k, so only slacks from J - k + 1 to
  // J are ever asked for.
  const int64_t J = int64_t{n} - 1 - m_;
  const int64_t left = n - k;  // choices still to make, at cubes k .. n-1
  int64_t lo = std::max(J - k + 1, int64_t{-1});
  int64_t hi = std::min(J, left);
  std::vector<Row>& rows = out.rows;
  rows.clear();
  if (k == n) {
    for (int32_t x = 1; x <= kFaces; ++x) {
      out.live[x - 1] = ring.closing(start, x) != Closing::kNever;
    }
    for (int64_t j = lo; j <= hi; ++j) {
      Row row{};
      for (int32_t x = 1; x <= kFaces; ++x) {
        const Closing c = ring.closing(start, x);
        row[x - 1] = c != Closing::kNever && j + closing_flips(c) >= 0 ? 1 : 0;
      }
      rows.push_back(row);
    }
  } else {
    // Below cube k + 1's first row its counts are 0, and past its last they
    // no longer change, so this cube's can change only up to one slack
    // further.
    const Row* const next = above.rows.data();
    const int64_t next_lo = above.lo, next_size = static_cast<int64_t>(above.rows.size());
    lo = std::max(lo, next_lo);
    hi = std::min<int64_t>(hi, next_lo + next_size);
    auto next_at = [&](int64_t j, int32_t x) -> uint64_t {
      if (next_size == 0 || j < next_lo) return 0;
      return next[std::min<int64_t>(j - next_lo, next_size - 1)][x - 1];
    };
    for (int32_t x = 1; x <= kFaces; ++x) {
      out.live[x - 1] = above.live[x - 1] || above.live[ring.opposite(k, x) - 1];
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
  // Leading rows of zeros stand for themselves; trailing rows where every
  // live face has saturated stand for all the slacks above them.
  size_t first = 0;
  while (first < rows.size() && is_zero(rows[first])) ++first;
  size_t end = rows.size();
  auto saturated = [&](const Row& row) {
    for (int32_t x = 0; x < kFaces; ++x) {
      if (out.live[x] && row[x] != kSaturated) return false;
    }
    return true;
  };
  while (end > first + 1 && saturated(rows[end - 2])) --end;
  rows.resize(std::max(first, end));
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
  out.lo = lo + static_cast<int64_t>(first);
}

uint64_t CompletionCounts::room_for(uint64_t bytes) {
  static_assert(kUnaskedBytes > kListingBytes, "a short ring's index is had without asking");
  if (!machine_room_ && bytes + listing_ <= kUnaskedBytes) {
    return std::min(most_bytes_, kUnaskedBytes - listing_);
  }
  if (!machine_room_) machine_room_ = memory_room();
  return std::min(most_bytes_, *machine_room_ > listing_ ? *machine_room_ - listing_ : 0);
}

Pace CompletionCounts::pass(const CubeTable& ring, int32_t start, Pacer& pacer, Tally before,
                            bool keep) {
  assert(start >= 1 && start <= kFaces && ring.n >= 1);
  ring_ = &ring;
  n_ = ring.n;
  m_ = ring.threshold();
  start_ = start;
  too_big_ = false;
  total_ = 0;
  rows_ = 0;
  rows_widest_ = 0;
  stretch_top_ = 0;
  const uint64_t places = keep ? marks(n_) : 0;
  // The kept cubes' places, besides their rows.
  const uint64_t fixed = places * sizeof(Mark);
  if (keep) {
    // The listing that seeks with the index needs room of its own beside it.
    listing_ = kListingBytesPerCube * static_cast<uint64_t>(n_) + kListingBytes;
    room_ = room_for(fixed);
  }
  marks_ = std::make_unique<Mark[]>(places);
  blocks_.clear();
  block_bytes_ = 0;
  free_at_ = nullptr;
  free_ = 0;

  // Rows are made from cube n back to cube 1; each cube's from the one above.
  // Two sets of rows taken in turn, cube k's made from cube k + 1's: `next`
  // names the one just made.
  std::array<Rows, 2> both;
  TickBudget budget;
  for (int32_t k = n_; k >= 1; --k) {
    step(k, both[(k + 1) & 1], both[k & 1]);
    const Rows& next = both[k & 1];
    rows_widest_ = std::max<uint64_t>(rows_widest_, next.rows.size());
    if (k % kStretch != 0 && k != n_) {
      if (budget.spend(static_cast<int64_t>(next.rows.size()) + 1)) {
        Tally now = before;
        now.cubes += static_cast<uint64_t>(n_ - k + 1);
        if (Pace pace = pacer.tick(now); pace != Pace::kGoOn) return pace;
      }
      continue;
    }
    // A kept cube.
    const size_t size = next.rows.size();
    rows_ += size;
    if (keep && size > free_) {
      // Blocks double up to kBlockRows, so a small index takes little.
      const size_t made = static_cast<size_t>(block_bytes_ / sizeof(Row));
      const uint64_t stretch = static_cast<uint64_t>(kStretch) * rows_widest_ * sizeof(Row);
      const uint64_t used = fixed + stretch + block_bytes_;
      room_ = room_for(used + size * sizeof(Row));
      // No block past the room: the index is refused only when its rows
      // themselves do not fit.
      const size_t block =
          used + size * sizeof(Row) > room_
              ? size
              : std::max<size_t>(size, std::min<uint64_t>(std::clamp(made, size_t{64}, kBlockRows),
                                                          (room_ - used) / sizeof(Row)));
      if (used + size * sizeof(Row) > room_) {
        // Too many to keep: let them go, and go on only to learn how many.
        too_big_ = true;
        keep = false;
        blocks_.clear();
      } else {
        blocks_.push_back(std::make_unique_for_overwrite<Row[]>(block));
        block_bytes_ += block * sizeof(Row);
        free_at_ = blocks_.back().get();
        free_ = block;
      }
    }
    if (keep) {
      Mark& mark = marks_[mark_of(k)];
      mark.where = free_at_;
      mark.lo = next.lo;
      mark.size = static_cast<uint32_t>(size);
      mark.live = 0;
      for (int32_t x = 0; x < kFaces; ++x) mark.live |= static_cast<uint8_t>(next.live[x] << x);
      free_at_ = std::copy(next.rows.begin(), next.rows.end(), free_at_);
      free_ -= size;
    }
    if (budget.spend(static_cast<int64_t>(size) + 1)) {
      Tally now = before;
      now.cubes += static_cast<uint64_t>(n_ - k + 1);
      if (Pace pace = pacer.tick(now); pace != Pace::kGoOn) return pace;
    }
  }
  // The walk not yet begun, at cube 1 with no flips: slack J, as at() reads
  // it. Known even when the index was too big to keep.
  const Rows& next = both[1];
  const int64_t J = int64_t{n_} - 1 - m_;
  if (!next.rows.empty() && J >= next.lo) {
    const size_t i = static_cast<size_t>(std::min<int64_t>(J - next.lo, next.rows.size() - 1));
    total_ = next.rows[i][static_cast<size_t>(start - 1)];
  }
  return too_big_ ? Pace::kFailed : Pace::kGoOn;
}

void CompletionCounts::make_stretch(int32_t top) const {
  stretch_.resize(kStretch);
  const Mark& mark = marks_[mark_of(top)];
  Rows& kept = stretch_[0];
  kept.lo = mark.lo;
  kept.rows.assign(mark.where, mark.where + mark.size);
  for (int32_t x = 0; x < kFaces; ++x) kept.live[x] = (mark.live >> x) & 1;
  for (int32_t i = 1; i < kStretch && top - i >= 1; ++i) {
    step(top - i, stretch_[i - 1], stretch_[i]);
  }
  stretch_top_ = top;
}

uint64_t CompletionCounts::at(int32_t k, int32_t x, int64_t flips) const {
  assert(k >= 1 && k <= n_ && x >= 1 && x <= kFaces && flips >= 0 && flips < k);
  // The kept cube at or above k whose stretch holds it.
  const int32_t top = std::min(n_, (k + kStretch - 1) / kStretch * kStretch);
  if (top != stretch_top_) make_stretch(top);
  const Rows& rows = stretch_[static_cast<size_t>(top - k)];
  const int64_t j = flips + (n_ - k) - m_;
  if (rows.rows.empty() || j < rows.lo) return 0;
  const size_t i = static_cast<size_t>(std::min<int64_t>(j - rows.lo, rows.rows.size() - 1));
  return rows.rows[i][static_cast<size_t>(x - 1)];
}

}  // namespace ringwalk
