#include "group_pass.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace ringwalk {

Grouping grouping_for(const CubeTable& ring) {
  const int64_t n = ring.n;
  const int64_t m = ring.threshold();
  // A walk that counts keeps its face at no more than n - m of cubes 1..n-1;
  // when m > n (at most n flips) that is below 0: nothing counts.
  if (m > n - m) return {true, false, n - m};
  return {false, true, m};
}

Grouping fewer_flips_grouping(const CubeTable& ring) {
  return {false, false, std::min<int64_t>(ring.threshold(), int64_t{ring.n} + 1) - 1};
}

namespace {

// One cube's step moves walks between the groups of each pair of opposite
// faces: keep leaves a walk on its face, flip moves it to the opposite one.
// By flips, a flip moves a walk up a group; a capped last group holds every
// walk with that many flips or more, so it takes flips from itself too, and
// past an uncapped one a walk is dropped. By keeps, a keep moves a walk up
// a group (past the last it is dropped) and a flip leaves its group alone.
//
// Both come to the same additions, made in place from the top group down so
// that each reads the old value of the group below it: each face's group g
// takes the other face's group g - 1. By flips that is the step. By keeps it
// leaves in a's column b's new walks (flips from a, keeps on b) and the
// other way round, so the two columns are then swapped.
//
// The numbers of a pass outgrow the caches long before the end, and a cube's
// step reads them all; so the steps are made for a block of cubes at a time,
// one tile of groups after another from the bottom up. A tile needs from
// below only the group under it as it stood before each cube, which the
// tile under it keeps aside as it goes.

// One cube's step as a block holds it.
struct CubeStep {
  int32_t k;     // the cube
  size_t top;    // the highest group that can be in use after it
  int64_t bits;  // every number after it is below 2^bits: 2^c for c choices made
};

// c choices made, and log2(c + 1), for group_bits().
struct Choices {
  explicit Choices(int64_t c) : bits(c), log2_ways(std::log2(static_cast<double>(c) + 1)) {}
  int64_t bits;
  double log2_ways;
};

// The bits the numbers of group g need after the choices `made`, for every
// group but the last by flips, which holds every walk from m flips on and
// so needs all c bits. Walks with exactly g flips (or keeps) among c choices and
// a closing number at most C(c + 1, g) <= (c + 1)^min(g, c + 1 - g), so near
// either end of the groups they are far narrower than 2^c. One bit to spare
// for the rounding of the logarithm.
int64_t group_bits(const Choices& made, size_t g) {
  const int64_t c = made.bits;
  const int64_t near_end =
      std::min<int64_t>(static_cast<int64_t>(g), c + 1 - static_cast<int64_t>(g));
  if (near_end <= 0) return 1;  // C(c + 1, g) is 1 or 0
  const double bound = static_cast<double>(near_end) * made.log2_ways + 1;
  return bound >= static_cast<double>(c) ? c : static_cast<int64_t>(bound) + 1;
}

// The bits every number of a pass needs whose walks make at most `choices`
// choices (and a closing): all of them where the last group is capped,
// else only what its widest group can hold.
int64_t number_bits(const Grouping& grouping, int64_t choices) {
  if (grouping.capped) return choices;
  const Choices widest(choices);
  int64_t bits = 1;
  for (int64_t g = 0; g <= grouping.last && bits < choices; ++g) {
    bits = std::max(bits, group_bits(widest, static_cast<size_t>(g)));
  }
  return bits;
}

constexpr size_t kBlockCubes = 32;
// Units of a tile's numbers, to stay well within a core's own cache.
constexpr size_t kTileUnits = size_t{1} << 16;

// The groups a tile holds, for numbers `width` units wide: as many as fit in
// kTileUnits, or all of them when not even two do, since a tile of one group
// would keep aside, for each cube of a block, as much as it holds.
size_t tile_groups(size_t width, size_t groups) {
  const size_t fit = kTileUnits / (kFaces * width);
  return fit >= 2 ? fit : std::max<size_t>(groups, 1);
}

// Steps `block` over the columns of `pass`, whose groups above the top of
// the block's last cube are all zero.
template <class Arith>
void step_block(const CubeTable& ring, const Grouping& grouping, std::span<const CubeStep> block,
                Pass<Arith>& pass) {
  using Unit = typename Arith::Unit;
  Arith& arith = pass.arith;
  const size_t w = arith.width;
  const size_t last = static_cast<size_t>(grouping.last);
  const size_t highest = block.back().top;
  const size_t tile = tile_groups(w, last + 1);
  // kept_below[i][x - 1]: the group under this tile, face x, before cube i of
  // the block; kept_above: the same for the tile over it.
  // Only a block of more than one tile reads them.
  const size_t kept_size = highest >= tile ? block.size() * kFaces * w : 0;
  if (pass.kept.size() < 2 * kept_size) pass.kept.assign(2 * kept_size, Unit(0));
  Unit* kept_below = pass.kept.data();
  Unit* kept_above = kept_below + kept_size;
  // Each group's width for the whole block, as its last cube needs it: the
  // numbers only grow, and the limbs past a number's own are zero, so an
  // earlier cube may add them too. Worked out once a block rather than for
  // each pair of faces of each cube.
  const Choices made(block.back().bits);
  pass.units.resize(highest + 1);
  for (size_t g = 0; g <= highest; ++g) {
    pass.units[g] = Arith::width_for(group_bits(made, g));
  }
  const auto start_columns = pass.column;
  for (size_t low = 0; low <= highest; low += tile) {
    const size_t high = std::min(low + tile, highest + 1) - 1;  // the tile is groups low..high
    auto column = start_columns;
    for (size_t i = 0; i < block.size(); ++i) {
      const CubeStep& step = block[i];
      Unit* const below = kept_size > 0 ? kept_below + i * kFaces * w : nullptr;
      if (high < highest) {
        // As wide as the tile over it reads it: its lowest group's width
        // for the block, which may be the wider, and the whole step's for
        // the last by flips.
        const size_t reader = high + 1;
        const size_t read_units =
            grouping.capped && reader == last ? Arith::width_for(step.bits) : pass.units[reader];
        arith.use(std::max(pass.units[high], read_units));
        for (size_t x = 0; x < kFaces; ++x) {
          arith.copy(kept_above + (i * kFaces + x) * w, column[x] + high * w);
        }
      }
      const size_t top = std::min(high, step.top);
      for (int32_t x = 1; x <= kFaces; ++x) {
        const int32_t y = ring.opposite(step.k, x);
        if (y < x) continue;  // each opposite pair once
        Unit*& a = column[static_cast<size_t>(x - 1)];
        Unit*& b = column[static_cast<size_t>(y - 1)];
        const auto under = [&](Unit* c, int32_t face, size_t g) {
          return g > low ? c + (g - 1) * w : below + static_cast<size_t>(face - 1) * w;
        };
        size_t end = top + 1;  // groups bottom .. end - 1 are left to update
        if (grouping.capped && top == last) {
          arith.reach(step.bits);
          Unit* const spare = pass.spare;
          arith.add(spare, a + last * w, b + last * w);
          if (last == 0) {
            arith.copy(a, spare);
            arith.copy(b, spare);
            continue;
          }
          arith.add(a + last * w, spare, under(b, y, last));
          arith.add(b + last * w, spare, under(a, x, last));
          end = last;
        }
        const size_t* const units = pass.units.data();
        for (size_t g = end; g-- > std::max<size_t>(low, 1);) {
          Arith::add_n(a + g * w, a + g * w, under(b, y, g), units[g]);
          Arith::add_n(b + g * w, b + g * w, under(a, x, g), units[g]);
        }
        if (grouping.by_keeps) std::swap(a, b);
      }
    }
    std::swap(kept_below, kept_above);
    if (low + tile > highest) pass.column = column;
  }
}

}  // namespace

