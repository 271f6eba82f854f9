#include "counting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cores.h"
#include "face_counts.h"
#include "flip_tree.h"
#include "group_pass.h"
#include "line_index.h"
#include "memory_room.h"
#include "walk_product.h"

namespace ringwalk {
namespace {

static_assert(sizeof(unsigned long) == sizeof(uint64_t), "mpz_class takes a 64-bit count whole");

// The counts from the line index's pass, when every face's is below its
// saturation: `fits` then holds and `counts` is set. `fits` is false, and
// nothing is set, when some face's count is too large. The faces are
// counted side by side, and the first too large stops the rest. Returns
// what the pacer said.
Pace counts_in_64_bits(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                       bool& fits) {
  fits = false;
  std::array<uint64_t, kFaces> found{};
  if (Pace pace = count_faces(ring, pacer, found, true); pace != Pace::kGoOn) return pace;
  if (std::find(found.begin(), found.end(), kSaturated) != found.end()) return Pace::kGoOn;
  for (size_t face = 0; face < kFaces; ++face) {
    counts[face] = static_cast<unsigned long>(found[face]);
  }
  fits = true;
  return Pace::kGoOn;
}

// Every walk's count less the count of those with fewer than m flips: the
// passes first, so that where they do not fit the count is refused before
// any work, then the product (the lesser share of the work).
Pace all_but_fewer_flips(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                         TooBig* too_big) {
  constexpr double kPassesShare = 0.9;
  const uint64_t all_cubes = static_cast<uint64_t>(kFaces) * static_cast<uint64_t>(ring.n);
  std::array<mpz_class, 6> fewer;
  Pacer passes_stage = pacer.for_stage(0, kPassesShare);
  if (Pace pace = count_fewer_flips(ring, passes_stage, fewer, too_big); pace != Pace::kGoOn) {
    return pace;
  }
  Pacer product_stage =
      pacer.for_stage(static_cast<uint64_t>(kPassesShare * all_cubes), 1 - kPassesShare);
  if (Pace pace = count_every_walk(ring, product_stage, counts); pace != Pace::kGoOn) return pace;
  for (size_t face = 0; face < kFaces; ++face) counts[face] -= fewer[face];
  return Pace::kGoOn;
}

// What a unit of the tree's planned work and a limb of the passes' steps
// take, in seconds, measured on one core of the AMD EPYC the benchmark runs
// on at n = 4,000 to 10,000, m from n/8 to n/2 (the tree's plan reckons
// entries as wide as identical cubes make them, so that random rings take
// less than its units say), and how many times faster each runs on c
// cores: the passes, twelve independent ones, about min(c, 12)^0.85; the
// tree, whose products share out less evenly, about min(c, 8)^0.75.
constexpr double kTreeSecondsAUnit = 0.45e-9;
constexpr double kPassSecondsALimb = 7e-9;

double passes_speedup(unsigned cores) { return std::pow(std::min(cores, 12u), 0.85); }
double tree_speedup(unsigned cores) { return std::pow(std::min(cores, 8u), 0.75); }

}  // namespace

bool counts_by_flip_tree(const CubeTable& ring) {
  if (ring.threshold() == 0 || ring.threshold() > ring.n) return false;
  const Grouping grouping =
      fewer_flips_are_cheaper(ring) ? fewer_flips_grouping(ring) : grouping_for(ring);
  const unsigned cores = usable_cores();
  const double passes =
      kPassSecondsALimb * ring.n * limbs_a_step(ring, grouping) / passes_speedup(cores);
  const double tree = kTreeSecondsAUnit * tree_count_work(ring) / tree_speedup(cores);
  return tree < passes && tree_count_bytes(ring, cores) <= memory_room();
}

Pace exact_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                  TooBig* too_big) {
  counts = {};
  if (ring.threshold() == 0) return count_every_walk(ring, pacer, counts);
  if (ring.threshold() > ring.n) return Pace::kGoOn;  // nothing can count
  bool fits = false;
  if (Pace pace = counts_in_64_bits(ring, pacer, counts, fits); pace != Pace::kGoOn || fits) {
    return pace;
  }
  if (counts_by_flip_tree(ring)) return tree_counts(ring, pacer, counts, too_big);
  if (fewer_flips_are_cheaper(ring)) {
    return all_but_fewer_flips(ring, pacer, counts, too_big);
  }
  return count_by_passes(ring, pacer, counts, too_big);
}

}  // namespace ringwalk
