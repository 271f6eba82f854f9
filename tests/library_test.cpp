// The library's public interface against a brute force written from the
// rules (test_util's report), and its errors against what the command says
// of the same input.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "ringwalk/ringwalk.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::Cube;
using testing::random_ring;
using testing::ring_text;

Ring ring_of(const std::string& text) {
  Ring ring;
  const Error error = Ring::parse(text, ring);
  EXPECT_FALSE(error) << error.message;
  return ring;
}

// Every block the library hands over, joined.
struct Joined {
  std::string text;
  size_t blocks = 0;
  LineBlocks sink() {
    return [this](std::string_view block) {
      text += block;
      ++blocks;
      return true;
    };
  }
};

std::string all_lines(const Ring& ring, uint64_t first = 1, uint64_t last = kToTheEnd) {
  Joined joined;
  const Error error = lines(ring, first, last, joined.sink());
  EXPECT_FALSE(error) << error.message;
  return joined.text;
}

// The number lines of a report (the six counts, then the total): the lines
// of digits only, where path lines start with a letter.
std::vector<std::string> number_lines(const std::string& report) {
  std::vector<std::string> numbers;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      numbers.push_back(line);
    }
  }
  return numbers;
}

std::vector<std::string> shown(const Counts& counts) {
  std::vector<std::string> numbers;
  for (const mpz_class& face : counts.faces) numbers.push_back(face.get_str());
  numbers.push_back(counts.total.get_str());
  return numbers;
}

// Random rings of up to ten cubes, every threshold from below 0 to past n.
TEST(Library, EqualsTheBruteForceOnRandomRings) {
  std::mt19937 rng(20261231);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + trial % 10;
    const std::vector<Cube> cubes = random_ring(rng, n, trial % 3 == 0 ? 2 : 0);
    const int64_t m = static_cast<int64_t>(rng() % static_cast<unsigned>(n + 3)) - 1;
    const std::string text = ring_text(m, cubes);
    const std::string report = testing::brute_report(m, cubes);
    const uint64_t report_lines = testing::line_count(report);
    SCOPED_TRACE(text);

    const Ring ring = ring_of(text);
    EXPECT_EQ(ring.n(), n);
    EXPECT_EQ(ring.m(), m);
    EXPECT_EQ(all_lines(ring), report);

    Counts counts;
    ASSERT_FALSE(count(ring, counts));
    EXPECT_EQ(shown(counts), number_lines(report));

    // A range that starts, ends or runs past the end anywhere.
    const uint64_t first = 1 + rng() % (report_lines + 2);
    const uint64_t last = first + rng() % (report_lines + 2);
    EXPECT_EQ(all_lines(ring, first, last), testing::line_slice(report, first, last))
        << first << "-" << last;

    for (const uint64_t parts : {uint64_t{1}, uint64_t{3}, uint64_t{8}}) {
      std::string joined;
      for (uint64_t k = 1; k <= parts; ++k) {
        Joined part_text;
        ASSERT_FALSE(part(ring, k, parts, part_text.sink()));
        joined += part_text.text;
      }
      EXPECT_EQ(joined, report) << parts << " parts";
    }

    for (const uint64_t position : {uint64_t{1}, report_lines, report_lines + 1, first}) {
      std::optional<std::string> got;
      ASSERT_FALSE(line(ring, position, got));
      if (position > report_lines) {
        EXPECT_FALSE(got) << position;
      } else {
        EXPECT_EQ(got.value_or("none") + "\n", testing::line_slice(report, position, position));
      }
    }

    Size size;
    ASSERT_FALSE(report_size(ring, size));
    EXPECT_EQ(size.lines, report_lines);
    EXPECT_EQ(size.bytes, report.size());
    ASSERT_FALSE(lines_size(ring, first, last, size));
    EXPECT_EQ(size.bytes, testing::line_slice(report, first, last).size());

    std::vector<std::array<int32_t, 6>> list;
    for (const Cube& cube : cubes)
      list.push_back({cube[0], cube[1], cube[2], cube[3], cube[4], cube[5]});
    Ring from_list;
    ASSERT_FALSE(Ring::from_cubes(static_cast<int32_t>(m), list, from_list));
    EXPECT_EQ(all_lines(from_list), report);
  }
}

