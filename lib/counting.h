// --count: the exact count of each start face's walks, by the method that
// suits the ring. Each gives the same numbers; they differ in what they cost:
//
// clang-format off
//   m as it acts    method                           time               memory
//   0 (m <= 0)      a product of the cubes' 3x3      about log n        a few times n/8
//                   matrices, as a balanced tree     n-bit products     bytes for each
//                   (walk_product.h)                                    of 9 numbers
//   counts < 2^64   the line index's 64-bit counts   n times the rows   a cube's rows
//                   (line_index.h), kept when no     kept a cube        of 48 bytes
//                   face's count reaches 2^64 - 1                       (the pass keeps one)
//   0 < m <= n/2    the product, less the walks      6 n m additions    12 * 6 * m * w / 8
//                   with fewer than m flips, counted  of at most w bits  bytes
//                   by passes (ring_count.h)          (w ~ m log2 n)
//   otherwise       passes from both ends, groups    6 n min(m, n - m)  12 * 6 * (min(m, n - m)
//                   of walks by flips or keeps       n/2-bit additions  + 1) * n/16 bytes
//                   (ring_count.h)
//   the middle of   the flip polynomial's product    about 2 x 95       at most about
//   long rings,     tree of 5x5 matrices, its two    products of n^2/8  2.7 n^2 bytes
//   where sooner    halves dotted against suffix     bits (fewer on     (2.4 GiB at
//   than the above  sums, the root never formed      random rings),     n = 30,000;
//                   (flip_tree.h)                    n^2.1 or so        1.5 GiB used)
// clang-format on
//
// The tree is taken where no count fits 64 bits and it is sooner than the
// passes that would count the ring, by what each was measured to take on
// the cores there are, and where its most memory fits the room: on one
// core from about n = 4,000 at m = n/2, and at n = 10,000 for m from about
// 0.15 n to 0.85 n; on more cores the twelve passes spread further, so it
// starts at longer rings. Where it does not fit, the passes count.
//
// The index is tried first for any m > 0: it gives up, at little cost, as
// soon as one face's count saturates or it grows past its limit. Counting
// by keeps needs numbers no wider than its widest group either, so near
// m = n it is as cheap as the few walks it counts.
#pragma once

#include <array>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"
#include "ring_count.h"

namespace ringwalk {

// For each start face 1..6 (index 0..5), the number of closed walks with at
// least ring.m flips: exactly the counts the full report writes. Ticks
// `pacer` from this thread with how far the count has got, and returns what
// the pacer said if that was not kGoOn, with `counts` then unspecified.
// Running out of memory throws std::bad_alloc, or ends the process inside
// GMP as its allocation functions say.
// The passes, needed where neither other method is, may not fit the memory
// the process may take: then kFailed, with `too_big` (if given) saying what
// they need and what there is room for.
Pace exact_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                  TooBig* too_big = nullptr);

// Whether exact_counts() counts `ring` by the flip polynomial's tree where
// no count fits 64 bits: where that is sooner than the passes would be, by
// what both were measured to take, and its most memory (tree_count_bytes)
// fits the room the process may take.
bool counts_by_flip_tree(const CubeTable& ring);

}  // namespace ringwalk
