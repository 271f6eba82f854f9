// The program's report against a brute force that tries every walk.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::random_ring;
using testing::report_in_process;
using testing::ring_text;

TEST(Differential, RandomRingsMatchTheBruteForce) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 400; ++round) {
    int n = 1 + round % 12;
    // Every third ring repeats a few arrangements, so walks revisit cubes
    // that pair alike; the rest are all different.
    int pool = round % 3 == 0 ? 1 + round % 2 : 0;
    auto cubes = random_ring(rng, n, pool);
    int m = std::uniform_int_distribution<int>(-1, n + 2)(rng);
    std::string text = ring_text(m, cubes);
    ASSERT_EQ(report_in_process(text), brute_report(m, cubes)) << text;
  }
}

// Thresholds near the most flips a walk can make leave only a few walks, or
// none, so the search has to abandon nearly everything it starts.
TEST(Differential, ThresholdsNearTheMostFlips) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 12; ++n) {
    for (int m = n - 3; m <= n + 1; ++m) {
      for (int pool : {0, 1, 2}) {
        auto cubes = random_ring(rng, n, pool);
        std::string text = ring_text(m, cubes);
        ASSERT_EQ(report_in_process(text), brute_report(m, cubes)) << text;
      }
    }
  }
}

// Long rings, where the path so far is long when the last cubes are reached,
// against a brute force over the only walks that can make enough flips.
TEST(Differential, LongRingsWithThresholdsNearN) {
  std::mt19937 rng(4);
  for (int n : {10, 17, 30, 47, 50, 64}) {
    for (int m = n - 3; m <= n; ++m) {
      auto cubes = random_ring(rng, n, n % 3);
      std::string text = ring_text(m, cubes);
      ASSERT_EQ(report_in_process(text), testing::brute_report_few_keeps(m, cubes)) << text;
    }
  }
}

TEST(Differential, TheBinaryAgreesToo) {
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    int n = 1 + round;
    auto cubes = random_ring(rng, n, round % 2);
    int m = round % 4 - 1;
    testing::Outcome got = testing::run_ringwalk({.input = ring_text(m, cubes)});
    ASSERT_EQ(got.exit_code, 0) << testing::describe(got);
    EXPECT_EQ(got.out, brute_report(m, cubes));
    EXPECT_EQ(got.err, "");
  }
}

}  // namespace
}  // namespace ringwalk
