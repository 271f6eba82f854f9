#include "flip_polynomial.h"

#include <cstddef>

#include "cores.h"
#include "flip_tree.h"
#include "memory_room.h"

namespace ringwalk {
namespace {

// The partial walks from every start face across the cubes passed so far:
// walks[s][v][k] from start face s + 1 standing on face v + 1 with k flips.
using Walks = std::array<std::array<std::vector<mpz_class>, kFaces>, kFaces>;

// Takes the walks across `cube`, before which no walk has more than
// `reached` flips: a walk on face v keeps it or flips to the face w opposite
// it, one flip up. Each pair (v, w) is updated from the highest k down, so
// that the numbers at k - 1 a step reads are still those from before.
void cross(const CubeTable& ring, int32_t cube, size_t reached, Walks& walks) {
  const auto& row = kOpposite[ring.A[static_cast<size_t>(cube)]];
  for (auto& from : walks) {
    for (size_t v = 1; v <= kFaces; ++v) {
      const size_t w = row[v];
      if (w < v) continue;
      auto& a = from[v - 1];
      auto& b = from[w - 1];
      for (size_t k = reached + 1; k >= 1; --k) {
        a[k] += b[k - 1];
        b[k] += a[k - 1];
      }
    }
  }
}

}  // namespace

uint64_t plain_flip_counts_bytes(const CubeTable& ring) {
  const uint64_t n = static_cast<uint64_t>(ring.n);
  // 36 rows of n + 1 numbers, each at most n bits, and GMP's header each.
  return 36 * (n + 1) * (n / 8 + 2 * sizeof(mpz_class));
}

uint64_t flip_counts_bytes(const CubeTable& ring) {
  if (ring.n <= kPlainFlipCubes) return plain_flip_counts_bytes(ring);
  return tree_flip_bytes(ring, usable_cores());
}

Pace flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts, TooBig* too_big) {
  if (ring.n <= kPlainFlipCubes) return plain_flip_counts(ring, pacer, counts, too_big);
  return tree_flip_counts(ring, pacer, counts, too_big);
}

Pace plain_flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts, TooBig* too_big) {
  assert(ring.n >= 1);
  const uint64_t needed = plain_flip_counts_bytes(ring);
  if (const uint64_t room = memory_room(); needed > room) {
    if (too_big != nullptr) *too_big = {needed, room};
    return Pace::kFailed;
  }
  const size_t n = static_cast<size_t>(ring.n);
  Walks walks;
  for (size_t s = 0; s < kFaces; ++s) {
    for (auto& face : walks[s]) face.assign(n + 1, mpz_class(0));
    walks[s][s][0] = 1;
  }
  for (int32_t cube = 1; cube < ring.n; ++cube) {
    cross(ring, cube, static_cast<size_t>(cube - 1), walks);
    const Tally tally{.cubes = static_cast<uint64_t>(cube) * kFaces};
    if (Pace pace = pacer.tick(tally); pace != Pace::kGoOn) return pace;
  }
  for (size_t s = 0; s < kFaces; ++s) {
    // A walk closes by a flip from the face opposite s on cube n, one flip
    // later; as it stands from s itself.
    const size_t o = static_cast<size_t>(ring.opposite(ring.n, static_cast<int32_t>(s + 1))) - 1;
    counts.as_is[s] = std::move(walks[s][s]);
    auto& by_flip = counts.by_flip[s];
    by_flip.assign(n + 1, mpz_class(0));
    for (size_t k = 1; k <= n; ++k) by_flip[k] = walks[s][o][k - 1];
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
