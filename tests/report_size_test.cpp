// --size: the lines and bytes a run would write, against the report itself
// (from the brute force, or the listing), against sizes worked out from
// the rules for rings too long to list, and the warning before a listing
// that its file system cannot hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "counting.h"
#include "report.h"
#include "report_size.h"
#include "ring_reader.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::Cube;
using testing::random_ring;
using testing::ring_text;

// The lines and bytes of `text`, as `wc -lc` counts them.
std::string measured(const std::string& text) {
  return std::to_string(testing::line_count(text)) + " " + std::to_string(text.size());
}

std::string shown(const ReportSize& size) {
  return size.lines.get_str() + " " + size.bytes.get_str();
}

CubeTable ring_of(const std::string& text) {
  CubeTable ring;
  EXPECT_EQ(parse_ring(text, ring), "");
  return ring;
}

std::string whole(const CubeTable& ring) {
  Pacer pacer(nullptr, nullptr);
  ReportSize size;
  TooBig too_big;
  if (whole_report_size(ring, pacer, size, too_big) != Pace::kGoOn) return "refused";
  return shown(size);
}

std::string of_range(const CubeTable& ring, LineRange range) {
  Pacer pacer(nullptr, nullptr);
  ReportSize size;
  if (range_size(ring, pacer, range, size).pace != Pace::kGoOn) return "refused";
  return shown(size);
}

constexpr uint64_t kToTheEnd = LineRange{}.last;

// The ranges worth trying on a report of `text`: empty ones, ones past its
// end, and ones that start, end or cross at each count line.
std::vector<LineRange> ranges_of(const std::string& text, std::mt19937& rng) {
  const uint64_t lines = testing::line_count(text);
  std::vector<LineRange> ranges = {
      {1, 0},
      {1, kToTheEnd},
      {1, lines},
      {lines, lines},
      {lines + 1, lines},
      {lines + 1, lines + 4},
      {lines + 9, kToTheEnd},
      {2, kToTheEnd},
      {1, 1},
  };
  uint64_t line = 1;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++line) {
    if (text[at] == 'A') continue;
    // A count line, or the total.
    for (LineRange range : std::vector<LineRange>{{line, line},
                                                  {line, line + 1},
                                                  {line - 1, line},
                                                  {line + 1, line + 2},
                                                  {line, kToTheEnd},
                                                  {line + 1, kToTheEnd},
                                                  {line - 1, line + 3},
                                                  {line, line - 1}}) {
      if (range.first >= 1) ranges.push_back(range);
    }
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t first = rng() % (lines + 2) + 1;
    ranges.push_back({first, first - 1 + rng() % (lines + 2)});
  }
  return ranges;
}

// Every layout of cubes (random ones, alike, two kinds), n up to 13, m
// below 0, 0, in the middle, near n, n and above: the whole report, its
// ranges and its parts are the lines and bytes the brute force writes.
TEST(ReportSize, WholeReportsRangesAndPartsAreWhatTheReportHolds) {
  std::mt19937 rng(31);
  for (int n : {1, 2, 3, 5, 8, 11, 13}) {
    for (int pool : {0, 1, 2}) {
      const std::vector<Cube> cubes = random_ring(rng, n, pool);
      for (int m : {-2, 0, n / 2, n - 1, n, n + 1}) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", m = " + std::to_string(m) +
                     ", pool = " + std::to_string(pool));
        const std::string report = testing::brute_report(m, cubes);
        const CubeTable ring = ring_of(ring_text(m, cubes));
        EXPECT_EQ(whole(ring), measured(report));
        for (const LineRange& range : ranges_of(report, rng)) {
          EXPECT_EQ(of_range(ring, range),
                    measured(testing::line_slice(report, range.first, range.last)))
              << "lines " << range.first << "-" << range.last;
        }
        const uint64_t lines = testing::line_count(report);
        for (uint64_t parts : {2, 3, 7}) {
          std::string joined;
          for (uint64_t part = 1; part <= parts; ++part) {
            const LineRange range = part_of(lines, part, parts);
            EXPECT_EQ(of_range(ring, range),
                      measured(testing::line_slice(report, range.first, range.last)))
                << "part " << part << "/" << parts;
          }
        }
      }
    }
  }
}

