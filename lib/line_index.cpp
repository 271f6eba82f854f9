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

namespace {

using Row = std::array<uint64_t, kFaces>;

// kLiveBelow[p][live]: the faces from which some walk closes at a cube of
// pairing p, where those of the cube above are `live` (bit x - 1 for face
// x): those, and those whose opposite is one.
constexpr auto kLiveBelow = [] {
  std::array<std::array<uint8_t, 1 << kFaces>, kPairings> table{};
  for (size_t p = 0; p < kPairings; ++p) {
    for (uint32_t live = 0; live < (1u << kFaces); ++live) {
      uint32_t below = live;
      for (uint32_t x = 1; x <= kFaces; ++x) {
        below |= ((live >> (kOpposite[p][x] - 1)) & 1) << (x - 1);
      }
      table[p][live] = static_cast<uint8_t>(below);
    }
  }
  return table;
}();

// Drops the leading rows of zeros of `rows` (they stand for themselves) and
// all but the first of the trailing rows where every `live` face has
// saturated (it stands for all the slacks above), moving the rest to the
// front. Returns how many are left; `lo`, the first one's slack, moves up
// with the zeros dropped.
__attribute__((always_inline)) inline size_t trim_rows(Row* rows, size_t size, uint8_t live,
                                                       int64_t& lo) {
  size_t first = 0;
  while (first < size && is_zero(rows[first])) ++first;
  auto saturated = [&](const Row& row) {
    for (size_t x = 0; x < kFaces; ++x) {
      if ((live >> x & 1) && row[x] != kSaturated) return false;
    }
    return true;
  };
  size_t end = size;
  while (end > first + 1 && saturated(rows[end - 2])) --end;
  if (first > 0) std::copy(rows + first, rows + end, rows);
  lo += static_cast<int64_t>(first);
  return end > first ? end - first : 0;
}

// Cube k's rows for slacks lo .. hi, written to `out`, from cube k + 1's:
// `next_size` rows `next` from slack `next_lo`, zeros below the first and
// the last above it. `flipped[x]` is face x + 1's opposite at cube k, less
// one. Trimmed as trim_rows() trims, with `live` cube k's faces; returns the
// rows left and moves `lo` to the first one's slack.
// REQUIRES: `out` has room for hi - lo + 1 rows.
__attribute__((always_inline)) inline size_t make_rows(const Row* next, int64_t next_lo,
                                                       int64_t next_size, int64_t& lo, int64_t hi,
                                                       const std::array<size_t, kFaces>& flipped,
                                                       uint8_t live, Row* out) {
  static constexpr Row kZeros{};
  auto next_at = [&](int64_t j) -> const Row& {
    if (next_size == 0 || j < next_lo) return kZeros;
    return next[std::min(j - next_lo, next_size - 1)];
  };
  for (int64_t j = lo; j <= hi; ++j) {
    // Keep spends a unit of slack; flip does not.
    const Row& keep = next_at(j - 1);
    const Row& flip = next_at(j);
    Row& row = out[j - lo];
    for (size_t x = 0; x < kFaces; ++x) row[x] = saturating_add(keep[x], flip[flipped[x]]);
  }
  return trim_rows(out, static_cast<size_t>(std::max<int64_t>(hi - lo + 1, 0)), live, lo);
}

// Each face's opposite at a cube of pairing `pairing`, less one, in a local:
// the table is of bytes, which the rows' stores could alias.
std::array<size_t, kFaces> flipped_faces(uint8_t pairing) {
  std::array<size_t, kFaces> flipped;
  for (size_t x = 0; x < kFaces; ++x) flipped[x] = kOpposite[pairing][x + 1] - size_t{1};
  return flipped;
}

// The most rows narrow_steps() makes on the stack. Near m = n a cube has a
// handful, and a step then costs little more than its sums; a vector's
// upkeep in step() would cost as much again.
constexpr size_t kNarrowRows = 8;

// A cube's rows on the stack: slacks lo .. lo + size - 1.
struct NarrowRows {
  int64_t lo = 0;
  size_t size = 0;
  uint8_t live = 0;
  std::array<Row, kNarrowRows> rows;
};

}  // namespace

