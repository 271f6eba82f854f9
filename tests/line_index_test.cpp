// Report lines by number: ranges and balanced parts against slices of the
// brute-force report, and positions deep in reports far too long to list.
#include <gmpxx.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cube_table.h"
#include "line_index.h"
#include "pacer.h"
#include "report.h"
#include "ring_reader.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::line_count;
using testing::line_slice;
using testing::random_ring;
using testing::report_in_process;
using testing::ring_text;

constexpr uint64_t kEnd = LineRange{}.last;

std::optional<uint64_t> lines_of(const std::string& text) {
  CubeTable ring;
  EXPECT_EQ(parse_ring(text, ring), "");
  Pacer pacer(nullptr, nullptr);
  Reported outcome;
  std::optional<uint64_t> lines = report_lines(ring, pacer, outcome);
  EXPECT_EQ(outcome.pace, Pace::kGoOn);
  return lines;
}

// Ranges and parts of the report `full` of the ring `text`: the first line,
// the last, each face's count line and the lines around it, the total,
// ranges across faces, empty ones (inside a face too), past the end, random
// ones; then parts, up to a part a line and more parts than lines.
void expect_slices(const std::string& text, const std::string& full, std::mt19937& rng) {
  const uint64_t T = line_count(full);
  ASSERT_EQ(lines_of(text), T) << text;
  std::vector<LineRange> ranges = {{1, 1},        {T, T},         {1, T}, {2, kEnd},
                                   {T + 1, kEnd}, {T + 5, T + 9}, {3, 2}, {T, kEnd}};
  uint64_t line = 0;
  for (size_t at = 0; at < full.size(); at = full.find('\n', at) + 1) {
    ++line;
    if (full[at] == 'A') continue;
    ranges.push_back({line, line});
    ranges.push_back({line > 1 ? line - 1 : 1, line + 1});
    ranges.push_back({line + 1, kEnd});
    if (line > 2) ranges.push_back({line - 1, line - 2});
  }
  for (int r = 0; r < 6; ++r) {
    uint64_t a = std::uniform_int_distribution<uint64_t>(1, T + 2)(rng);
    uint64_t b = std::uniform_int_distribution<uint64_t>(a - 1, T + 2)(rng);
    ranges.push_back({a, b});
  }
  for (const LineRange& range : ranges) {
    ASSERT_EQ(report_in_process(text, range), line_slice(full, range.first, range.last))
        << text << "lines " << range.first << "-" << range.last;
  }

  std::vector<uint64_t> part_counts = {1, 2, 3, 7};
  if (T <= 1000) part_counts.insert(part_counts.end(), {T, T + 3});
  for (uint64_t parts : part_counts) {
    std::string joined;
    uint64_t smallest = kEnd, largest = 0;
    for (uint64_t k = 1; k <= parts; ++k) {
      const LineRange range = part_of(T, k, parts);
      const std::string part = report_in_process(text, range);
      ASSERT_FALSE(part.starts_with("refused: "))
          << text << "part " << k << "/" << parts << ": " << part;
      joined += part;
      smallest = std::min(smallest, line_count(part));
      largest = std::max(largest, line_count(part));
    }
    ASSERT_EQ(joined, full) << text << parts << " parts";
    EXPECT_LE(largest - smallest, 1u) << text << parts << " parts";
  }
}

TEST(LineIndex, RangesAndPartsAreSlicesOfTheReport) {
  std::mt19937 rng(8);
  for (int round = 0; round < 150; ++round) {
    const int n = 1 + round % 11;
    auto cubes = random_ring(rng, n, round % 3 == 0 ? 1 + round % 2 : 0);
    const int m = std::uniform_int_distribution<int>(-1, n + 2)(rng);
    ASSERT_NO_FATAL_FAILURE(expect_slices(ring_text(m, cubes), brute_report(m, cubes), rng));
  }
}

// The status line's share of a range that is path lines: every range of a
// small report, open-ended ones among them, against the lines of the brute
// force's report that start with "A".
// In a ring long enough that the faces before a range are counted side by
// side, ahead of the walk through them: a line a face (m = n, 20,000
// cubes), each line alone and ranges from and to count lines, across faces
// and past the end.
TEST(LineIndex, RangesPastFacesCountedAhead) {
  constexpr int n = 20000;
  const std::string text = testing::all_flip_ring(n);
  const std::string full = testing::all_flip_report(n);
  ASSERT_EQ(testing::line_count(full), 13u);
  std::vector<LineRange> ranges;
  for (uint64_t k = 1; k <= 14; ++k) ranges.push_back({k, k});
  for (const LineRange range : {LineRange{2, 3}, LineRange{4, 11}, LineRange{12, 13},
                                LineRange{6, 5}, LineRange{12, 11}, LineRange{10, 20}}) {
    ranges.push_back(range);
  }
  for (const LineRange& range : ranges) {
    EXPECT_EQ(report_in_process(text, range), line_slice(full, range.first, range.last))
        << range.first << "-" << range.last;
  }
}