// The report of a ring of n identical cubes, worked out from the rules: a
// walk from s stays on s and the face opposite it, so after f flips at
// cubes 1..n-1 it stands on s (f even, closing as it stands) or on the
// opposite face (f odd, closing by a flip): every walk closes, C(n - 1, f)
// of them with f digits after the start face and f + (f odd) flips. The
// six faces are alike.
std::string identical_size(int n, int64_t m) {
  mpz_class walks, digits;
  for (int f = 0; f < n; ++f) {
    if (f + f % 2 < m) continue;
    mpz_class ways;
    mpz_bin_uiui(ways.get_mpz_t(), static_cast<unsigned long>(n - 1),
                 static_cast<unsigned long>(f));
    walks += ways;
    digits += ways * f;
  }
  const mpz_class lines = 6 * walks + 7;
  const mpz_class total = 6 * walks;
  const mpz_class bytes =
      6 * (3 * walks + digits) + 6 * (walks.get_str().size() + 1) + total.get_str().size() + 1;
  return lines.get_str() + " " + bytes.get_str();
}

// Rings far too long to list, every method: the product (m <= 0), the flip
// polynomial (counts past 2^64), the index's passes (few walks).
TEST(ReportSize, ExactForReportsOfIdenticalCubesFarTooLongToList) {
  for (const Cube& cube : {testing::kPlainCube, Cube{3, 6, 1, 5, 2, 4}}) {
    for (int n : {100, 1000}) {
      for (int m : {-5, 0, 1, 50, n - 100, n - 3, n - 1, n, n + 1}) {
        if (n == 1000 && m == 50) continue;  // the flip polynomial's plain pass: seconds
        SCOPED_TRACE("n = " + std::to_string(n) + ", m = " + std::to_string(m));
        EXPECT_EQ(whole(ring_of(ring_text(m, std::vector<Cube>(static_cast<size_t>(n), cube)))),
                  identical_size(n, m));
      }
    }
  }
}

// The size of a random ring's report from the rules: for each start face,
// the walks across cubes 1..n-1 by the face they stand on and the digits
// they have, then how each closes.
std::string size_by_rules(int64_t m, const std::vector<Cube>& cubes) {
  const CubeTable ring = ring_of(ring_text(0, cubes));
  const int n = ring.n;
  mpz_class lines = 7, bytes, total;
  for (int32_t s = 1; s <= kFaces; ++s) {
    // walks[x][f]: standing on face x with f digits.
    std::vector<std::vector<mpz_class>> walks(7, std::vector<mpz_class>(static_cast<size_t>(n)));
    walks[static_cast<size_t>(s)][0] = 1;
    for (int32_t k = 1; k < n; ++k) {
      auto next = walks;
      for (int32_t x = 1; x <= kFaces; ++x) {
        for (int f = 0; f + 1 < n; ++f) {
          next[static_cast<size_t>(ring.opposite(k, x))][static_cast<size_t>(f + 1)] +=
              walks[static_cast<size_t>(x)][static_cast<size_t>(f)];
        }
      }
      walks = std::move(next);
    }
    mpz_class count;
    for (int32_t x = 1; x <= kFaces; ++x) {
      const int closing = ring.opposite(n, x) == s ? 1 : x == s ? 0 : -1;
      if (closing < 0) continue;
      for (int f = 0; f < n; ++f) {
        if (f + closing < m) continue;
        const mpz_class& c = walks[static_cast<size_t>(x)][static_cast<size_t>(f)];
        count += c;
        bytes += c * (3 + f);
      }
    }
    lines += count;
    bytes += count.get_str().size() + 1;
    total += count;
  }
  bytes += total.get_str().size() + 1;
  return lines.get_str() + " " + bytes.get_str();
}

TEST(ReportSize, EveryMethodAgreesWithTheRulesOnLongRandomRings) {
  std::mt19937 rng(7);
  struct Case {
    int n;
    int pool;
    std::vector<int> ms;
  } cases[] = {
      {70, 0, {-1, 0, 1, 2, 35, 60, 66, 69, 70, 71}},
      {70, 3, {0, 1, 35, 66, 70}},
      // Products of many stretches; walks of few flips (m = 1, 3) or few
      // keeps (m = 280) followed alone, their counts past 2^64.
      {300, 0, {0, 1, 3, 280, 297}},
  };
  for (const Case& c : cases) {
    const std::vector<Cube> cubes = random_ring(rng, c.n, c.pool);
    for (int m : c.ms) {
      SCOPED_TRACE("n = " + std::to_string(c.n) + ", m = " + std::to_string(m) +
                   ", pool = " + std::to_string(c.pool));
      EXPECT_EQ(whole(ring_of(ring_text(m, cubes))), size_by_rules(m, cubes));
    }
  }
}

