// The flip tree's plan: how the tree (flip_tree.h) cuts cubes 1..n-1 into
// leaves and two halves, and what each product it makes takes (its degree,
// slot, work and peak memory), known before anything is made. The chooser
// weighs the tree by these figures, and the tree checks its memory and
// paces its status line by them. The plan follows the tree's own cuts step
// for step: a product of the leaves' first half and second half, down to
// single leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cube_table.h"

namespace ringwalk {

// The most cubes a leaf multiplies out in 64-bit words: a walk count
// across them, and the difference of two, stays below 2^63.
constexpr int32_t kLeafCubes = 62;
static_assert(kLeafCubes <= 62, "leaf entries fit a signed 64-bit word");

// A leaf: cubes first..last, multiplied out plainly.
struct LeafSpan {
  int32_t first = 0, last = 0;
  int32_t cubes() const { return last - first + 1; }
};

// Cubes 1..n-1 in leaves of at most `leaf_cubes`, in order; none where n is 1.
// REQUIRES: 1 <= leaf_cubes <= kLeafCubes.
std::vector<LeafSpan> leaves_of(const CubeTable& ring, int32_t leaf_cubes);

// Where `leaves` leaves split into the two halves, cubes 1..h and
// h+1..n-1: all in the first where there is at most one.
size_t halves_split(size_t leaves);

// A product as the plan predicts it: its degree, the limbs of each
// coefficient's slot, and the work units (poly_matrix.h) of making it and
// all below it.
struct PlannedProduct {
  int32_t degree = 0;
  size_t limbs = 1;
  uint64_t work = 0;
};

// The bits a product's coefficients grow by. The walks across d cubes
// number 2^d, so no coefficient of a product of d cubes reaches 2^(d+1),
// nor their sum 2^(d+2): the default, which the plan of the memory takes.
// Random rings' grow slower (about 0.56 bits a cube), and the plan of the
// work takes the growth the leaves show.
struct LeafGrowth {
  double bits_a_cube = 1;
  double extra_bits = 6;
};

// Both halves, and the most bytes held at once while they are made.
struct HalvesPlan {
  PlannedProduct left, right;
  uint64_t peak_bytes = 0;
};

// The plan of the two halves of `leaves` made on `threads` threads.
HalvesPlan plan_halves(std::span<const LeafSpan> leaves, const LeafGrowth& growth,
                       unsigned threads);

// The work of the count's dot products: for each of 5 columns and 6 faces,
// a product of a left coefficient and a right suffix sum for each left
// coefficient, and the suffix sums themselves.
uint64_t dot_work(const HalvesPlan& h);

// The work of the whole polynomial's top: 60 products of the halves'
// entries in one slot, and the sums around them.
uint64_t top_work(const HalvesPlan& h, const LeafGrowth& growth);

// The most memory the tree's count (tree_counts) and its whole polynomial
// (tree_flip_counts) take for `ring` on `threads` threads, in bytes: about
// 2.7 n^2 and 4.7 n^2 at most (entries as wide as a ring of identical
// cubes makes them; random rings' are narrower).
uint64_t tree_count_bytes(const CubeTable& ring, unsigned threads);
uint64_t tree_flip_bytes(const CubeTable& ring, unsigned threads);

// The work units the tree's count takes, at most: to weigh it against
// other methods.
double tree_count_work(const CubeTable& ring);

}  // namespace ringwalk
