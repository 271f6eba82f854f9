// Counting the walks without listing them by passes over the cubes, one
// group of walks for each number of flips (or keeps) that can still count.
#pragma once

#include <array>
#include <cstdint>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"

namespace ringwalk {

// For each start face 1..6 (index 0..5), the number of closed walks with at
// least ring.m flips: exactly the counts the full report writes. Ticks
// `pacer` from this thread, telling it how far the count has got, and
// returns what the pacer said if that was not kGoOn, with `counts` then
// unspecified. Running out of memory throws std::bad_alloc here.
//
// Each start face is counted from both ends: a pass over the first half of
// the cubes carries, for each face, how many partial walks stand on it,
// grouped by flips so far capped at m (or, where m is closer to n than to 0,
// by keeps so far, dropping walks with too many); a pass back from cube n
// over the second half groups the completions that close alike; a product a
// group joins them. The twelve passes run on threads of their own, as many at
// once as this process has cores. Numbers in each half are at most n/2 bits
// wide, and each group's only as wide as the walks it can hold (those with
// exactly g flips or keeps among k choices number at most C(k + 1, g)), and
// the groups still empty near either end need no work, so this is
// about a third of the bit operations of one pass over all the cubes (at most
// 6 * n * min(m, n - m) additions a face), plus min(m, n - m) products a face;
// m <= 0 needs one group a face and m > n none at all. Memory: each pass
// holds 6 * (min(m, n - m) + 1) numbers of n/2 bits, about
// 12 * 6 * min(m, n - m) * n / 16 bytes in all (230 MB at n = 10,000, m = n/2)
// when all twelve run at once.
//
// The passes of a face hold their numbers until the face is joined, so as
// many passes run at once as the memory this process may take allows (see
// memory_room.h); when not even a face's two passes fit, the count is
// refused before it starts: kFailed, with `too_big` (if given) saying what
// they need and what there is room for.
struct TooBig {
  uint64_t needed = 0;  // bytes, for one face's two passes
  uint64_t room = 0;    // bytes the process may take
};
Pace count_by_passes(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                     TooBig* too_big = nullptr);

// For each start face, the number of closed walks with fewer than ring.m
// flips, by the same passes grouped by flips, those with m or more dropped.
// Where m is small these are few, and their numbers narrow (walks with g
// flips among c choices number at most (c + 1)^g): the count of those with
// m or more is then every walk's count less these, far cheaper than
// count_by_passes, whose last group holds numbers n/2 bits wide. Ticks,
// returns and fails as count_by_passes.
Pace count_fewer_flips(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                       TooBig* too_big = nullptr);

// Whether count_fewer_flips costs less than count_by_passes for `ring`:
// where m is at most about n/2 (never where m <= 0 or m > n).
bool fewer_flips_are_cheaper(const CubeTable& ring);

// The least memory the passes that --count runs for `ring` need (those of
// count_fewer_flips where they are the cheaper, else count_by_passes'): one
// face's two passes (0 where no walk can count).
uint64_t passes_bytes(const CubeTable& ring);

// The same pass in floating point, for estimates only: close to the exact
// counts while they fit in a double, infinite past that.
std::array<double, 6> estimated_counts(const CubeTable& ring);

// The number of additions either pass makes, to judge its cost beforehand.
double counting_work(const CubeTable& ring);

}  // namespace ringwalk