// Each row k is the walks with at least k flips less those with at least
// k + 1, from the brute force at both thresholds.
TEST(Library, RowsByFlipsAreTheDifferencesOfTheCounts) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 9; ++n) {
    const std::vector<Cube> cubes = random_ring(rng, n);
    for (const int64_t m : {int64_t{-2}, int64_t{0}, int64_t{n / 2}, int64_t{n}, int64_t{n + 1}}) {
      SCOPED_TRACE(ring_text(m, cubes));
      std::vector<FlipRow> rows;
      ASSERT_FALSE(by_flips(ring_of(ring_text(m, cubes)), rows));
      const int64_t from = m < 0 ? 0 : m;
      ASSERT_EQ(rows.size(), static_cast<size_t>(from > n ? 0 : n - from + 1));
      for (const FlipRow& row : rows) {
        const auto at_least = number_lines(testing::brute_report(row.flips, cubes));
        const auto more = number_lines(testing::brute_report(row.flips + 1, cubes));
        for (size_t s = 0; s < 7; ++s) {
          const mpz_class expected = mpz_class(at_least[s]) - mpz_class(more[s]);
          EXPECT_EQ(s < 6 ? row.faces[s] : row.total, expected) << "k " << row.flips << " s " << s;
        }
      }
    }
  }
}

// A refused ring says what the command says of the same input, less
// "ringwalk: "; a file that cannot be opened is an I/O error.
TEST(Library, RefusesAsTheCommandDoes) {
  const std::string inputs[] = {
      "",      "2 1\n1 2 3 4 5 6\n",           "2 1\n1 2 3 4 5 6\n1 1 3 4 5 6\n", "0 0\n",
      "x 1\n", "1 99999999999\n1 2 3 4 5 6\n",
  };
  for (const std::string& input : inputs) {
    const testing::Outcome command = testing::run_ringwalk({.input = input});
    ASSERT_EQ(command.exit_code, 1) << input;
    Ring ring;
    const Error error = Ring::parse(input, ring);
    EXPECT_EQ(error.kind, ErrorKind::kRefused) << input;
    EXPECT_EQ("ringwalk: " + error.message + "\n", command.err) << input;
    Counts counts;
    EXPECT_EQ(count(ring, counts).kind, ErrorKind::kRefused) << "a ring never read";
  }
  const std::string missing = "/nonexistent/ring.txt";
  const testing::Outcome command = testing::run_ringwalk({.args = {missing}});
  Ring ring;
  const Error error = Ring::read_file(missing, ring);
  EXPECT_EQ(error.kind, ErrorKind::kIo);
  EXPECT_EQ(error.errno_value, ENOENT);
  EXPECT_EQ("ringwalk: " + error.message + "\n", command.err);
}

// Ranges and parts the report cannot have are refused, not given.
TEST(Library, RefusesRangesAndPartsWithoutLines) {
  const Ring ring = ring_of(ring_text(1, {testing::kPlainCube, testing::kPlainCube}));
  Joined joined;
  EXPECT_EQ(lines(ring, 0, 5, joined.sink()).kind, ErrorKind::kRefused);
  EXPECT_EQ(lines(ring, 5, 4, joined.sink()).kind, ErrorKind::kRefused);
  EXPECT_EQ(part(ring, 0, 3, joined.sink()).kind, ErrorKind::kRefused);
  EXPECT_EQ(part(ring, 4, 3, joined.sink()).kind, ErrorKind::kRefused);
  std::optional<std::string> text;
  EXPECT_EQ(line(ring, 0, text).kind, ErrorKind::kRefused);
  EXPECT_EQ(joined.blocks, 0u);
}

// A long count, and a long listing, stop once the caller's check says so;
// a receiver that takes no more is given no more.
TEST(Library, StopsWhenAskedTo) {
  // Thirty thousand cubes at m = n/2: a count of minutes.
  std::mt19937 rng(3);
  const Ring ring = ring_of(ring_text(15000, random_ring(rng, 30000)));
  std::atomic<int> asked{0};
  const StopCheck stop_at_once = [&] { return ++asked >= 1; };
  Counts counts;
  EXPECT_EQ(count(ring, counts, stop_at_once).kind, ErrorKind::kStopped);
  EXPECT_GE(asked.load(), 1);

  // Some seventy megabytes of lines: many blocks.
  const Ring listing = ring_of(ring_text(0, random_ring(rng, 20)));
  asked = 0;
  Joined joined;
  EXPECT_EQ(lines(listing, 1, kToTheEnd, joined.sink(), stop_at_once).kind, ErrorKind::kStopped);
  EXPECT_GE(asked.load(), 1);

  size_t given = 0;
  const LineBlocks take_one = [&](std::string_view) { return ++given < 1; };
  EXPECT_EQ(lines(listing, 1, kToTheEnd, take_one).kind, ErrorKind::kStopped);
  EXPECT_EQ(given, 1u);
}

}  // namespace
}  // namespace ringwalk