TEST(LineIndex, PathLinesWithinARange) {
  std::mt19937 rng(23);
  const std::vector<testing::Cube> cubes = random_ring(rng, 6);
  const std::string full = brute_report(2, cubes);
  std::array<double, kFaces> counts{};
  std::vector<bool> is_path;
  size_t face = 0;
  for (size_t at = 0; at < full.size(); at = full.find('\n', at) + 1) {
    is_path.push_back(full[at] == 'A');
    if (full[at] == 'A') {
      counts[face] += 1;
    } else {
      ++face;
    }
  }
  const uint64_t T = is_path.size();
  for (uint64_t first = 1; first <= T + 2; ++first) {
    for (uint64_t last : {first - 1, first, first + 3, T, T + 5, LineRange{}.last}) {
      if (last + 1 < first) continue;
      double want = 0;
      for (uint64_t line = first; line <= std::min(last, T); ++line) want += is_path[line - 1];
      EXPECT_EQ(path_lines_within(counts, {first, last}), want) << first << "-" << last;
    }
  }
}

TEST(LineIndex, PartsOfTheLargestReports) {
  // Bounds are computed without overflow near 2^64.
  const LineRange last = part_of(kEnd, 3, 3);
  EXPECT_EQ(last.last, kEnd);
  EXPECT_EQ(part_of(kEnd, 1, 3).last + 1, part_of(kEnd, 2, 3).first);
  EXPECT_EQ(part_of(10, 1, 20).first, 1u);  // more parts than lines: some are empty
  EXPECT_EQ(part_of(10, 1, 20).last, 0u);
}

// A test-side oracle for long rings: the number of counting completions of
// every partial walk, by cube, face and flips so far, in exact integers, and
// the report line at any position found by walking down those counts. It
// follows the rules directly: no saturation, no windows.
class Oracle {
 public:
  Oracle(int64_t m, const std::vector<testing::Cube>& cubes) : m_(m), n_(cubes.size()) {
    for (const testing::Cube& x : cubes) {
      std::array<int, 7> o{};
      o[x[0]] = x[5], o[x[5]] = x[0], o[x[1]] = x[3], o[x[3]] = x[1], o[x[2]] = x[4],
      o[x[4]] = x[2];
      opposite_.push_back(o);
    }
  }

  // Counting completions from cube k (0-based), face x, `flips` so far.
  mpz_class count(int start, size_t k, int x, int64_t flips) {
    if (k + 1 == n_) {
      if (opposite_[k][x] == start) return flips + 1 >= m_ ? 1 : 0;
      return x == start && flips >= m_ ? 1 : 0;
    }
    auto key = std::make_tuple(start, k, x, flips);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    mpz_class c = count(start, k + 1, x, flips) + count(start, k + 1, opposite_[k][x], flips + 1);
    memo_[key] = c;
    return c;
  }

  // Line `line` (from 1) of the report, without its newline.
  std::string line(mpz_class line) {
    mpz_class total = 0;
    for (int s = 1; s <= 6; ++s) {
      const mpz_class c = count(s, 0, s, 0);
      total += c;
      if (line <= c) return path(s, line - 1);
      if (line == c + 1) return c.get_str();
      line -= c + 1;
    }
    return line == 1 ? total.get_str() : "";
  }

 private:
  std::string path(int s, mpz_class rank) {
    std::string text = "A" + std::to_string(s);
    int x = s;
    int64_t flips = 0;
    for (size_t k = 0; k + 1 < n_; ++k) {
      const mpz_class keep = count(s, k + 1, x, flips);
      if (rank < keep) continue;
      rank -= keep;
      x = opposite_[k][x];
      ++flips;
      text += std::to_string(x);
    }
    return text;
  }

  int64_t m_;
  size_t n_;
  std::vector<std::array<int, 7>> opposite_;
  std::map<std::tuple<int, size_t, int, int64_t>, mpz_class> memo_;
};