// One start face is counted from both ends. The forward pass over cubes
// 1..h gives the partial walks standing on each face on arrival at cube
// h + 1, by group; the backward pass from cube n down to h + 1 gives, for
// each face there, the completions that close on `start`, by the group they
// add (flips, the closing flip included; or keeps, plus one for closing
// without a flip, which leaves one flip fewer). Each works on numbers half as
// wide over half the cubes, and one product a group joins them. The two
// passes are the same step: keep and flip move a walk between groups alike
// whichever way it is read.
//
// Runs one pass; false if `state` said to stop first.
template <class Arith>
bool run_pass(const CubeTable& ring, const Grouping& grouping, int32_t start, bool backward,
              PassState* state, Pass<Arith>& pass) {
  const int32_t n = ring.n;
  const int32_t h = (n - 1) / 2;  // forward over cubes 1..h, backward over n-1..h+1
  const size_t groups = static_cast<size_t>(grouping.last) + 1;
  const size_t last = groups - 1;
  Arith& arith = pass.arith;
  arith.width = Arith::width_for(number_bits(grouping, backward ? n - h : h));
  const size_t column_size = groups * arith.width;
  pass.store.assign(column_size * kFaces + arith.width, typename Arith::Unit(0));
  for (size_t x = 0; x < kFaces; ++x) pass.column[x] = pass.store.data() + x * column_size;
  pass.spare = pass.store.data() + kFaces * column_size;

  TickBudget budget;
  int32_t cubes_done = 0;
  const auto keep_going = [&](size_t top) {
    ++cubes_done;
    if (state == nullptr || !budget.spend(static_cast<int64_t>(top * arith.width) * 3 + 1)) {
      return true;
    }
    state->cube.store(cubes_done, std::memory_order_relaxed);
    return state->keep_going();
  };
  std::vector<CubeStep> block;
  // The tile under another keeps its top group aside for each cube of a
  // block: with few groups, a block of as many cubes keeps that no larger
  // than the columns themselves. With one tile nothing is kept aside, and a
  // block is as long as it may be, for what each costs to set up.
  const bool one_tile = tile_groups(arith.width, groups) >= groups;
  const size_t block_cubes = one_tile ? kBlockCubes : std::min(kBlockCubes, groups);
  block.reserve(block_cubes);
  const auto flush = [&] {
    if (block.empty()) return true;
    step_block(ring, grouping, block, pass);
    for (const CubeStep& step : block) {
      if (!keep_going(step.top)) return false;
    }
    block.clear();
    return true;
  };
  const auto step = [&](const CubeStep& cube) {
    block.push_back(cube);
    return block.size() < block_cubes || flush();
  };

  if (!backward) {
    // forward: partial walks standing on each face, by group.
    arith.set_one(pass.at(start, 0));
    for (int32_t k = 1; k <= h; ++k) {
      // After cube k a walk has made at most k choices, so the groups above
      // k are still empty and need no work.
      if (!step({k, std::min<size_t>(last, static_cast<size_t>(k)), k})) {
        return false;
      }
    }
  } else {
    // backward: completions from each face that close, by group.
    for (int32_t x = 1; x <= kFaces; ++x) {
      const Closing closing = ring.closing(start, x);
      if (closing == Closing::kNever) continue;
      const size_t g = grouping.by_keeps ? static_cast<size_t>(1 - closing_flips(closing))
                                         : static_cast<size_t>(closing_flips(closing));
      if (g <= last) {
        arith.set_one(pass.at(x, g));
      } else if (grouping.capped) {
        arith.set_one(pass.at(x, last));  // flips past the last group count as the last
      }  // else past the last group: too many keeps or flips, dropped
    }
    for (int32_t k = n - 1; k > h; --k) {
      // Completions from cube k have made at most n - k choices and a closing.
      const CubeStep cube{k, std::min<size_t>(last, static_cast<size_t>(n - k + 1)), n - k};
      if (!step(cube)) return false;
    }
  }
  if (!flush()) return false;
  pass.kept = {};  // the join needs only the columns
  if (state != nullptr) state->cube.store(cubes_done, std::memory_order_relaxed);
  return true;
}

