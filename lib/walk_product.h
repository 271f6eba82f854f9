// Counting when every closed walk counts (m <= 0): one product of small
// matrices, taken as a balanced tree with GMP's fast multiplication.
//
// Across cube k a walk keeps its face or flips it, so the walks from face a
// to face b across cubes 1..k are entry (a, b) of the product of the cubes'
// matrices I + P_k, P_k the flip of cube k. Each of those is the sum, over
// the cube's three pairs of opposite faces, of u u^T with u the pair's two
// faces: I + P_k = U_k U_k^T with U_k six by three. So the product over
// cubes 1..n-1 is U_1 (U_1^T U_2) ... (U_{n-2}^T U_{n-1}) U_{n-1}^T: a
// product of three-by-three matrices, whose entries count the faces two
// pairs share. A start face's count is then the walks that end on it or on
// the face opposite it at cube n.
#pragma once

#include <array>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"

namespace ringwalk {

// For each start face 1..6 (index 0..5), the number of closed walks,
// whatever ring.m: the counts of the report when the threshold acts as 0. Multiplies on as many
// threads as this process has cores while this thread ticks `pacer` with
// the share of the work done; returns what the pacer said if that was not
// kGoOn, `counts` then unspecified. Time about log n multiplications of
// n-bit numbers' worth of work; memory a few times n/8 bytes for each of
// nine numbers of a matrix at each level being multiplied.
// REQUIRES: ring.n >= 1.
Pace count_every_walk(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts);

// The same counts, and for each start face the flips its walks make at
// cubes 1..n-1 (the digits after the start face in their lines), added up
// over the walks: the derivative at x = 1 of the product of the cubes'
// matrices I + x P_k, taken by a tree of the same 3x3 matrices that also
// carries the chains one cube's pair differences make. Ticks, returns and
// fails as count_every_walk; six times its products.
// REQUIRES: ring.n >= 1.
Pace flips_of_every_walk(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                         std::array<mpz_class, 6>& flips);

}  // namespace ringwalk
