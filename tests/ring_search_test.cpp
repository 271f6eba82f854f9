// The enumerator and the report it writes, against the design's examples and
// against a brute force that tries every walk.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"
#include "ring_reader.h"
#include "ring_search.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::kPlainCube;
using testing::random_ring;
using testing::report_in_process;
using testing::ring_text;

// Lines given one per element, joined with newlines.
std::string lines(const std::vector<std::string>& each) {
  std::string out;
  for (const std::string& line : each) out += line + "\n";
  return out;
}

TEST(Report, SmallRingsOfPlainCubes) {
  struct Case {
    int cubes;
    int m;
    std::vector<std::string> report;
  } cases[] = {
      {1, 0, {"A1", "1", "A2", "1", "A3", "1", "A4", "1", "A5", "1", "A6", "1", "6"}},
      {1, 1, {"0", "0", "0", "0", "0", "0", "0"}},
      {2,
       0,
       {"A1", "A16", "2", "A2", "A24", "2", "A3", "A35", "2", "A4", "A42", "2", "A5", "A53", "2",
        "A6", "A61", "2", "12"}},
      {2, 1, {"A16", "1", "A24", "1", "A35", "1", "A42", "1", "A53", "1", "A61", "1", "6"}},
      {2, 2, {"A16", "1", "A24", "1", "A35", "1", "A42", "1", "A53", "1", "A61", "1", "6"}},
      {2, 3, {"0", "0", "0", "0", "0", "0", "0"}},
      {3, 0, {"A1",  "A16",  "A16",  "A161", "4",   "A2",  "A24",  "A24",  "A242", "4",  "A3",
              "A35", "A35",  "A353", "4",    "A4",  "A42", "A42",  "A424", "4",    "A5", "A53",
              "A53", "A535", "4",    "A6",   "A61", "A61", "A616", "4",    "24"}},
      {3, 1, {"A16",  "A16",  "A161", "3",   "A24",  "A24",  "A242", "3",   "A35",
              "A35",  "A353", "3",    "A42", "A42",  "A424", "3",    "A53", "A53",
              "A535", "3",    "A61",  "A61", "A616", "3",    "18"}},
      {3, 2, {"A16",  "A16",  "A161", "3",   "A24",  "A24",  "A242", "3",   "A35",
              "A35",  "A353", "3",    "A42", "A42",  "A424", "3",    "A53", "A53",
              "A535", "3",    "A61",  "A61", "A616", "3",    "18"}},
      {3, 3, {"0", "0", "0", "0", "0", "0", "0"}},
  };
  for (const Case& c : cases) {
    std::vector<testing::Cube> ring(static_cast<size_t>(c.cubes), kPlainCube);
    EXPECT_EQ(report_in_process(ring_text(c.m, ring)), lines(c.report))
        << c.cubes << " cubes, m = " << c.m;
  }
}

TEST(Report, ThresholdsFarOutOfRange) {
  std::vector<testing::Cube> ring(3, kPlainCube);
  EXPECT_EQ(report_in_process(ring_text(INT32_MIN, ring)), report_in_process(ring_text(0, ring)));
  EXPECT_EQ(report_in_process(ring_text(INT32_MAX, ring)),
            lines({"0", "0", "0", "0", "0", "0", "0"}));
}

// f also completes a walk already under way: here the walk that flipped to 6
// at cube 1 of three plain cubes, needing two flips in all.
TEST(Enumerator, CompletesAPartialWalk) {
  CubeTable ring;
  ASSERT_EQ(parse_ring(ring_text(2, {kPlainCube, kPlainCube, kPlainCube}), ring), "");
  std::string captured;
  OutputSink out(&captured);
  Pacer pacer(&out, nullptr);
  EXPECT_EQ(f(ring, out, pacer, 1, 6, 2, 1, "A16").lines, 2u);
  out.finish();
  EXPECT_EQ(captured, "A16\nA161\n");

  captured.clear();
  EXPECT_EQ(f(ring, out, pacer, 1, 1, 3, 0, "A1").lines, 0u);  // too few flips left to reach 2
  EXPECT_EQ(f(ring, out, pacer, 1, 1, 3, 2, "A1xy").lines, 1u);
  out.finish();
  EXPECT_EQ(captured, "A1xy\n");
}

TEST(Enumerator, RandomRingsMatchTheBruteForce) {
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
TEST(Enumerator, ThresholdsNearTheMostFlips) {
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

// Long rings with m near n, where a line is a long path so far and a short
// tail: every ring size from 2 to 65 cubes, so that the path before the tail
// takes every length from 2 characters to past the largest fixed-size copy
// the writer makes, against a brute force over the only walks that can make
// enough flips.
TEST(Enumerator, EveryPrefixLengthOfLongLines) {
  std::mt19937 rng(4);
  for (int n = 2; n <= 65; ++n) {
    for (int m = n - 2; m <= n; ++m) {
      auto cubes = random_ring(rng, n, n % 3);
      std::string text = ring_text(m, cubes);
      ASSERT_EQ(report_in_process(text), testing::brute_report_few_keeps(m, cubes)) << text;
    }
  }
}

}  // namespace
}  // namespace ringwalk
