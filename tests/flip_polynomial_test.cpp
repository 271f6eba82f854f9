// The flip polynomial and the counts made from it: the product tree against
// a brute force from the rules on short rings, against the plain pass on
// longer ones, and against the passes for --count; the packed polynomials
// it multiplies at the edges of their slots; and the share of the work it
// reports.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "counting.h"
#include "cube_table.h"
#include "flip_polynomial.h"
#include "flip_tree.h"
#include "pacer.h"
#include "packed_poly.h"
#include "poly_matrix.h"
#include "ring_count.h"
#include "ring_reader.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::Cube;

CubeTable parsed(int64_t m, const std::vector<Cube>& cubes) {
  CubeTable ring;
  EXPECT_EQ(parse_ring(testing::ring_text(m, cubes), ring), "");
  return ring;
}

// The closed walks by flips, from the rules: every choice of keep or flip
// at cubes 1..n-1, the face opposite on a cube read from its six numbers
// (x1-x6, x2-x4, x3-x5), the walk closing at cube n by a flip when the face
// opposite its face there is the start, else as it stands on the start.
FlipCounts brute_flips(const std::vector<Cube>& cubes) {
  const auto opposite = [&](size_t cube, int face) {
    const Cube& c = cubes[cube];
    constexpr int kPartner[6] = {5, 3, 4, 1, 2, 0};
    for (int i = 0; i < 6; ++i) {
      if (c[i] == face) return c[kPartner[i]];
    }
    return 0;
  };
  const size_t n = cubes.size();
  FlipCounts counts;
  for (int s = 1; s <= 6; ++s) {
    auto& as_is = counts.as_is[s - 1];
    auto& by_flip = counts.by_flip[s - 1];
    as_is.assign(n + 1, 0);
    by_flip.assign(n + 1, 0);
    for (uint64_t choices = 0; choices < (uint64_t{1} << (n - 1)); ++choices) {
      int face = s;
      size_t flips = 0;
      for (size_t k = 0; k + 1 < n; ++k) {
        if ((choices >> k) & 1) {
          face = opposite(k, face);
          ++flips;
        }
      }
      if (opposite(n - 1, face) == s) {
        by_flip[flips + 1] += 1;
      } else if (face == s) {
        as_is[flips] += 1;
      }
    }
  }
  return counts;
}

// The first difference between two flip polynomials, or "".
std::string difference(const FlipCounts& got, const FlipCounts& want) {
  for (size_t s = 0; s < 6; ++s) {
    for (const bool flip : {false, true}) {
      const auto& g = flip ? got.by_flip[s] : got.as_is[s];
      const auto& w = flip ? want.by_flip[s] : want.as_is[s];
      if (g.size() != w.size()) return "sizes differ";
      for (size_t k = 0; k < w.size(); ++k) {
        if (g[k] != w[k]) {
          return "start " + std::to_string(s + 1) + (flip ? " by a flip" : " as it stands") +
                 ", k = " + std::to_string(k) + ": " + g[k].get_str() + " for " + w[k].get_str();
        }
      }
    }
  }
  return "";
}

FlipCounts by_tree(const CubeTable& ring, const TreeSettings& settings) {
  Pacer pacer(nullptr, nullptr);
  FlipCounts counts;
  EXPECT_EQ(tree_flip_counts(ring, pacer, counts, nullptr, settings), Pace::kGoOn);
  return counts;
}

FlipCounts by_plain_pass(const CubeTable& ring) {
  Pacer pacer(nullptr, nullptr);
  FlipCounts counts;
  EXPECT_EQ(plain_flip_counts(ring, pacer, counts), Pace::kGoOn);
  return counts;
}

// A ring of n cubes: random arrangements from a pool of `pool` (0: each its
// own), or when `pairing` >= 0 every cube pairing its faces so.
std::vector<Cube> ring_of(std::mt19937& rng, int n, int pool, int pairing = -1) {
  if (pairing < 0) return testing::random_ring(rng, n, pool);
  const auto& row = kOpposite[static_cast<size_t>(pairing)];
  // Six numbers that pair as the row does: x1-x6, x2-x4, x3-x5.
  std::vector<int> firsts;
  for (int f = 1; f <= 6; ++f) {
    if (row[static_cast<size_t>(f)] > f) firsts.push_back(f);
  }
  const Cube cube = {firsts[0],
                     firsts[1],
                     firsts[2],
                     row[static_cast<size_t>(firsts[1])],
                     row[static_cast<size_t>(firsts[2])],
                     row[static_cast<size_t>(firsts[0])]};
  return std::vector<Cube>(static_cast<size_t>(n), cube);
}

