#include "flip_tree_plan.h"

#include <algorithm>
#include <cassert>

#include <gmpxx.h>

#include "poly_matrix.h"

namespace ringwalk {
namespace {

// A product's bytes as it is held once made.
uint64_t held_bytes(const PlannedProduct& p) {
  return 8 * kEntries * static_cast<uint64_t>(p.degree + 1) * p.limbs;
}

// The plan of the tree's build(): the degree, slot and work of the product of `leaves`,
// and the largest bytes held at once while it is made.
PlannedProduct plan(std::span<const LeafSpan> leaves, const LeafGrowth& growth,
                    uint64_t& peak_bytes, unsigned threads) {
  PlannedProduct p;
  if (leaves.empty()) return p;
  if (leaves.size() == 1) {
    p.degree = leaves[0].cubes();
    return p;
  }
  uint64_t peak_left = 0, peak_right = 0;
  const PlannedProduct a = plan(leaves.first(leaves.size() / 2), growth, peak_left, threads);
  const PlannedProduct b = plan(leaves.subspan(leaves.size() / 2), growth, peak_right, threads);
  p.degree = a.degree + b.degree;
  p.limbs = slot_limbs(
      static_cast<uint64_t>(growth.bits_a_cube * (a.degree + b.degree) + growth.extra_bits));
  const size_t ca = static_cast<size_t>(a.degree + 1) * p.limbs;
  const size_t cb = static_cast<size_t>(b.degree + 1) * p.limbs;
  const size_t cc = static_cast<size_t>(p.degree + 1) * p.limbs;
  p.work = a.work + b.work;
  p.work += kEntries * (static_cast<uint64_t>(a.degree + 1) * a.limbs + ca) +
            kEntries * (static_cast<uint64_t>(b.degree + 1) * b.limbs + cb);
  p.work += 2 * kSide * (work_units(ca, ca) + work_units(cb, cb));
  const size_t wide = std::max(ca, cb);
  p.work += kEntries * (work_units(ca, cb) + 2 * work_units(wide, wide) + cc);
  // While the product is made: both factors in its slots, xi and eta, the
  // product, and a sum or two and GMP's own room for each thread.
  const uint64_t making =
      8 * (kEntries * (ca + cb) + (2 * kSide + kEntries) * cc + uint64_t{threads} * 6 * cc);
  // The left factor is held while the right one is made.
  peak_bytes = std::max({peak_left, held_bytes(a) + peak_right, making});
  return p;
}

// The full polynomial's top: 60 products of the halves in one slot.
size_t top_limbs(const PlannedProduct& left, const PlannedProduct& right) {
  return slot_limbs(static_cast<uint64_t>(left.degree + right.degree) + 16);
}

}  // namespace

std::vector<LeafSpan> leaves_of(const CubeTable& ring, int32_t leaf_cubes) {
  assert(leaf_cubes >= 1 && leaf_cubes <= kLeafCubes);
  std::vector<LeafSpan> leaves;
  for (int32_t first = 1; first < ring.n; first += leaf_cubes) {
    leaves.push_back({first, std::min(first + leaf_cubes - 1, ring.n - 1)});
  }
  return leaves;
}

size_t halves_split(size_t leaves) { return leaves <= 1 ? leaves : leaves / 2; }

HalvesPlan plan_halves(std::span<const LeafSpan> leaves, const LeafGrowth& growth,
                       unsigned threads) {
  HalvesPlan h;
  const size_t split = halves_split(leaves.size());
  uint64_t peak_left = 0, peak_right = 0;
  h.left = plan(leaves.first(split), growth, peak_left, threads);
  h.right = plan(leaves.subspan(split), growth, peak_right, threads);
  h.peak_bytes = std::max(peak_left, held_bytes(h.left) + peak_right);
  return h;
}

uint64_t dot_work(const HalvesPlan& h) {
  return 5 * 6 * static_cast<uint64_t>(h.left.degree + 1) *
             (work_units(h.left.limbs, h.right.limbs) + 4 * h.right.limbs) +
         5 * 6 * static_cast<uint64_t>(h.right.degree + 1) * h.right.limbs;
}

uint64_t top_work(const HalvesPlan& h, const LeafGrowth& growth) {
  const size_t limbs =
      slot_limbs(static_cast<uint64_t>(growth.bits_a_cube * (h.left.degree + h.right.degree)) + 16);
  const size_t a = static_cast<size_t>(h.left.degree + 1) * limbs;
  const size_t b = static_cast<size_t>(h.right.degree + 1) * limbs;
  return 60 * work_units(a, b) + 12 * (a + b) * 2 + 30 * (a + b);
}

uint64_t tree_count_bytes(const CubeTable& ring, unsigned threads) {
  const HalvesPlan h = plan_halves(leaves_of(ring, kLeafCubes), LeafGrowth{}, threads);
  // After the halves: both held, and a column's suffix sums.
  const uint64_t dots =
      held_bytes(h.left) + held_bytes(h.right) +
      8 * (kSide + 1) * static_cast<uint64_t>(h.right.degree + 1) * (h.right.limbs + 3) +
      8 * uint64_t{threads} * 8 * (h.left.limbs + h.right.limbs);
  return std::max(h.peak_bytes, dots);
}

uint64_t tree_flip_bytes(const CubeTable& ring, unsigned threads) {
  const HalvesPlan h = plan_halves(leaves_of(ring, kLeafCubes), LeafGrowth{}, threads);
  const size_t limbs = top_limbs(h.left, h.right);
  const uint64_t a = static_cast<uint64_t>(h.left.degree + 1) * limbs;
  const uint64_t b = static_cast<uint64_t>(h.right.degree + 1) * limbs;
  const uint64_t n = static_cast<uint64_t>(ring.n);
  // The halves in the top's slots and the rows' sums, each thread's factor,
  // product and sum, and the twelve rows of n + 1 numbers made.
  const uint64_t top = 8 * (kEntries * (a + b) + kSide * b + uint64_t{threads} * 4 * (a + b));
  const uint64_t rows = 2 * kFaces * (n + 1) * (n / 8 + 2 * sizeof(mpz_class));
  return std::max(h.peak_bytes, top + rows);
}

double tree_count_work(const CubeTable& ring) {
  const HalvesPlan h = plan_halves(leaves_of(ring, kLeafCubes), LeafGrowth{}, 1);
  return static_cast<double>(h.left.work + h.right.work + dot_work(h));
}

}  // namespace ringwalk