// Deep into a long ring, and across its faces' ends there: a range's size
// is what the listing writes for it.
TEST(ReportSize, RangesDeepIntoLongRingsAreWhatTheListingWrites) {
  std::mt19937 rng(11);
  const std::vector<Cube> cubes = random_ring(rng, 70, 0);
  for (int m : {35, 60}) {
    const std::string text = ring_text(m, cubes);
    const CubeTable ring = ring_of(text);
    std::array<mpz_class, 6> counts;
    Pacer pacer(nullptr, nullptr);
    ASSERT_EQ(exact_counts(ring, pacer, counts), Pace::kGoOn);
    std::vector<LineRange> ranges = {{uint64_t{1} << 40, (uint64_t{1} << 40) + 3000},
                                     {1'000'000'000'000'000, 1'000'000'000'000'500},
                                     // The last lines a position can name.
                                     {kToTheEnd - 600, kToTheEnd},
                                     {kToTheEnd, kToTheEnd}};
    if (counts[0].fits_ulong_p()) {
      // Face 1's last path lines, its count line, face 2's first lines,
      // the middle of face 2, and the report's last lines.
      const uint64_t end = counts[0].get_ui();
      ranges.push_back({end - 1500, end + 1500});
      ranges.push_back({end + 1, end + 1});
      ranges.push_back({end + 1, end + 700});
      ranges.push_back({end - 700, end + 1});
      ranges.push_back({end + end / 2, end + end / 2 + 2000});
      mpz_class lines = 7;
      for (const mpz_class& count : counts) lines += count;
      const uint64_t last = lines.get_ui();
      ranges.push_back({last - 1200, last});
      ranges.push_back({last - 1200, last + 10});
      ranges.push_back({last, kToTheEnd});
    }
    for (const LineRange& range : ranges) {
      SCOPED_TRACE("m = " + std::to_string(m) + ", lines " + std::to_string(range.first) + "-" +
                   std::to_string(range.last));
      const std::string listed = testing::report_in_process(text, range);
      ASSERT_FALSE(listed.starts_with("refused")) << listed;
      EXPECT_EQ(of_range(ring, range), measured(listed));
    }
  }
}

// The options through the binary: the whole report, ranges, parts and
// --count, against what the same command writes without --size.
TEST(ReportSize, TheCommandLineWritesTheSizeOfWhatItWouldWrite) {
  std::mt19937 rng(5);
  const std::string ring = ring_text(4, random_ring(rng, 12));
  const std::vector<std::vector<std::string>> commands = {
      {},     {"--lines=100-2000"}, {"--lines=3000-"},   {"--part=2/3"}, {"--part=5/5"},
      {"-c"}, {"--count"},          {"-c", "--digits=2"}};
  for (const auto& command : commands) {
    testing::Run plain{.input = ring, .args = command};
    testing::Run sized = plain;
    sized.args.push_back("--size");
    const testing::Outcome listed = testing::run_ringwalk(plain);
    const testing::Outcome size = testing::run_ringwalk(sized);
    ASSERT_EQ(listed.exit_code, 0) << testing::describe(listed);
    EXPECT_EQ(size.exit_code, 0) << testing::describe(size);
    EXPECT_EQ(size.out, measured(listed.out) + "\n") << (command.empty() ? "" : command[0]);
    EXPECT_EQ(size.err, "");
  }
  // A ring of 100 cubes, m = 0: 2^99 lines a face, told at once.
  const testing::Outcome huge = testing::run_ringwalk(
      {.input = ring_text(0, std::vector<Cube>(100, testing::kPlainCube)), .args = {"--size"}});
  EXPECT_EQ(huge.exit_code, 0) << testing::describe(huge);
  EXPECT_EQ(huge.out, identical_size(100, 0) + "\n");
  // With --digits, each of the two numbers as --count's would be written.
  const testing::Outcome cut =
      testing::run_ringwalk({.input = ring_text(0, std::vector<Cube>(100, testing::kPlainCube)),
                             .args = {"--size", "--digits=5"}});
  const std::string exact = identical_size(100, 0);
  const size_t space = exact.find(' ');
  EXPECT_EQ(cut.out, testing::rounded_by_hand(exact.substr(0, space), 5) + " " +
                         testing::rounded_by_hand(exact.substr(space + 1), 5) + "\n");
}

TEST(ReportSize, GoesWithNeitherAnOutputFileNorItsChecks) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--size", "-o", "x.txt"},
                                             {"--size", "-o", "x.txt", "--continue"},
                                             {"--check", "--size", "-o", "x.txt"}}) {
    const testing::Outcome outcome =
        testing::run_ringwalk({.input = "1 0\n1 2 3 4 5 6\n", .args = args});
    EXPECT_EQ(outcome.exit_code, 2) << testing::describe(outcome);
    EXPECT_TRUE(outcome.err.starts_with("ringwalk: --size cannot go with ")) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// A new folder under $TMPDIR (or /tmp) named from `name`; "" if none.
std::string new_folder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  return mkdtemp(path.data()) != nullptr ? path : "";
}

