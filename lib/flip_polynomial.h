// The flip polynomial: for each start face, how many closed walks make
// exactly k flips, for every k from 0 to n, split by how each walk closes.
//
// With x marking a flip, the walks from face a to face b across cubes 1..k
// are entry (a, b) of the product of the cubes' matrices I + x P_k, P_k the
// flip of cube k; a walk from s closes as it stands from entry (s, s) of the
// product over cubes 1..n-1, and by a flip at cube n from entry
// (s, opposite of s on cube n), one flip later.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"
#include "ring_count.h"

namespace ringwalk {

// The closed walks of one ring by their number of flips.
struct FlipCounts {
  // as_is[s][k]: walks from start face s + 1 that close without a flip and
  // make k flips; by_flip[s][k]: those that close by a flip at cube n and
  // make k flips, that one included. Each holds n + 1 numbers, k = 0..n.
  std::array<std::vector<mpz_class>, kFaces> as_is;
  std::array<std::vector<mpz_class>, kFaces> by_flip;

  // Closed walks from start face s + 1 with exactly k flips.
  // REQUIRES: 0 <= s < 6, 0 <= k <= n.
  mpz_class walks(size_t s, size_t k) const { return as_is[s][k] + by_flip[s][k]; }
};

// Fills `counts` for `ring` (whatever ring.m: every k is counted). Ticks
// `pacer` from this thread with how far the work has got, and returns what
// the pacer said if that was not kGoOn, `counts` then unspecified. Where the
// work does not fit the memory the process may take, returns kFailed before
// it starts, with `too_big` (if given) saying what it needs and what there
// is room for. Running out of memory part of the way throws std::bad_alloc,
// or ends the process inside GMP as its allocation functions say.
// REQUIRES: ring.n >= 1.
Pace flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts,
                 TooBig* too_big = nullptr);

// The memory flip_counts() needs for `ring`, in bytes, as it checks it.
uint64_t flip_counts_bytes(const CubeTable& ring);

// flip_counts() by a plain pass over the cubes, all 36 pairs of start and
// face side by side: n additions of up to n-bit numbers a cube and pair,
// about 36 n^2 / 8 bytes. It answers for rings of up to kPlainFlipCubes
// cubes; beyond them flip_counts() takes the product tree (flip_tree.h).
// Ticks, returns and refuses as flip_counts().
// REQUIRES: ring.n >= 1.
constexpr int32_t kPlainFlipCubes = 200;
Pace plain_flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts,
                       TooBig* too_big = nullptr);
uint64_t plain_flip_counts_bytes(const CubeTable& ring);

}  // namespace ringwalk
