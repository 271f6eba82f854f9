// Listing by runs of flips, against the brute force: every start face, every
// line to start from, rings short and long, few keeps allowed or none.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cube_table.h"
#include "flip_runs.h"
#include "line_index.h"
#include "output_sink.h"
#include "pacer.h"
#include "ring_reader.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::random_ring;
using testing::ring_text;

// The path lines of each start face in a report.
std::array<std::vector<std::string>, kFaces> lines_by_face(const std::string& report) {
  std::array<std::vector<std::string>, kFaces> faces;
  size_t at = 0;
  for (size_t start = 0; start < faces.size(); ++start) {
    for (;;) {
      const size_t end = report.find('\n', at);
      std::string line = report.substr(at, end - at);
      at = end + 1;
      if (!line.starts_with('A')) break;  // the face's count line
      faces[start].push_back(line);
    }
  }
  return faces;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

// What a lister writes for start face `start` from line `skip` on, at most
// `limit` lines.
std::string listed(RunLister& lister, const CubeTable& ring, int32_t start, uint64_t skip,
                   uint64_t limit) {
  std::string captured;
  OutputSink out(&captured);
  Pacer pacer(&out, nullptr);
  CompletionCounts counts;
  if (skip > 0) {
    EXPECT_EQ(counts.build(ring, start, pacer), Pace::kGoOn);
  }
  const Listed got = lister.list(skip > 0 ? &counts : nullptr, out, pacer, start, skip, limit);
  EXPECT_EQ(got.pace, Pace::kGoOn);
  out.finish();
  EXPECT_EQ(got.lines, static_cast<uint64_t>(std::count(captured.begin(), captured.end(), '\n')));
  return captured;
}

// Every ring of 1 to 12 cubes and every number of keeps allowed, whole
// faces and from every line, with one lister for all faces taken in an
// order of their own (so that what one face leaves behind meets another).
TEST(FlipRuns, ShortRingsFromEveryLine) {
  std::mt19937 rng(1220);
  const int32_t order[] = {3, 1, 1, 6, 2, 5, 4, 3};
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + round % 12;
    const auto cubes = random_ring(rng, n, round % 3 == 0 ? 1 + round % 2 : 0);
    // m from n down to below 0, where it acts as 0: every slack 0..n.
    const int m = n - round / 12 % (n + 2);
    CubeTable ring;
    ASSERT_EQ(parse_ring(ring_text(m, cubes), ring), "");
    const auto want = lines_by_face(testing::brute_report(m, cubes));
    RunLister lister(ring);
    for (int32_t start : order) {
      const std::vector<std::string>& lines = want[static_cast<size_t>(start - 1)];
      const std::string where = ring_text(m, cubes) + "start " + std::to_string(start);
      ASSERT_EQ(listed(lister, ring, start, 0, UINT64_MAX), joined(lines, 0, lines.size()))
          << where;
      if (lines.size() > 200) continue;
      for (size_t skip = 1; skip <= lines.size(); ++skip) {
        ASSERT_EQ(listed(lister, ring, start, skip, 2), joined(lines, skip, skip + 2))
            << where << ", from line " << skip;
      }
    }
  }
}

// Longer rings with one to three keeps allowed, against the brute force
// over the walks with that few keeps, so that stretches take many lengths and
// the scan for keeps runs over whole words and parts of them.
TEST(FlipRuns, LongRingsWithFewKeeps) {
  std::mt19937 rng(65);
  for (int n : {13, 16, 17, 24, 31, 40, 47, 56, 64, 65}) {
    for (int m = n - 3; m <= n; ++m) {
      const auto cubes = random_ring(rng, n, n % 3);
      CubeTable ring;
      ASSERT_EQ(parse_ring(ring_text(m, cubes), ring), "");
      const auto want = lines_by_face(testing::brute_report_few_keeps(m, cubes));
      RunLister lister(ring);
      for (int32_t start = 1; start <= kFaces; ++start) {
        const std::vector<std::string>& lines = want[static_cast<size_t>(start - 1)];
        ASSERT_EQ(listed(lister, ring, start, 0, UINT64_MAX), joined(lines, 0, lines.size()))
            << ring_text(m, cubes) << "start " << start;
        const size_t skip = lines.size() / 3 + 1;
        ASSERT_EQ(listed(lister, ring, start, skip, 5), joined(lines, skip, skip + 5))
            << ring_text(m, cubes) << "start " << start << ", from line " << skip;
      }
    }
  }
}

