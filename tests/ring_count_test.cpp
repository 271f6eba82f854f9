// Counting without listing, against the brute-force listing and against
// binomial sums.
#include <sched.h>

#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "counting.h"
#include "cube_table.h"
#include "pacer.h"
#include "ring_count.h"
#include "ring_reader.h"
#include "test_util.h"
#include "walk_product.h"

namespace ringwalk {
namespace {

using testing::ring_text;

// The seven number lines of a report: every line not starting with "A".
std::string number_lines(const std::string& report) {
  std::string out;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at) + 1;
    if (report[at] != 'A') out += report.substr(at, end - at);
    at = end;
  }
  return out;
}

std::string counts_text(const std::array<mpz_class, 6>& counts) {
  std::string out;
  mpz_class total = 0;
  for (const mpz_class& c : counts) {
    out += c.get_str() + "\n";
    total += c;
  }
  return out + total.get_str() + "\n";
}

CubeTable parsed(const std::string& text) {
  CubeTable ring;
  EXPECT_EQ(parse_ring(text, ring), "");
  return ring;
}

std::array<mpz_class, 6> counted(const CubeTable& ring) {
  std::array<mpz_class, 6> counts;
  Pacer pacer(nullptr, nullptr);
  EXPECT_EQ(exact_counts(ring, pacer, counts), Pace::kGoOn);
  return counts;
}

// The counts by each method that can take the ring, named: as --count
// chooses, by passes (unless the choice is sure to be the passes, with
// counts past 2^64 and m > 0), and by the product tree where every walk
// counts.
std::vector<std::pair<const char*, std::array<mpz_class, 6>>> by_every_method(
    const CubeTable& ring, bool surely_by_passes = false) {
  std::vector<std::pair<const char*, std::array<mpz_class, 6>>> all;
  Pacer pacer(nullptr, nullptr);
  all.emplace_back("as chosen", counted(ring));
  std::array<mpz_class, 6> counts;
  if (!surely_by_passes) {
    EXPECT_EQ(count_by_passes(ring, pacer, counts), Pace::kGoOn);
    all.emplace_back("by passes", counts);
  }
  if (ring.threshold() == 0) {
    EXPECT_EQ(count_every_walk(ring, pacer, counts), Pace::kGoOn);
    all.emplace_back("product tree", counts);
  }
  if (ring.threshold() > 0 && ring.threshold() <= ring.n) {
    std::array<mpz_class, 6> fewer;
    EXPECT_EQ(count_every_walk(ring, pacer, counts), Pace::kGoOn);
    EXPECT_EQ(count_fewer_flips(ring, pacer, fewer), Pace::kGoOn);
    for (size_t s = 0; s < 6; ++s) counts[s] -= fewer[s];
    all.emplace_back("every walk less those with fewer flips", counts);
  }
  return all;
}

TEST(Count, MatchesTheListingOnRandomRings) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 300; ++round) {
    int n = 1 + round % 12;
    auto cubes = testing::random_ring(rng, n, round % 3 == 0 ? 2 : 0);
    // Both groupings: m below n / 2 counts by flips, above it by keeps.
    int m = std::uniform_int_distribution<int>(-2, n + 2)(rng);
    std::string text = ring_text(m, cubes);
    CubeTable ring = parsed(text);
    std::string want = number_lines(testing::brute_report(m, cubes));
    for (const auto& [method, counts] : by_every_method(ring)) {
      ASSERT_EQ(counts_text(counts), want) << method << "\n" << text;
    }
    std::array<double, 6> estimate = estimated_counts(ring);
    std::array<mpz_class, 6> exact = counted(ring);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(estimate[s], exact[s].get_d()) << text;
  }
}

// In a ring of identical cubes every cube pairs faces alike, so a walk from s
// only ever stands on s or its opposite o: on s after an even number j of
// flips at cubes 1..n-1, on o after an odd one. On s it closes as it stands
// with j flips; on o it closes by flipping back to s, with j + 1. So every
// walk closes, with j rounded up to even flips, and the count for each start
// face is the sum of C(n - 1, j) over the j whose rounded value reaches m.
mpz_class identical_cubes_count(unsigned long n, long m) {
  mpz_class count = 0, choose;
  for (unsigned long j = 0; j + 1 <= n; ++j) {
    if (static_cast<long>(j + j % 2) < m) continue;
    mpz_bin_uiui(choose.get_mpz_t(), n - 1, j);
    count += choose;
  }
  return count;
}

struct Identical {
  int n;
  int m;
};

// Every method's counts for n identical cubes against the closed form.
void expect_closed_form(const Identical& c) {
  std::vector<testing::Cube> cubes(static_cast<size_t>(c.n), testing::Cube{2, 4, 6, 1, 3, 5});
  CubeTable ring = parsed(ring_text(c.m, cubes));
  mpz_class want = identical_cubes_count(static_cast<unsigned long>(c.n), c.m);
  const bool past_64_bits = c.m > 0 && c.n > 2000 && c.m < c.n - 10;
  for (const auto& [method, got] : by_every_method(ring, past_64_bits)) {
    for (int s = 0; s < 6; ++s) {
      EXPECT_EQ(got[s], want) << method << ", n = " << c.n << ", m = " << c.m << ", start "
                              << s + 1;
    }
  }
}