// A listing into a regular file whose file system looks nearly full (a
// preloaded fstatvfs) says so once on a terminal, and goes on to its end.
TEST(ReportSize, WarnsOnceOfAFileSystemTooSmallForTheListing) {
  testing::Pty pty;
  if (pty.master < 0) GTEST_SKIP() << "no pseudo-terminal to be had";
  pty.make_raw();
  const std::string pattern = new_folder("ringwalk-size");
  ASSERT_FALSE(pattern.empty());
  const std::string out_path = pattern + "/out.txt";
  std::mt19937 rng(3);
  const std::vector<Cube> cubes = random_ring(rng, 12);
  const std::string report = testing::brute_report(0, cubes);  // about 100 KB
  struct Case {
    const char* what;
    const char* free_bytes;
    bool to_file;   // -o FILE, else standard output opened on it
    bool terminal;  // standard error on the terminal
    std::vector<std::string> range;
    bool warns;
  } cases[] = {
      {"-o, 16 KiB free", "16384", true, true, {}, true},
      {"> FILE, 16 KiB free", "16384", false, true, {}, true},
      {"-o, 16 KiB free, a small range", "16384", true, true, {"--lines=5-100"}, false},
      {"-o, 16 KiB free, a large part", "16384", true, true, {"--part=1/2"}, true},
      {"-o, 64 MiB free", "67108864", true, true, {}, false},
      {"-o, 16 KiB free, no terminal", "16384", true, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    testing::Run run{.input = ring_text(0, cubes)};
    run.args = {"--progress=never"};
    run.args.insert(run.args.end(), c.range.begin(), c.range.end());
    if (c.to_file) {
      run.args.insert(run.args.end(), {"-o", out_path});
    } else {
      run.stdout_path = out_path.c_str();
    }
    const int slave = pty.slave;
    const bool terminal = c.terminal;
    const std::string free_bytes = c.free_bytes;
    run.in_child = [slave, terminal, free_bytes] {
      setenv("LD_PRELOAD", RINGWALK_SMALL_DISK, 1);
      setenv("RINGWALK_TEST_FREE_BYTES", free_bytes.c_str(), 1);
      // A sanitized binary would otherwise refuse a library loaded before its runtime.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      if (terminal) dup2(slave, STDERR_FILENO);
    };
    const testing::Outcome outcome = testing::run_ringwalk(run);
    EXPECT_EQ(outcome.exit_code, 0) << testing::describe(outcome);
    const std::string said = c.terminal ? pty.drain() : outcome.err;
    if (c.warns) {
      EXPECT_TRUE(said.starts_with("ringwalk: ")) << said;
      EXPECT_NE(said.find("free"), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    // The run went on to its end.
    struct stat written {};
    ASSERT_EQ(stat(out_path.c_str(), &written), 0);
    const std::string expected =
        c.range.empty() ? report
        : c.range[0] == "--lines=5-100"
            ? testing::line_slice(report, 5, 100)
            : testing::line_slice(report, 1, testing::line_count(report) / 2);
    EXPECT_EQ(static_cast<size_t>(written.st_size), expected.size());
  }
  unlink(out_path.c_str());
  rmdir(pattern.c_str());
}

// The same on a real file system of 64 KiB (a tmpfs mounted here, where
// this process may mount one): the warning first, then the run fills the
// file system and fails as a full disk fails.
TEST(ReportSize, WarnsOfARealFileSystemTooSmall) {
  testing::Pty pty;
  if (pty.master < 0) GTEST_SKIP() << "no pseudo-terminal to be had";
  pty.make_raw();
  const std::string folder = new_folder("ringwalk-tmpfs");
  ASSERT_FALSE(folder.empty());
  const std::string mount_it = "mount -t tmpfs -o size=64k tmpfs " + folder + " 2>/dev/null";
  if (system(mount_it.c_str()) != 0) {
    rmdir(folder.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount namespace of its own)";
  }
  const std::string out_path = folder + "/out.txt";
  std::mt19937 rng(3);
  testing::Run run{.input = ring_text(0, random_ring(rng, 14)),
                   .args = {"--progress=never", "-o", out_path}};
  const int slave = pty.slave;
  run.in_child = [slave] { dup2(slave, STDERR_FILENO); };
  const testing::Outcome outcome = testing::run_ringwalk(run);
  const std::string said = pty.drain();
  EXPECT_EQ(system(("umount " + folder).c_str()), 0);
  rmdir(folder.c_str());
  EXPECT_NE(outcome.exit_code, 0) << testing::describe(outcome);
  const std::string warning = "ringwalk: " + out_path + ": the file system has about 64 KiB free";
  EXPECT_TRUE(said.starts_with(warning)) << said;
  // One warning, then the full disk's own message.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("\nringwalk: "), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
}

}  // namespace
}  // namespace ringwalk