// Joins the two passes of one start face: walks in group g with
// completions in the groups that make them count, summed from the far end
// so that each face takes one pass.
template <class Arith>
typename Arith::Number join(const Grouping& grouping, Pass<Arith>& forward, Pass<Arith>& backward) {
  using Number = typename Arith::Number;
  const size_t last = static_cast<size_t>(grouping.last);
  Number total(0);
  for (int32_t x = 1; x <= kFaces; ++x) {
    Number reach(0);
    for (size_t i = 0; i <= last; ++i) {
      // Uncapped, keeps or flips in all at most `last`: group last - i with
      // completions of 0..i. Capped, flips in all at least m (the last
      // group): group i with completions of m - i or more.
      const size_t f = grouping.capped ? i : last - i;
      const size_t b = grouping.capped ? last - i : i;
      backward.arith.accumulate(reach, backward.at(x, b));
      forward.arith.add_product(total, forward.at(x, f), reach);
    }
  }
  return total;
}

// The count of one start face, both passes on this thread.
template <class Arith>
typename Arith::Number count_start(const CubeTable& ring, const Grouping& grouping, int32_t start) {
  Pass<Arith> forward, backward;
  run_pass(ring, grouping, start, false, nullptr, forward);
  run_pass(ring, grouping, start, true, nullptr, backward);
  return join(grouping, forward, backward);
}

// The bytes a pass of `ring` holds at its widest: its columns, and the
// groups kept aside when they take more than one tile.
uint64_t columns_bytes(const CubeTable& ring, const Grouping& grouping) {
  if (grouping.last < 0) return 0;
  const uint64_t groups = static_cast<uint64_t>(grouping.last) + 1;
  const uint64_t width = Limbs::width_for(number_bits(grouping, ring.n - (ring.n - 1) / 2));
  const uint64_t tile = tile_groups(width, groups);
  const uint64_t kept = groups > tile ? 2 * std::min<uint64_t>(kBlockCubes, groups) * kFaces : 0;
  return ((kFaces * groups + 1) + kept) * width * sizeof(mp_limb_t);
}

double limbs_a_step(const CubeTable& ring, const Grouping& grouping) {
  const int64_t choices = ring.n - (ring.n - 1) / 2;
  const Choices widest(choices);
  double limbs = 0;
  for (int64_t g = 0; g <= grouping.last; ++g) {
    const bool full = grouping.capped && g == grouping.last;
    limbs += static_cast<double>(
        Limbs::width_for(full ? choices : group_bits(widest, static_cast<size_t>(g))));
  }
  return limbs;
}

template bool run_pass(const CubeTable&, const Grouping&, int32_t, bool, PassState*, Pass<Limbs>&);
template mpz_class join(const Grouping&, Pass<Limbs>&, Pass<Limbs>&);
template double count_start<Doubles>(const CubeTable&, const Grouping&, int32_t);

}  // namespace ringwalk
