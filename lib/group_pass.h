// One pass of a count by groups: over half the ring from one end, how many
// partial walks (or completions) stand on each face, grouped by flips or by
// keeps, with numbers only as wide as each group's walks can grow. The
// count of ring_count.h runs twelve of these, two a start face, and joins
// each face's two; the estimate for the status line runs them in doubles.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <vector>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"

namespace ringwalk {

// Groups kept for each face, and what they count. Three ways: walks with
// at least m flips grouped by flips, the last group holding every walk with
// m or more (capped); the same walks grouped by keeps, dropping those with
// too many; and walks with fewer than m flips grouped by flips, dropping
// those with m or more.
struct Grouping {
  bool by_keeps;  // else by flips
  bool capped;    // the last group holds every walk past it, else those are dropped
  int64_t last;   // index of the last group; below 0 when no walk can count
};

// The walks that count, at least m flips, grouped by flips where m is
// nearer 0 than n and by keeps where it is nearer n.
Grouping grouping_for(const CubeTable& ring);

// The walks with fewer than m flips: groups 0 .. m - 1 by flips.
Grouping fewer_flips_grouping(const CubeTable& ring);

// How the numbers of a pass are held. Every pass keeps, for each face, a
// column of numbers, one a group, `width` units apart, in one block, so that
// a step swaps two faces' columns by swapping pointers.
//
// Exact counts are fixed-width natural numbers in GMP limbs. A number of
// the pass at cube k counts walks of at most k choices, so it is below 2^k
// and fits in the low `used` limbs, the rest staying zero; additions touch
// only those, so each costs what the numbers are wide so far.
struct Limbs {
  using Unit = mp_limb_t;
  using Number = mpz_class;
  size_t width = 1;  // limbs a number, enough for the widest at the pass's end
  size_t used = 1;   // limbs that can be nonzero at the current cube

  // The limbs numbers below 2^bits take.
  static size_t width_for(int64_t bits) { return static_cast<size_t>(bits) / GMP_NUMB_BITS + 1; }
  // From here on the numbers are below 2^bits.
  void reach(int64_t bits) { used = width_for(bits); }
  // From here on the numbers take `limbs`, as width_for() gives them.
  void use(size_t limbs) { used = limbs; }
  void set_one(Unit* x) const { x[0] = 1; }
  void add(Unit* sum, const Unit* x, const Unit* y) const { add_n(sum, x, y, used); }
  // The same over the low `limbs` limbs. Numbers of a few limbs, as most
  // groups' are where m is small, are added here: a call to GMP would cost
  // more than the sum.
  static void add_n(Unit* sum, const Unit* x, const Unit* y, size_t limbs) {
    switch (limbs) {
      case 1:
        return add_few<1>(sum, x, y);
      case 2:
        return add_few<2>(sum, x, y);
      case 3:
        return add_few<3>(sum, x, y);
      case 4:
        return add_few<4>(sum, x, y);
      default: {
        [[maybe_unused]] const mp_limb_t carry =
            mpn_add_n(sum, x, y, static_cast<mp_size_t>(limbs));
        assert(carry == 0);
      }
    }
  }
  template <size_t kLimbs>
  static void add_few(Unit* sum, const Unit* x, const Unit* y) {
    Unit carry = 0;
    for (size_t i = 0; i < kLimbs; ++i) {
      Unit s;
      const bool over = __builtin_add_overflow(x[i], y[i], &s);
      carry =
          static_cast<Unit>(over) + static_cast<Unit>(__builtin_add_overflow(s, carry, &sum[i]));
    }
    assert(carry == 0);
  }
  void copy(Unit* to, const Unit* x) const { mpn_copyi(to, x, static_cast<mp_size_t>(used)); }
  // A read-only GMP view of x, which must stay put while the view is used.
  mpz_srcptr view(mpz_t& at, const Unit* x) const {
    return mpz_roinit_n(at, x, static_cast<mp_size_t>(width));
  }
  void accumulate(Number& sum, const Unit* x) const {
    mpz_t at;
    mpz_add(sum.get_mpz_t(), sum.get_mpz_t(), view(at, x));
  }
  void add_product(Number& sum, const Unit* x, const Number& y) const {
    mpz_t at;
    mpz_addmul(sum.get_mpz_t(), view(at, x), y.get_mpz_t());
  }
};

// Estimates are doubles, one unit a number.
struct Doubles {
  using Unit = double;
  using Number = double;
  size_t width = 1;

  void reach(int64_t) {}
  void use(size_t) {}
  static size_t width_for(int64_t) { return 1; }
  void set_one(Unit* x) const { *x = 1; }
  void add(Unit* sum, const Unit* x, const Unit* y) const { *sum = *x + *y; }
  static void add_n(Unit* sum, const Unit* x, const Unit* y, size_t) { *sum = *x + *y; }
  void copy(Unit* to, const Unit* x) const { *to = *x; }
  void accumulate(Number& sum, const Unit* x) const { sum += *x; }
  void add_product(Number& sum, const Unit* x, const Number& y) const { sum += *x * y; }
};

// Where one pass stands, shared between the thread that runs it and the one
// that watches: the cubes it has done, and what to ask now and then whether
// to go on.
struct PassState {
  std::atomic<int32_t> cube{0};
  std::function<bool()> keep_going;
};

// The numbers of one pass: for each face, its column of groups.
template <class Arith>
struct Pass {
  Arith arith;
  std::vector<typename Arith::Unit> store;
  std::array<typename Arith::Unit*, kFaces> column{};
  typename Arith::Unit* spare = nullptr;
  std::vector<typename Arith::Unit> kept;  // for step_block()
  std::vector<size_t> units;               // for step_block(): each group's width

  typename Arith::Unit* at(int32_t face, size_t group) {
    return column[static_cast<size_t>(face - 1)] + group * arith.width;
  }
};

// Runs the forward (cubes 1..h) or backward (n-1..h+1) pass of start face
// `start` into `pass`, telling `state` (if given) how far it has got and
// asking it whether to go on; false if it said to stop first. Running out
// of memory throws std::bad_alloc.
template <class Arith>
bool run_pass(const CubeTable& ring, const Grouping& grouping, int32_t start, bool backward,
              PassState* state, Pass<Arith>& pass);

// The count of one start face from its two finished passes.
template <class Arith>
typename Arith::Number join(const Grouping& grouping, Pass<Arith>& forward, Pass<Arith>& backward);

// The count of one start face, both passes on this thread, unwatched.
template <class Arith>
typename Arith::Number count_start(const CubeTable& ring, const Grouping& grouping, int32_t start);

// The bytes a pass of `ring` holds at its widest.
uint64_t columns_bytes(const CubeTable& ring, const Grouping& grouping);

// The limbs a cube's step adds for each pair of faces at the pass's widest,
// summed over the groups: what a pass costs a cube.
double limbs_a_step(const CubeTable& ring, const Grouping& grouping);

}  // namespace ringwalk