// A walk's slack at cube k is J - (keeps made so far), and a walk has made
// at most k - 1 keeps before cube k, so only slacks from J - k + 1 to J are
// ever asked for; nor more than the choices left, n - k. Below cube k + 1's
// first row its counts are 0, and past its last they no longer change, so
// cube k's can change only up to one slack further.
void CompletionCounts::slacks(int32_t k, int64_t next_lo, int64_t next_size, int64_t& lo,
                              int64_t& hi) const {
  const int64_t J = int64_t{n_} - 1 - m_;
  lo = flip_sums_ ? int64_t{-1} : std::max(J - k + 1, int64_t{-1});
  hi = std::min(J, int64_t{n_ - k});
  if (k < n_) {
    lo = std::max(lo, next_lo);
    hi = std::min(hi, next_lo + next_size);
  }
}

void CompletionCounts::step(int32_t k, const Rows& above, Rows& out) const {
  const CubeTable& ring = *ring_;
  int64_t lo, hi;
  slacks(k, above.lo, static_cast<int64_t>(above.rows.size()), lo, hi);
  std::vector<Row>& rows = out.rows;
  rows.resize(static_cast<size_t>(std::max<int64_t>(hi - lo + 1, 0)));
  size_t size;
  if (k == n_) {
    // The closings counted: either kind, or by a flip alone.
    const auto counted = [&](Closing c) {
      return c == Closing::kByAFlip || (c == Closing::kAsItIs && closings_ == Closings::kEither);
    };
    out.live = 0;
    for (int32_t x = 1; x <= kFaces; ++x) {
      out.live |= static_cast<uint8_t>(counted(ring.closing(start_, x)) << (x - 1));
    }
    for (int64_t j = lo; j <= hi; ++j) {
      Row& row = rows[static_cast<size_t>(j - lo)];
      for (int32_t x = 1; x <= kFaces; ++x) {
        const Closing c = ring.closing(start_, x);
        row[x - 1] = counted(c) && j + closing_flips(c) >= 0 ? 1 : 0;
      }
    }
    size = trim_rows(rows.data(), rows.size(), out.live, lo);
  } else {
    const uint8_t pairing = ring.A[static_cast<size_t>(k)];
    out.live = kLiveBelow[pairing][above.live];
    size = make_rows(above.rows.data(), above.lo, static_cast<int64_t>(above.rows.size()), lo, hi,
                     flipped_faces(pairing), out.live, rows.data());
  }
  rows.resize(size);
  out.lo = lo;
}

int32_t CompletionCounts::narrow_steps(int32_t k, int32_t lowest, std::array<Rows, 2>& both) {
  assert(lowest <= k && k < n_);
  const int32_t top = k;
  const Rows& first = both[(k + 1) & 1];
  if (first.rows.size() > kNarrowRows) return top + 1;
  std::array<NarrowRows, 2> band;
  NarrowRows* above = &band[0];
  NarrowRows* out = &band[1];
  above->lo = first.lo;
  above->size = first.rows.size();
  above->live = first.live;
  std::copy(first.rows.begin(), first.rows.end(), above->rows.begin());
  const uint8_t* const A = ring_->A.data();
  size_t widest = 0;
  const int64_t J = int64_t{n_} - 1 - m_;
  if (above->size == 1 && above->lo == J) {
    // One row, at the top slack J (near m = n): it stays the only row, since
    // no slack is above J and the keep into it would come from the empty
    // row below. A step then only moves each face's count to its opposite
    // (a nonzero row stays nonzero, and one row is never trimmed), so the
    // row is carried down alone, in registers.
    Row row = above->rows[0];
    uint8_t live = above->live;
    for (; k >= lowest; --k) {
      assert(([&] {
        int64_t lo, hi;
        slacks(k, J, 1, lo, hi);
        return lo == J && hi == J;
      }()));
      const auto& opposite = kOpposite[A[k]];
      const Row before = row;
      for (size_t x = 0; x < kFaces; ++x) row[x] = before[opposite[x + 1] - 1u];
      live = kLiveBelow[A[k]][live];
    }
    above->rows[0] = row;
    above->live = live;
    widest = 1;
  }
  for (; k >= lowest; --k) {
    int64_t lo, hi;
    slacks(k, above->lo, static_cast<int64_t>(above->size), lo, hi);
    if (hi - lo + 1 > static_cast<int64_t>(kNarrowRows)) break;
    out->live = kLiveBelow[A[k]][above->live];
    out->size = make_rows(above->rows.data(), above->lo, static_cast<int64_t>(above->size), lo, hi,
                          flipped_faces(A[k]), out->live, out->rows.data());
    out->lo = lo;
    widest = std::max(widest, out->size);
    std::swap(above, out);
  }
  const int32_t made = k + 1;  // the last cube made
  if (made == top + 1) return made;
  rows_widest_ = std::max<uint64_t>(rows_widest_, widest);
  Rows& rows = both[made & 1];
  rows.lo = above->lo;
  rows.live = above->live;
  rows.rows.assign(above->rows.begin(), above->rows.begin() + static_cast<ptrdiff_t>(above->size));
  return made;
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
  total_flips_ = 0;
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
    if (k != n_ && k % kStretch != 0) {
      // Up to the kept cube below, on the stack where the rows are few.
      const int32_t made = narrow_steps(k, k / kStretch * kStretch + 1, both);
      if (made <= k) {
        if (budget.spend((k - made + 1) * static_cast<int64_t>(kNarrowRows))) {
          Tally now = before;
          now.cubes += static_cast<uint64_t>(n_ - made + 1);
          if (Pace pace = pacer.tick(now); pace != Pace::kGoOn) return pace;
        }
        k = made;
        continue;
      }
    }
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
      mark.live = next.live;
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
  if (flip_sums_ && total_ != kSaturated) total_flips_ = flips_in(next, n_ - 1, start, 0);
  return too_big_ ? Pace::kFailed : Pace::kGoOn;
}