// Positions across reports of about 10^15 lines, and of 100 cubes, far past
// 2^64 lines, where the counts the index keeps have to saturate: each
// checked against the oracle.
TEST(LineIndex, DeepPositionsMatchAnOracle) {
  std::mt19937 ring_rng(50);
  std::mt19937_64 rng(50);
  struct Case {
    int n, m, pool;
  } cases[] = {{50, 0, 0}, {50, 7, 0}, {50, 25, 3}, {50, 40, 0}, {100, 0, 0}, {100, 60, 2}};
  for (const Case& c : cases) {
    auto cubes = random_ring(ring_rng, c.n, c.pool);
    const std::string text = ring_text(c.m, cubes);
    Oracle oracle(c.m, cubes);
    const std::optional<uint64_t> T = lines_of(text);
    ASSERT_EQ(T.has_value(), c.n == 50);  // 100 cubes report more than 2^64 lines
    const uint64_t end = T.value_or(kEnd - 4);
    for (int probe = 0; probe < 12; ++probe) {
      const uint64_t first =
          probe == 0 ? end - 3 : std::uniform_int_distribution<uint64_t>(1, end)(rng);
      const uint64_t last = first + 3;
      std::string want;
      for (uint64_t line = first; line <= std::min(last, end); ++line) {
        want += oracle.line(mpz_class(std::to_string(line))) + "\n";
      }
      ASSERT_EQ(report_in_process(text, {first, last}), want)
          << c.n << " cubes, m = " << c.m << ", lines " << first << "-" << last;
    }
  }
}

// Positions straddling 2^64 on 100-cube rings, where the index's counts
// saturate part of the way down the ring and the rows kept for each cube
// must reach the first saturated one: random rings, thresholds from none to
// most, each probed at the last lines below 2^64 and across the top half.
TEST(LineIndex, PositionsStraddling2To64) {
  std::mt19937 ring_rng(64);
  std::mt19937_64 rng(64);
  for (int m : {0, 20, 40, 50, 55, 60, 63, 66, 70}) {
    for (int pool : {0, 2}) {
      const auto cubes = random_ring(ring_rng, 100, pool);
      const std::string text = ring_text(m, cubes);
      Oracle oracle(m, cubes);
      std::vector<uint64_t> probes = {kEnd - 3};
      for (int i = 0; i < 4; ++i) {
        probes.push_back(std::uniform_int_distribution<uint64_t>(kEnd / 2, kEnd - 3)(rng));
      }
      for (uint64_t first : probes) {
        std::string want;
        for (uint64_t i = 0; i < 4; ++i) {
          want += oracle.line(mpz_class(std::to_string(first + i))) + "\n";
        }
        ASSERT_EQ(report_in_process(text, {first, first + 3}), want)
            << "m = " << m << ", pool " << pool << ", lines " << first << "-" << first + 3;
      }
    }
  }
}

// The same slices of rings listed by runs of flips (long lines, two keeps
// or fewer allowed), against the oracle's report.
TEST(LineIndex, RangesAndPartsOfRingsListedByRuns) {
  std::mt19937 rng(98);
  for (int m : {98, 99, 100}) {
    const auto cubes = random_ring(rng, 100);
    const std::string text = ring_text(m, cubes);
    const std::optional<uint64_t> T = lines_of(text);
    ASSERT_TRUE(T.has_value());
    Oracle oracle(m, cubes);
    std::string full;
    for (uint64_t line = 1; line <= *T; ++line) {
      full += oracle.line(mpz_class(std::to_string(line))) + "\n";
    }
    ASSERT_NO_FATAL_FAILURE(expect_slices(text, full, rng));
  }
}

// Ranges that end at the last line a 64-bit number can name, or run open
// to it, where the number of the line after the range is 2^64. Both
// listing engines: 66 plain cubes with m = 0 are listed cube by cube (every
// walk counts, 2^65 a face), the 200 plain cubes of the README's count
// example by runs of flips; both put line 2^64 - 1 inside face 1.
TEST(LineIndex, RangesAtTheTopOf64Bits) {
  struct Ring {
    int n, m;
  } rings[] = {{66, 0}, {200, 100}};
  const uint64_t top = kEnd;
  const LineRange ranges[] = {
      {top, top}, {top, kEnd}, {top - 1, top - 1}, {top - 1, top}, {top - 5, top}, {top - 5, kEnd},
  };
  for (const Ring& r : rings) {
    const std::vector<testing::Cube> cubes(static_cast<size_t>(r.n), testing::kPlainCube);
    const std::string text = ring_text(r.m, cubes);
    Oracle oracle(r.m, cubes);
    for (const LineRange& range : ranges) {
      std::string want;
      for (uint64_t line = range.first; line - 1 < range.last; ++line) {
        want += oracle.line(mpz_class(std::to_string(line))) + "\n";
        if (line == top) break;
      }
      EXPECT_EQ(report_in_process(text, range), want)
          << r.n << " cubes, m = " << r.m << ", lines " << range.first << "-" << range.last;
    }
  }
}