// The path lines of start face `start` straight from the rules, trying only
// the walks with at most n - m keeps among cubes 1..n-1, the only ones that
// can make m flips: keep before flip at each cube, the closing at cube n by
// a flip if it lands on the start face, else as it stands if it is on it.
std::vector<std::string> few_keeps_lines(int m, const std::vector<testing::Cube>& cubes,
                                         int start) {
  const int n = static_cast<int>(cubes.size());
  const auto opposite = [&](int k, int face) {
    const testing::Cube& c = cubes[static_cast<size_t>(k - 1)];
    const int i = static_cast<int>(std::find(c.begin(), c.end(), face) - c.begin());
    constexpr int kPartner[] = {5, 3, 4, 1, 2, 0};
    return c[static_cast<size_t>(kPartner[i])];
  };
  std::vector<std::string> lines;
  std::string path = "A" + std::to_string(start);
  const auto walk = [&](auto&& self, int k, int face, int flips, int keeps_left) -> void {
    if (keeps_left == 0) {  // flips only from here: no need to go deeper to see it
      const size_t size = path.size();
      for (; k < n; ++k, ++flips) {
        face = opposite(k, face);
        path += static_cast<char>('0' + face);
      }
      if (opposite(n, face) == start ? flips + 1 >= m : face == start && flips >= m) {
        lines.push_back(path);
      }
      path.resize(size);
      return;
    }
    if (k == n) {
      if (opposite(n, face) == start ? flips + 1 >= m : face == start && flips >= m) {
        lines.push_back(path);
      }
      return;
    }
    if (keeps_left > 0) self(self, k + 1, face, flips, keeps_left - 1);
    const int y = opposite(k, face);
    path += static_cast<char>('0' + y);
    self(self, k + 1, y, flips + 1, keeps_left);
    path.pop_back();
  };
  walk(walk, 1, start, 0, n - m);
  return lines;
}

// Rings of hundreds of cubes with one or two keeps allowed: long stretches
// between keeps, so that the scan for the next keep runs over many words
// and stops at every place in a word.
TEST(FlipRuns, RingsOfHundredsOfCubes) {
  std::mt19937 rng(600);
  for (const auto& [n, most_keeps] : {std::pair{100, 2}, std::pair{301, 1}, std::pair{600, 1}}) {
    for (int m = n - most_keeps; m < n; ++m) {
      for (int pool : {0, 1, 2}) {
        const auto cubes = random_ring(rng, n, pool);
        CubeTable ring;
        ASSERT_EQ(parse_ring(ring_text(m, cubes), ring), "");
        RunLister lister(ring);
        for (int32_t start = 1; start <= kFaces; ++start) {
          const std::vector<std::string> lines = few_keeps_lines(m, cubes, start);
          const std::string where = std::to_string(n) + " cubes, m = " + std::to_string(m) +
                                    ", pool " + std::to_string(pool) + ", start " +
                                    std::to_string(start);
          ASSERT_EQ(listed(lister, ring, start, 0, UINT64_MAX), joined(lines, 0, lines.size()))
              << where;
          const size_t skip = lines.size() / 2 + 1;
          ASSERT_EQ(listed(lister, ring, start, skip, 3), joined(lines, skip, skip + 3))
              << where << ", from line " << skip;
        }
      }
    }
  }
}

// A long random ring with m = n: each face's one line is the walk that
// flips at every cube, if it closes by a flip at cube n. The ring is long
// enough that the runs are made in several stretches between ticks.
TEST(FlipRuns, ALongRingWithNoKeepAllowed) {
  std::mt19937 rng(200001);
  const int n = 200001;
  const auto cubes = random_ring(rng, n);
  std::string want;
  uint64_t total = 0;
  for (int start = 1; start <= kFaces; ++start) {
    const std::vector<std::string> lines = few_keeps_lines(n, cubes, start);
    want += joined(lines, 0, lines.size()) + std::to_string(lines.size()) + "\n";
    total += lines.size();
  }
  want += std::to_string(total) + "\n";
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(testing::report_in_process(ring_text(n, cubes)) == want);
}

}  // namespace
}  // namespace ringwalk
