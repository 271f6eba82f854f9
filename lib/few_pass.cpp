/*
 * Carries one row of big numbers per face across the ring, indexed by choices made, so the work
 * grows with `top` and not with the number of walks. `few_pass()` updates the rows in place and
 * hands over two of them at the end.
 */
#include "few_pass.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace ringwalk {

Pace few_pass(const CubeTable& ring, int32_t start, bool by_keeps, int64_t top, Pacer& pacer,
              FewCounts& counts) {
  assert(start >= 1 && start <= kFaces && top >= 0);
  const size_t width = static_cast<size_t>(top) + 1;
  std::array<std::vector<mpz_class>, kFaces> walks;
  for (auto& face : walks) face.assign(width, mpz_class(0));
  walks[static_cast<size_t>(start - 1)][0] = 1;
  TickBudget budget;
  for (int32_t k = 1; k < ring.n; ++k) {
    // Before cube k a walk has made at most k - 1 choices.
    const size_t highest = static_cast<size_t>(std::min<int64_t>(k, top));
    const auto& opposite = kOpposite[ring.A[static_cast<size_t>(k)]];
    for (size_t v = 1; v <= kFaces; ++v) {
      const size_t w = opposite[v];
      if (w < v) continue;
      auto& a = walks[v - 1];
      auto& b = walks[w - 1];
      // For a lone walk on v with no keeps, the swap moves it to w (flipped, still 0), then a[1]
      // += b[0] also counts it on v with 1 keep.
      if (by_keeps) a.swap(b);
      for (size_t g = highest; g >= 1; --g) {
        a[g] += b[g - 1];
        b[g] += a[g - 1];
      }
    }
    // The 1 added makes cubes cost something even when `top` is 0.
    if (budget.spend(static_cast<int64_t>(kFaces * highest) + 1)) {
      if (Pace pace = pacer.tick({.cubes = static_cast<uint64_t>(k)}); pace != Pace::kGoOn) {
        return pace;
      }
    }
  }
  counts.as_is = std::move(walks[static_cast<size_t>(start - 1)]);
  counts.by_flip = std::move(walks[static_cast<size_t>(ring.opposite(ring.n, start) - 1)]);
  return Pace::kGoOn;
}

uint64_t few_pass_bytes(const CubeTable& ring, int64_t top) {
  // For n = 1000 and `top` = 10 this is about 100 bits, not 1000.
  const double bits = std::min<double>(ring.n, static_cast<double>(top) * std::log2(ring.n + 1.0));
  return static_cast<uint64_t>(kFaces * kFaces * static_cast<double>(top + 1) *
                               (bits / 8 + 2 * sizeof(mpz_class)));
}

}  // namespace ringwalk
