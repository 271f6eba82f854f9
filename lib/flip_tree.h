// The flip polynomial by a product tree: the cubes' matrices I + x P_k (x
// marks a flip) multiplied out as a balanced tree of 5x5 matrices of packed
// polynomials (poly_matrix.h), GMP's fast multiplication doing the work.
//
// Every P_k fixes the all-ones vector, so the product W over cubes 1..n-1
// is (1 + x)^(n-1) on it and a 5x5 matrix N on the vectors summing to 0
// (basis e_f - e_6): W_st = N_st + W_s6 with N_6t = -(N_1t + ... + N_5t),
// N_s6 = 0, and each row of W summing to (1 + x)^(n-1),
//   6 W_st = (1 + x)^(n-1) - (N_s1 + ... + N_s5) + 6 N_st.
// Leaves of up to kLeafCubes cubes are counted plainly in 64-bit words; the
// tree stops at the two halves L (cubes 1..h) and R (h+1..n-1), N = L R.
// The whole polynomial takes the 12 entries of W that close a walk from
// them, 60 products of the halves' entries; a count of the walks with at
// least m flips needs only sums of coefficients from m up, which come from
// the halves by dot products of L's coefficients against suffix sums of
// R's, so the root is never formed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <gmpxx.h>

#include "cube_table.h"
#include "flip_polynomial.h"
#include "flip_tree_plan.h"
#include "pacer.h"
#include "ring_count.h"

namespace ringwalk {

struct TreeSettings {
  int32_t leaf_cubes = kLeafCubes;  // 1..kLeafCubes
  unsigned threads = 0;             // 0: as many as the process has cores
  // For tests: told of every multiplication (its operands' limbs) and the
  // share of the work the status line would show just after it.
  std::function<void(size_t, size_t, double)> watch;
};

// The closed walks of each start face with at least ring.m flips (m as it
// acts, 1..n), by the tree. Ticks `pacer` from this thread with the share
// of the work done, weighted by what each multiplication costs; returns
// what the pacer said if that was not kGoOn, `counts` then unspecified.
// Where tree_count_bytes() is more than the memory the process may take,
// returns kFailed before it starts, `too_big` (if given) saying both.
// REQUIRES: ring.n >= 1, 1 <= ring.threshold() <= ring.n.
Pace tree_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                 TooBig* too_big = nullptr, const TreeSettings& settings = {});

// The whole flip polynomial, as flip_counts() gives it, by the tree; ticks,
// returns and refuses as tree_counts() (the bytes of tree_flip_bytes()).
// REQUIRES: ring.n >= 1.
Pace tree_flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts,
                      TooBig* too_big = nullptr, const TreeSettings& settings = {});

}  // namespace ringwalk
