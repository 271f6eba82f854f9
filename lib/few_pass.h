// Walks that make few choices of one kind: counted by how many flips (or
// keeps) they make, up to a top, with those past it dropped. Far less
// work than every walk's polynomial where m is near 0 (few flips fall
// short of it) or near n (few keeps are allowed).
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"

namespace ringwalk {

// One start face's walks across cubes 1..n-1 by their number of flips
// (or keeps), g = 0..top: `as_is[g]` standing on the start face after
// cube n - 1, `by_flip[g]` on the face opposite it on cube n.
struct FewCounts {
  std::vector<mpz_class> as_is, by_flip;
};

// A pass over cubes 1..n-1 from face `start` that keeps, for each face,
// the walks standing on it by how many flips (or, `by_keeps`, keeps) they
// have made, up to `top`. Each of the face's pairs at a cube trades its
// walks: a walk on v keeps (staying at its number of flips) or flips to w
// (one flip up), so, with a and b the two faces' walks, a[g] += b[g - 1]
// and b[g] += a[g - 1], taken from the top down; by keeps the keep is the
// step up, which is the same after a and b trade places. Ticks `pacer`
// with the cubes passed; returns what it said if that was not kGoOn,
// `counts` then unspecified.
// REQUIRES: 1 <= start <= 6, top >= 0.
Pace few_pass(const CubeTable& ring, int32_t start, bool by_keeps, int64_t top, Pacer& pacer,
              FewCounts& counts);

// The bytes few_pass() holds for `top`, on six threads at once: each of
// its numbers counts walks of at most `top` choices of one kind among n,
// at most C(n, top) < n^top.
uint64_t few_pass_bytes(const CubeTable& ring, int64_t top);

}  // namespace ringwalk