TEST(FlipPolynomial, TreeAndPlainPassMatchTheRulesOnShortRings) {
  struct Case {
    int n, pool, pairing;
  };
  std::vector<Case> cases;
  for (int p = 0; p < kPairings; ++p) cases.push_back({7 + p % 5, 0, p});  // each pairing alone
  for (int n : {1, 2, 3, 5, 9, 14, 18, 20}) {
    cases.push_back({n, 0, -1});  // every cube its own
    cases.push_back({n, 2, -1});  // two arrangements, mixed
  }
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    const std::vector<Cube> cubes = ring_of(rng, c.n, c.pool, c.pairing);
    const CubeTable ring = parsed(0, cubes);
    const FlipCounts want = brute_flips(cubes);
    const std::string where = "n = " + std::to_string(c.n) + ", pool " + std::to_string(c.pool) +
                              ", pairing " + std::to_string(c.pairing);
    EXPECT_EQ(difference(by_plain_pass(ring), want), "") << where << ", plain pass";
    for (const int leaf : {1, 2, 3, kLeafCubes}) {
      for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(difference(by_tree(ring, {.leaf_cubes = leaf, .threads = threads}), want), "")
            << where << ", leaves of " << leaf << ", " << threads << " threads";
      }
    }
  }
}

// Rings of hundreds to a thousand cubes: the tree and the plain pass agree
// at the edges of a leaf (n - 1 cubes a multiple of it, one past, one
// short), where products grow wide enough to share among threads, and on
// rings of identical cubes, whose numbers are the widest.
TEST(FlipPolynomial, TreeMatchesThePlainPassOnLongRings) {
  struct Case {
    int n, pool, leaf;
    unsigned threads;
  };
  const Case cases[] = {
      {63, 0, 62, 1},  {64, 0, 62, 2},   {125, 0, 62, 1},  {126, 3, 62, 3},
      {187, 0, 62, 2}, {300, 1, 62, 2},  {301, 0, 61, 1},  {520, 0, 62, 4},
      {700, 1, 31, 3}, {1100, 0, 62, 2}, {1100, 0, 62, 1},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    const CubeTable ring = parsed(0, testing::random_ring(rng, c.n, c.pool));
    const FlipCounts plain = by_plain_pass(ring);
    EXPECT_EQ(difference(by_tree(ring, {.leaf_cubes = c.leaf, .threads = c.threads}), plain), "")
        << "n = " << c.n << ", pool " << c.pool << ", leaves of " << c.leaf << ", " << c.threads
        << " threads";
    // And as flip_counts() chooses: the plain pass on short rings, else the tree.
    Pacer pacer(nullptr, nullptr);
    FlipCounts chosen;
    ASSERT_EQ(flip_counts(ring, pacer, chosen), Pace::kGoOn);
    EXPECT_EQ(difference(chosen, plain), "") << "n = " << c.n << ", as chosen";
  }
}

// The walks with at least m flips: the tree's dot products against the
// passes, at m around n/2 and at both ends, on rings of thousands of cubes,
// and --count's own choice.
TEST(FlipPolynomial, TreeCountsMatchThePasses) {
  struct Case {
    int n, pool;
    int64_t m;
    unsigned threads;
  };
  const Case cases[] = {
      {2000, 0, 1000, 2}, {2000, 0, 999, 1}, {2001, 0, 1001, 3}, {3000, 0, 1500, 2},
      {3000, 1, 1500, 2}, {1500, 0, 1, 2},   {1500, 0, 1500, 1}, {1500, 0, 1499, 2},
      {1, 0, 1, 1},       {2, 0, 1, 1},      {64, 0, 40, 2},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const CubeTable ring = parsed(c.m, testing::random_ring(rng, c.n, c.pool));
    Pacer pacer(nullptr, nullptr);
    std::array<mpz_class, 6> tree, passes, chosen;
    ASSERT_EQ(tree_counts(ring, pacer, tree, nullptr, {.threads = c.threads}), Pace::kGoOn);
    ASSERT_EQ(count_by_passes(ring, pacer, passes), Pace::kGoOn);
    ASSERT_EQ(exact_counts(ring, pacer, chosen), Pace::kGoOn);
    for (size_t s = 0; s < 6; ++s) {
      EXPECT_EQ(tree[s], passes[s]) << "n = " << c.n << ", m = " << c.m << ", start " << s + 1;
      EXPECT_EQ(chosen[s], passes[s]) << "chosen, n = " << c.n << ", m = " << c.m;
    }
  }
}

// Keeps this thread, and the processes it starts, to one core while it
// lives: the chooser weighs the cores there are.
struct OneCore {
  cpu_set_t all{};
  OneCore() {
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof all, &all); }
};

