/*
 * Pins the listing report for rings of plain cubes as exact text: for each start face its closed
 * walks with at least m flips and their count, then the total of the six counts. The report tests
 * send ring text through the whole program in process. The last test parses a ring itself and
 * calls f in the middle of a walk, with a sink that writes into a string.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cube_table.h"
#include "output_sink.h"
#include "ring_search.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::kPlainCube;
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
    // A walk's line leaves out the flip that closes it: A16 on two cubes has two flips, so it
    // stays at m = 2, while A1 has none and goes at m = 1. Three cubes list A16 twice, for a flip
    // at cube 1 or at cube 2, each closed by a flip at cube 3.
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
  // No walk has fewer than zero flips, so a negative threshold drops nothing.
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
  // At cube 2 the walk keeps 6 and flips at cube 3 (A16), or flips back to 1 and keeps it (A161).
  EXPECT_EQ(f(ring, out, 1, 6, 2, 1, "A16"), 2u);
  out.finish();
  EXPECT_EQ(captured, "A16\nA161\n");

  captured.clear();
  EXPECT_EQ(f(ring, out, 1, 1, 3, 0, "A1"), 0u);  // too few flips left to reach 2
  // The two flips passed in already meet m, and the path text is written as given.
  EXPECT_EQ(f(ring, out, 1, 1, 3, 2, "A1xy"), 1u);
  out.finish();
  EXPECT_EQ(captured, "A1xy\n");
}

}  // namespace
}  // namespace ringwalk