// 100,000 plain cubes with m = n - 3: a walk from s only stands on s or its
// opposite and always closes, with its flips rounded up to even, so exactly
// the walks with at most two keeps count. Ordered by their choices, those
// with the first keep at cube a + 1 come as a group: the walks keeping also
// at each later cube, then the walk keeping only there; after all groups,
// the walk that never keeps. A line is "A", s, then o, s, o, ... once per flip.
// Deep positions of rings of identical cubes with three keeps allowed,
// against the closed form: a face's walks in rank order keep at cubes a
// (and then b, c) counted from the first, so the walk that keeps only at
// cube a has a rank a formula gives. A hundred thousand cubes, and ten
// million, where the index keeps only every so many cubes' rows.
TEST(LineIndex, DeepPositionsInLongRingsOfIdenticalCubes) {
  std::vector<uint64_t> sizes = {100000};
#if !defined(__SANITIZE_ADDRESS__) && !defined(RINGWALK_SANITIZED)
  sizes.push_back(10000000);  // 120 MB of ring, lines of 10 MB
#endif
  for (const uint64_t n : sizes) {
    const uint64_t L = n - 1;
    const uint64_t per_face = 1 + L + L * (L - 1) / 2;
    const std::string ring =
        ring_text(static_cast<int64_t>(n) - 3,
                  std::vector<testing::Cube>(static_cast<size_t>(n), testing::kPlainCube));
    auto path = [](int s, uint64_t flips) {
      const char o = "0645231"[s];
      std::string text = "A" + std::to_string(s);
      text.reserve(flips + 3);
      for (uint64_t i = 0; i < flips; ++i) text += i % 2 == 0 ? o : static_cast<char>('0' + s);
      return text + "\n";
    };
    // The group of first keep a starts at this rank within the face.
    auto group_start = [L](uint64_t a) { return a * L - a * (a - 1) / 2; };
    const uint64_t a = n / 2;
    const uint64_t single = group_start(a) + (L - 1 - a);  // rank of the walk keeping only at a
    struct Case {
      uint64_t first;
      std::string want;
    } cases[] = {
        {single, path(1, L - 2) + path(1, L - 1) + path(1, L - 2)},
        {per_face + 1 + single, path(2, L - 2) + path(2, L - 1) + path(2, L - 2)},
        {per_face - 1, path(1, L - 1) + path(1, L) + std::to_string(per_face) + "\n"},
    };
    for (const Case& c : cases) {
      EXPECT_TRUE(report_in_process(ring, {c.first, c.first + 2}) == c.want)
          << n << ": " << c.first;
    }
    EXPECT_EQ(report_in_process(ring, {6 * (per_face + 1) + 1, kEnd}),
              std::to_string(6 * per_face) + "\n")
        << n;
  }
}

// An index that may not keep what it needs fails, having gone on to learn
// how much that is: what the same build keeps with room enough, and what a
// pass that only counts finds.
TEST(LineIndex, AnIndexTooBigSaysWhatItNeeds) {
  std::mt19937 rng(17);
  Pacer pacer(nullptr, nullptr);
  for (int64_t m : {1, 500, 1000, 1990}) {
    CubeTable ring;
    ASSERT_EQ(parse_ring(ring_text(m, random_ring(rng, 2000)), ring), "");
    for (int32_t start : {1, 4}) {
      CompletionCounts whole, counted;
      ASSERT_EQ(whole.build(ring, start, pacer), Pace::kGoOn);
      ASSERT_EQ(counted.count(ring, start, pacer), Pace::kGoOn);
      const uint64_t needs = whole.index_bytes();
      EXPECT_EQ(counted.index_bytes(), needs) << m;
      CompletionCounts cramped(needs / 3);
      EXPECT_EQ(cramped.build(ring, start, pacer), Pace::kFailed) << m;
      EXPECT_TRUE(cramped.too_big()) << m;
      EXPECT_EQ(cramped.index_bytes(), needs) << m;
      EXPECT_EQ(cramped.room(), needs / 3) << m;
      // Room enough, and the same counts.
      CompletionCounts roomy(3 * needs);
      ASSERT_EQ(roomy.build(ring, start, pacer), Pace::kGoOn) << m;
      EXPECT_EQ(roomy.total(), whole.total()) << m;
    }
  }
}

}  // namespace
}  // namespace ringwalk