// --count takes the tree in the middle of long rings, where it is sooner
// than the passes on one core, and the passes elsewhere: the same numbers
// either way.
TEST(FlipPolynomial, CountTakesTheTreeInTheMiddleOfLongRings) {
#ifndef RINGWALK_LINUX
  GTEST_SKIP() << "without affinity the count is not held to the one core the choices are for";
#endif
  struct Case {
    int n;
    int64_t m;
    bool tree;
  };
  const Case cases[] = {{5000, 2500, true},
                        {5000, 2300, true},
                        {5000, 300, false},
                        {2000, 1000, false},
                        {5000, 4900, false}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const CubeTable ring = parsed(c.m, testing::random_ring(rng, c.n));
    Pacer pacer(nullptr, nullptr);
    std::array<mpz_class, 6> chosen, passes;
    {
      OneCore one;
      EXPECT_EQ(counts_by_flip_tree(ring), c.tree) << "n = " << c.n << ", m = " << c.m;
      if (!c.tree) continue;
      ASSERT_EQ(exact_counts(ring, pacer, chosen), Pace::kGoOn);
    }
    ASSERT_EQ(count_by_passes(ring, pacer, passes), Pace::kGoOn);
    EXPECT_EQ(chosen, passes) << "n = " << c.n << ", m = " << c.m;
  }
}

// The bytes the process has mapped.
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Where the tree does not fit the memory the process may take, it refuses
// before it starts, saying what it needs, and --count takes the passes
// instead, with the same numbers (on one core, where it would take the
// tree with room).
TEST(FlipPolynomial, TreeRefusesWhereItDoesNotFit) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits tried";
#endif
#ifndef RINGWALK_LINUX
  GTEST_SKIP() << "without /proc the room does not leave out what is mapped, and without "
                  "affinity the run is not held to one core";
#endif
  std::mt19937 rng(13);
  const std::vector<Cube> cubes = testing::random_ring(rng, 5000);
  const CubeTable ring = parsed(2500, cubes);
  OneCore one;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = mapped_bytes() + (rlim_t{30} << 20);
    const rlimit space{limit, limit};
    setrlimit(RLIMIT_AS, &space);
    Pacer pacer(nullptr, nullptr);
    FlipCounts flips;
    std::array<mpz_class, 6> counts;
    TooBig flip_too_big, count_too_big;
    if (tree_flip_counts(ring, pacer, flips, &flip_too_big, {.threads = 2}) != Pace::kFailed) {
      _exit(2);
    }
    if (flip_too_big.needed != tree_flip_bytes(ring, 2) || flip_too_big.room > (30u << 20)) {
      _exit(3);
    }
    if (tree_counts(ring, pacer, counts, &count_too_big, {.threads = 2}) != Pace::kFailed ||
        count_too_big.needed != tree_count_bytes(ring, 2)) {
      _exit(4);
    }
    _exit(counts_by_flip_tree(ring) ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // 2: the whole polynomial went ahead; 3: it said other sizes; 4: so did
  // the count; 5: --count would take the tree.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << WEXITSTATUS(status);
  // The whole program: the tree with room, the passes within 60 MiB.
  const std::string text = testing::ring_text(2500, cubes);
  const testing::Outcome roomy = testing::run_ringwalk({.input = text, .args = {"--count"}});
  const testing::Outcome tight =
      testing::run_ringwalk({.input = text, .args = {"--count"}, .in_child = [] {
                               const rlimit space{rlim_t{60} << 20, rlim_t{60} << 20};
                               setrlimit(RLIMIT_AS, &space);
                             }});
  EXPECT_EQ(roomy.exit_code, 0) << roomy.err;
  EXPECT_EQ(tight.exit_code, 0) << tight.err;
  EXPECT_EQ(roomy.out, tight.out);
}

// Coefficients at the edges of a slot survive packing, repacking and
// unpacking: the largest and least digits a slot holds, zeros after negative
// digits (which borrow), and numbers that come out negative.
TEST(PackedPolynomial, DigitsAtTheEdgesOfTheirSlots) {
  const mpz_class half = mpz_class(1) << 127;  // 2^(w-1) for a slot of 2 limbs
  const std::vector<std::vector<mpz_class>> cases = {
      {0},
      {half - 1, -(half - 1), 0, -1, 0, 0, 1},
      {-1, 0, 0, 0},
      {1 - half, 1 - half, 1 - half},
      {half - 1, half - 1, -(half - 1), 5},
      {3, -7, 0, half - 2, -1},
  };
  for (const auto& coefficients : cases) {
    const mpz_class packed2 = packed(coefficients, 2);
    EXPECT_EQ(unpacked(packed2.get_mpz_t(), 2, coefficients.size()), coefficients);
    mpz_class wider, back;
    repack(packed2.get_mpz_t(), 2, coefficients.size(), 5, wider.get_mpz_t());
    EXPECT_EQ(unpacked(wider.get_mpz_t(), 5, coefficients.size()), coefficients);
    repack(wider.get_mpz_t(), 5, coefficients.size(), 2, back.get_mpz_t());
    EXPECT_EQ(back, packed2);
  }
}