TEST(Count, LongRingsOfIdenticalCubes) {
  const Identical cases[] = {
      {20000, 0},
      {1000, 500},
      {1000, 999},
      {1000, 1000},
      {1001, 1001},
      {777, 3},
      {777, 700},
      {300, -5},
      {300, 301},
      {2, 2},
      // Halves of 63, 64 and 65 cubes with every walk counting, so
      // that a face's one group holds all 2^h walks of a half: as
      // wide as a limb of 64 bits holds, and one bit past it.
      {127, 0},
      {128, 0},
      {129, 0},
      {131, -1},
      // The product tree: 2^(n-1) walks a face, each n-bit number
      // just below, at and past 2^64, and a long one.
      {63, 0},
      {64, 0},
      {65, 0},
      {66, -1},
      {10001, 0},
      // Counts just below 2^64 - 1 (64-bit counts) and at it (too
      // large for them: the passes).
      {65, 2},
      {65, 1},
      {64, 1},
      {66, 3},
  };
  for (const Identical& c : cases) expect_closed_form(c);
  // Either side of where counting those with fewer flips stops paying.
  const std::vector<testing::Cube> cubes(4000, testing::Cube{2, 4, 6, 1, 3, 5});
  int m = 1;
  while (fewer_flips_are_cheaper(parsed(ring_text(m + 1, cubes)))) ++m;
  ASSERT_TRUE(fewer_flips_are_cheaper(parsed(ring_text(m, cubes)))) << m;
  ASSERT_LE(m, 2000);
  for (int near : {1, 2, m, m + 1}) expect_closed_form({4000, near});
}

// Numbers past a core's cache, counted a tile of groups at a time.
TEST(Count, IdenticalCubesAcrossTiles) {
  const Identical cases[] = {
      // By flips and by keeps.
      {6000, 3000},
      {6001, 3500},
      // Tiles whose groups widen from one to the next, where the group kept
      // aside for the tile over must be copied as wide as that tile reads it.
      {8000, 4000},
      // A tile of a multiple of 32 groups; m a multiple of the tile, so
      // that the last tile holds the last group alone.
      {3900, 1000},
      {8000, 3979},
  };
  for (const Identical& c : cases) expect_closed_form(c);
}

// Groups near the top whose widths cross a limb: some 5 s of counting, a
// minute sanitized.
TEST(Count, IdenticalCubesWhoseGroupsCrossALimb) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "a minute's counting in the sanitized build";
#endif
  expect_closed_form({10801, 5400});
}

// The counts as --count chooses them come out the same on one core as on
// all: the six faces' 64-bit counts side by side, the walks with fewer
// flips taken from every walk, the product tree and the passes by keeps,
// each against the closed form.
TEST(Count, OneCoreOrAll) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  const Identical cases[] = {{100000, 99997}, {3000, 3}, {3000, 0}, {3000, 2000}, {65, 1}};
  for (const Identical& c : cases) {
    const std::vector<testing::Cube> cubes(static_cast<size_t>(c.n),
                                           testing::Cube{2, 4, 6, 1, 3, 5});
    const CubeTable ring = parsed(ring_text(c.m, cubes));
    const mpz_class want = identical_cubes_count(static_cast<unsigned long>(c.n), c.m);
    for (const cpu_set_t* cores : {&one, &all}) {
      ASSERT_EQ(sched_setaffinity(0, sizeof *cores, cores), 0);
      const std::array<mpz_class, 6> got = counted(ring);
      ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
      for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(got[s], want) << (cores == &one ? "one core" : "all cores") << ", n = " << c.n
                                << ", m = " << c.m << ", start " << s + 1;
      }
    }
  }
}

// Random rings long enough that their numbers are counted a tile of groups
// at a time, or multiplied in a tree of many stretches of cubes, against a
// count straight from the rules: for each face and number of flips so far
// (all those from m on held together), how many partial walks stand there,
// cube by cube, then the closing at cube n.
TEST(Count, LongRandomRingsMatchCountingEveryFlip) {
  std::mt19937 rng(1800);
  struct Case {
    int n, m, start;
  } cases[] = {{1800, 900, 4}, {1800, 0, 2}, {1801, -3, 6}, {1800, 5, 3}, {1801, 40, 1}};
  for (const Case& c : cases) {
    const int n = c.n, m = std::max(c.m, 0), start = c.start;
    const auto cubes = testing::random_ring(rng, n);
    const CubeTable ring = parsed(ring_text(c.m, cubes));
    const std::array<mpz_class, 6> got = counted(ring);
    std::array<std::vector<mpz_class>, 7> walks;  // walks[face][min(flips, m)]
    for (auto& by_flips : walks) by_flips.assign(m + 1, 0);
    walks[start][0] = 1;
    for (int k = 1; k < n; ++k) {
      std::array<std::vector<mpz_class>, 7> next;
      for (auto& by_flips : next) by_flips.assign(m + 1, 0);
      for (int x = 1; x <= 6; ++x) {
        const int y = ring.opposite(k, x);
        for (int j = 0; j <= m; ++j) {
          next[x][j] += walks[x][j];
          next[y][std::min(j + 1, m)] += walks[x][j];
        }
      }
      walks = std::move(next);
    }
    mpz_class want = 0;
    for (int x = 1; x <= 6; ++x) {
      for (int j = 0; j <= m; ++j) {
        if (ring.opposite(n, x) == start ? std::min(j + 1, m) >= m : x == start && j >= m) {
          want += walks[x][j];
        }
      }
    }
    EXPECT_EQ(got[start - 1], want) << "n = " << n << ", m = " << c.m << ", start " << start;
  }
}

}  // namespace
}  // namespace ringwalk