void CompletionCounts::make_stretch(int32_t top) const {
  stretch_.resize(kStretch);
  const Mark& mark = marks_[mark_of(top)];
  Rows& kept = stretch_[0];
  kept.lo = mark.lo;
  kept.rows.assign(mark.where, mark.where + mark.size);
  kept.live = mark.live;
  for (int32_t i = 1; i < kStretch && top - i >= 1; ++i) {
    step(top - i, stretch_[i - 1], stretch_[i]);
  }
  stretch_top_ = top;
}

// A cube's row at slack j counts the completions that make at least
// (n - k) - j more flips, slack J being the walk's own. With G(u) those that
// make at least u, the ones that count (u >= need) add up to
// need G(need) + G(need + 1) + G(need + 2) + ..., each completion with
// exactly u flips counted u times; G(u) is the row at slack (n - k) - u,
// and the rows below the first are 0.
unsigned __int128 CompletionCounts::flips_in(const Rows& rows, int32_t ahead, int32_t x,
                                             int64_t flips) const {
  const auto row_at = [&](int64_t j) -> uint64_t {
    if (rows.rows.empty() || j < rows.lo) return 0;
    const size_t i = static_cast<size_t>(std::min<int64_t>(j - rows.lo, rows.rows.size() - 1));
    return rows.rows[i][static_cast<size_t>(x - 1)];
  };
  const int64_t need = std::max<int64_t>(m_ - flips, 0);
  const int64_t top = ahead - need;  // the slack of G(need)
  assert(row_at(top) != kSaturated);
  unsigned __int128 sum = static_cast<unsigned __int128>(need) * row_at(top);
  for (int64_t j = std::max<int64_t>(rows.lo, -1); j < top; ++j) sum += row_at(j);
  return sum;
}

unsigned __int128 CompletionCounts::flips_ahead(int32_t k, int32_t x, int64_t flips) const {
  assert(flip_sums_ && k >= 1 && k <= n_ && x >= 1 && x <= kFaces && flips >= 0 && flips < k);
  return flips_in(rows_of(k), n_ - k, x, flips);
}

const CompletionCounts::Rows& CompletionCounts::rows_of(int32_t k) const {
  // The kept cube at or above k whose stretch holds it.
  const int32_t top = std::min(n_, (k + kStretch - 1) / kStretch * kStretch);
  if (top != stretch_top_) make_stretch(top);
  return stretch_[static_cast<size_t>(top - k)];
}

uint64_t CompletionCounts::at(int32_t k, int32_t x, int64_t flips) const {
  assert(k >= 1 && k <= n_ && x >= 1 && x <= kFaces && flips >= 0 && flips < k);
  const Rows& rows = rows_of(k);
  const int64_t j = flips + (n_ - k) - m_;
  if (rows.rows.empty() || j < rows.lo) return 0;
  const size_t i = static_cast<size_t>(std::min<int64_t>(j - rows.lo, rows.rows.size() - 1));
  return rows.rows[i][static_cast<size_t>(x - 1)];
}

}  // namespace ringwalk