// A product whose coefficients reach the bound the slot is sized by: all
// coefficients 2^b - 1 over d + 1 = 64 terms, so that the middle one of the
// product needs exactly the bits the bound gives, and one bit less would
// spill into the next slot. b runs across limb edges.
TEST(PackedPolynomial, ProductsAtTheBoundOfTheirSlot) {
  for (const unsigned b : {28u, 29u, 30u, 60u, 61u, 62u, 92u, 93u, 94u}) {
    PolyMatrix a = identity_matrix(), c = identity_matrix();
    const size_t count = 64;
    std::vector<mpz_class> ones(count, (mpz_class(1) << b) - 1);
    const size_t limbs = slot_limbs(b);
    a.degree = c.degree = static_cast<int32_t>(count - 1);
    a.limbs = c.limbs = limbs;
    for (size_t e = 0; e < kEntries; ++e) {
      a.entries[e] = e == 0 ? packed(ones, limbs) : mpz_class(0);
      c.entries[e] = e == 0 ? packed(ones, limbs) : mpz_class(0);
      a.sizes[e] = digit_sizes(a.entries[e].get_mpz_t(), limbs, count);
      c.sizes[e] = digit_sizes(c.entries[e].get_mpz_t(), limbs, count);
    }
    Team team;
    const PolyMatrix product = times(a, c, team, 1);
    const std::vector<mpz_class> got =
        unpacked(product.entries[0].get_mpz_t(), product.limbs, 2 * count - 1);
    for (size_t k = 0; k < 2 * count - 1; ++k) {
      const mpz_class want = mpz_class(std::min(k + 1, 2 * count - 1 - k)) * ones[0] * ones[0];
      ASSERT_EQ(got[k], want) << "b = " << b << ", k = " << k;
    }
  }
}

// What GMP 6.2 took to multiply two numbers of s limbs each, measured on
// the AMD EPYC the benchmark runs on: (s, seconds).
constexpr std::pair<double, double> kMultiplyTimes[] = {
    {4, 1.76e-08},    {16, 1.86e-07},   {64, 1.83e-06},    {256, 1.59e-05},
    {1024, 1.16e-04}, {4096, 7.66e-04}, {16384, 4.24e-03}, {65536, 2.25e-02},
    {262144, 0.114},  {1048576, 0.522}, {4194304, 2.21},
};

// The time of a multiplication of a and b limbs, from the table (between
// its rows on a log-log line).
double multiply_seconds(size_t a, size_t b) {
  const double s = std::max(4.0, (static_cast<double>(a) + static_cast<double>(b)) / 2);
  size_t i = 1;
  while (i + 1 < std::size(kMultiplyTimes) && kMultiplyTimes[i].first < s) ++i;
  const auto [s0, t0] = kMultiplyTimes[i - 1];
  const auto [s1, t1] = kMultiplyTimes[i];
  return t0 * std::pow(t1 / t0, std::log(s / s0) / std::log(s1 / s0));
}

// The share of the work the status line shows, against a clock that each
// multiplication moves on by what GMP takes for one of its size: once 10%
// shows, the time left it gives is within a factor of 2 of the rest, on
// one thread and on two, until the last twentieth of the time.
TEST(FlipPolynomial, ShareDoneFollowsTheWork) {
  std::mt19937 rng(3);
  for (const int n : {3000, 5000}) {
    const CubeTable ring = parsed(n / 2, testing::random_ring(rng, n));
    for (const unsigned threads : {1u, 2u}) {
      std::mutex mutex;
      std::vector<std::pair<double, double>> seen;  // (clock, share)
      double clock = 0;
      TreeSettings settings{.threads = threads};
      settings.watch = [&](size_t a, size_t b, double share) {
        std::lock_guard lock(mutex);
        clock += multiply_seconds(a, b);
        seen.emplace_back(clock, share);
      };
      Pacer pacer(nullptr, nullptr);
      std::array<mpz_class, 6> counts;
      ASSERT_EQ(tree_counts(ring, pacer, counts, nullptr, settings), Pace::kGoOn);
      ASSERT_FALSE(seen.empty());
      EXPECT_GT(seen.back().second, 0.9) << "n = " << n << ": the share shown at the end";
      for (const auto& [at, share] : seen) {
        if (share < 0.1) continue;
        const double estimate = at * (1 - share) / share, left = clock - at;
        // In the last twentieth the seconds left are too few to judge by factors.
        if (left < 0.05 * clock) continue;
        EXPECT_LT(estimate, 2 * left) << "n = " << n << ", share " << share;
        EXPECT_GT(estimate, left / 2) << "n = " << n << ", share " << share;
      }
    }
  }
}

}  // namespace
}  // namespace ringwalk
