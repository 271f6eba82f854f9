// End-to-end runs of the built program: standard input in; standard output,
// standard error and the exit status out.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "memory_room.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::describe;
using testing::kPlainCube;
using testing::Outcome;
using testing::ring_text;
using testing::run_ringwalk;

TEST(Cli, RefusesMalformedInputWithStatusOneAndNoOutput) {
  struct Case {
    std::string input;
    const char* message;
  } cases[] = {
      {"", "ringwalk: empty input: expected the number of cubes n\n"},
      {"two 0", "ringwalk: line 1: number of cubes: 'two' is not an integer\n"},
      {"1 9999999999", "ringwalk: line 1: flip threshold: '9999999999' is out of range\n"},
      {"0 0", "ringwalk: line 1: number of cubes must be at least 1, got '0'\n"},
      {"2 0\n1 2 3 4 5 6\n", "ringwalk: line 2: input ends before cube 2 of 2\n"},
      {"1 0\n1 2 3 4 5 8\n", "ringwalk: line 2: cube 1: face '8' is not in 1..6\n"},
      {": 0\n", "ringwalk: line 1: number of cubes: ':' is not an integer\n"},
      {"1 0\n1 2 3 4 5 :\n", "ringwalk: line 2: cube 1: ':' is not an integer\n"},
      {"1 0\n1 1 3 4 5 6\n",
       "ringwalk: line 2: cube 1: face '1' appears twice (each of 1..6 must appear once)\n"},
  };
  for (const Case& c : cases) {
    Outcome got = run_ringwalk({.input = c.input});
    EXPECT_EQ(got.exit_code, 1) << c.input;
    EXPECT_EQ(got.err, c.message);
    EXPECT_EQ(got.out, "");
  }
}

// A read that fails is an I/O failure (status 3); a directory for a ring
// is refused (status 1), as running again would refuse it again.
TEST(Cli, UnreadableInputIsAnError) {
  Outcome closed = run_ringwalk({.close_stdin = true});
  EXPECT_EQ(closed.exit_code, 3);
  EXPECT_EQ(closed.err, "ringwalk: cannot read standard input: Bad file descriptor\n");
  Outcome directory = run_ringwalk({.stdin_path = "/"});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "ringwalk: cannot read standard input: Is a directory\n");
}

TEST(Cli, AFailedWriteIsNotSuccess) {
  const std::string ring = ring_text(0, std::vector<testing::Cube>(12, kPlainCube));
  Outcome full = run_ringwalk({.input = ring, .stdout_path = "/dev/full"});
  EXPECT_EQ(full.exit_code, 3) << describe(full);
  EXPECT_EQ(full.err, "ringwalk: write error: No space left on device\n");
  Outcome closed = run_ringwalk({.input = ring, .close_stdout = true});
  EXPECT_EQ(closed.exit_code, 3) << describe(closed);
  EXPECT_EQ(closed.err, "ringwalk: write error: Bad file descriptor\n");
}

// Rings far past any fixed table or recursion depth; lines of millions of
// characters. The sanitizer build, ten times slower, takes only the first:
// the second differs in scale alone, which the Release build covers.
TEST(Cli, LongRings) {
#ifdef RINGWALK_SANITIZED
  const std::vector<int> sizes = {1000000};
#else
  const std::vector<int> sizes = {1000000, 10000000};
#endif
  for (int n : sizes) {
    Outcome got = run_ringwalk({.input = testing::all_flip_ring(n), .timeout_seconds = 120});
    ASSERT_EQ(got.exit_code, 0) << describe(got);
    EXPECT_TRUE(got.out == testing::all_flip_report(n))
        << n << " cubes: report of " << got.out.size() << " bytes differs";
  }
}

// A ring whose listing would take longer than anyone waits.
std::string endless_ring() { return ring_text(0, std::vector<testing::Cube>(60, kPlainCube)); }

TEST(Cli, APipeReaderSeesLinesWhileTheRunGoesOn) {
  testing::Piped run({.input = endless_ring()});
  EXPECT_EQ(run.first_line(), "A1\n");
  EXPECT_TRUE(run.running());
}

TEST(Cli, ATerminalGetsTheSameReport) {
  testing::Pty pty;
  ASSERT_GE(pty.slave, 0);
  pty.make_raw();
  const std::string ring = ring_text(1, std::vector<testing::Cube>(4, kPlainCube));
  Outcome got = run_ringwalk({.input = ring, .stdout_path = pty.slave_path.c_str()});
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_EQ(pty.drain(), testing::brute_report(1, std::vector<testing::Cube>(4, kPlainCube)));
}

TEST(Cli, TheBinaryMatchesTheBruteForce) {
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    int n = 1 + round;
    auto cubes = testing::random_ring(rng, n, round % 2);
    int m = round % 4 - 1;
    Outcome got = run_ringwalk({.input = ring_text(m, cubes)});
    ASSERT_EQ(got.exit_code, 0) << describe(got);
    EXPECT_EQ(got.out, testing::brute_report(m, cubes));
    EXPECT_EQ(got.err, "");
  }
}

// A file of its own, for tests that name one.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& contents) {
    std::string name = (std::filesystem::temp_directory_path() / "ringwalk-test-XXXXXX").string();
    int fd = mkstemp(name.data());
    path = name;
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

// Every way of naming the ring, and every way of getting the command line
// wrong: the exit status, the first line on standard error, and what comes
// out.
TEST(Cli, OptionsAndOperands) {
  const std::vector<testing::Cube> cubes(3, kPlainCube);
  const std::string ring = ring_text(2, cubes);
  const std::string report = testing::brute_report(2, cubes);
  std::string counts;
  for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
    if (report[at] != 'A') counts += report.substr(at, report.find('\n', at) + 1 - at);
  }
  TempFile file(ring);
  TempFile dashed(ring);
  TempFile reported(report);  // holds the report, for --check
  const std::string dash_name = "-ring-" + std::to_string(getpid());
  ASSERT_EQ(symlink(dashed.path.c_str(), dash_name.c_str()), 0);
  const std::string try_help = "Try 'ringwalk --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "?" for any
    std::string err;  // the whole of standard error
  } cases[] = {
      {{file.path}, 0, report, ""},
      {{"-"}, 0, report, ""},
      {{"--", "-"}, 0, report, ""},
      {{"--", dash_name}, 0, report, ""},
      {{file.path, "--count"}, 0, counts, ""},
      {{"--cou"}, 0, counts, ""},
      {{"--co"},
       2,
       "",
       "ringwalk: option '--co' is ambiguous; possibilities: '--count' '--continue'\n" + try_help},
      {{"-c", "--progress=never"}, 0, counts, ""},
      {{"--lines=2-3", file.path}, 0, testing::line_slice(report, 2, 3), ""},
      {{"--part=7/7"}, 0, testing::line_slice(report, 22, 25), ""},
      {{"-cV"}, 0, "?", ""},
      {{"-ch"}, 0, "?", ""},
      // The first operand too many is named, not the ring.
      {{file.path, "second.txt", "third.txt"},
       2,
       "",
       "ringwalk: extra operand 'second.txt'\n" + try_help},
      {{"--cuont"}, 2, "", "ringwalk: unrecognized option '--cuont'\n" + try_help},
      {{"-x"}, 2, "", "ringwalk: invalid option -- 'x'\n" + try_help},
      {{"--count=1"}, 2, "", "ringwalk: option '--count' doesn't allow an argument\n" + try_help},
      {{"--lines"}, 2, "", "ringwalk: option '--lines' requires an argument\n" + try_help},
      {{"--progress=sometimes"},
       2,
       "",
       "ringwalk: invalid argument 'sometimes' for '--progress' (use auto, always or never)\n" +
           try_help},
      {{"--part=0/3"},
       2,
       "",
       "ringwalk: invalid part '0/3' for '--part' (use K/N, 1 <= K <= N)\n" + try_help},
      {{"--lines=5-3"},
       2,
       "",
       "ringwalk: invalid line range '5-3' for '--lines' (use FIRST-LAST or FIRST-, counting from "
       "1)\n" +
           try_help},
      {{"--part=1/2", "--lines=1-"}, 2, "", "ringwalk: --part cannot go with --lines\n" + try_help},
      {{"--cuont", "--help"}, 2, "", "ringwalk: unrecognized option '--cuont'\n" + try_help},
      // The first mistake only, as other tools report.
      {{"--lines=x", "--cuont"},
       2,
       "",
       "ringwalk: invalid line range 'x' for '--lines' (use FIRST-LAST or FIRST-, counting from "
       "1)\n" +
           try_help},
      {{"--cuont", "--lines=x"}, 2, "", "ringwalk: unrecognized option '--cuont'\n" + try_help},
      // --check by its whole name and abbreviated, and what it cannot go with.
      {{"-o", reported.path, "--check"}, 0, "", ""},
      {{"-o", reported.path, "--ch"}, 0, "", ""},
      {{"--c"},
       2,
       "",
       "ringwalk: option '--c' is ambiguous; possibilities: '--count' '--continue' '--check'\n" +
           try_help},
      {{"-o", reported.path, "--checks"},
       2,
       "",
       "ringwalk: unrecognized option '--checks'\n" + try_help},
      {{"-o", reported.path, "--check=yes"},
       2,
       "",
       "ringwalk: option '--check' doesn't allow an argument\n" + try_help},
      {{"--check"}, 2, "", "ringwalk: --check needs --output=FILE (-o FILE)\n" + try_help},
      {{"--check", file.path},
       2,
       "",
       "ringwalk: --check needs --output=FILE (-o FILE)\n" + try_help},
      {{"-o", reported.path, "--check", "-c"},
       2,
       "",
       "ringwalk: --check cannot go with --count\n" + try_help},
      {{"--count", "-o", reported.path, "--check"},
       2,
       "",
       "ringwalk: --check cannot go with --count\n" + try_help},
      {{"-o", reported.path, "--check", "--continue"},
       2,
       "",
       "ringwalk: --check cannot go with --continue\n" + try_help},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    // Usage errors read nothing: standard input is a ring that would list.
    Outcome got = run_ringwalk({.input = ring, .args = c.args});
    EXPECT_EQ(got.exit_code, c.status) << shown << describe(got);
    if (c.out != "?") {
      EXPECT_EQ(got.out, c.out) << shown;
    }
    EXPECT_EQ(got.err, c.err) << shown;
  }
  unlink(dash_name.c_str());
}

// A report of 2^64 lines or more cannot be numbered into parts, but its
// lines below 2^64 can still be reached. With 100 plain cubes and m = 0
// every walk counts, in the order of its choices: all keeps (A1), a flip at
// cube 99, at 98, at both, at 97.
TEST(Cli, AReportPast2To64Lines) {
  const std::string ring = ring_text(0, std::vector<testing::Cube>(100, kPlainCube));
  Outcome part = run_ringwalk({.input = ring, .args = {"--part=1/2"}});
  EXPECT_EQ(part.exit_code, 1);
  EXPECT_EQ(part.err,
            "ringwalk: --part: the report has 2^64 lines or more, past what a part can number; "
            "use --lines\n");
  EXPECT_EQ(part.out, "");
  Outcome lines = run_ringwalk({.input = ring, .args = {"--lines=1-5"}});
  EXPECT_EQ(lines.exit_code, 0) << describe(lines);
  EXPECT_EQ(lines.out, "A1\nA16\nA16\nA161\nA16\n");
}

// Where a report becomes too long for parts: at 2^64 lines. Rings of plain
// cubes whose reports have, by the rules' count, 2^63 lines or more but
// fewer than 2^64 are split (the last part of T parts is the total line,
// the one before it face 6's count line); one just past 2^64 is refused.
// Identical cubes give every face the same count, so such a report has
// 6 c + 7 lines: never 2^63, 2^64 - 1 or 2^64 exactly. These are, among
// rings of 40 to 139 such cubes and any m, the nearest past 2^63 and the
// nearest to 2^64 on either side.
TEST(Cli, PartsOfReportsOnEitherSideOf2To64Lines) {
  const mpz_class two_to_63 = mpz_class(1) << 63, two_to_64 = mpz_class(1) << 64;
  const struct { int n, m; } cases[] = {{62, 29}, {132, 117}, {117, 101}};
  for (const auto& [n, m] : cases) {
    const mpz_class lines = testing::plain_report_lines(n, m);
    ASSERT_GE(lines, two_to_63) << n << " " << m;
    const std::string ring = ring_text(m, std::vector<testing::Cube>(n, kPlainCube));
    const std::string T = lines.get_str(), before = mpz_class(lines - 1).get_str();
    if (lines >= two_to_64) {
      const Outcome part = run_ringwalk({.input = ring, .args = {"--part=2/3"}});
      EXPECT_EQ(part.exit_code, 1) << n << " " << m << ": " << T << " lines";
      EXPECT_EQ(part.err,
                "ringwalk: --part: the report has 2^64 lines or more, past what a part can "
                "number; use --lines\n")
          << T << " lines";
      continue;
    }
    const mpz_class total = lines - 7, each = total / 6;
    const Outcome last = run_ringwalk({.input = ring, .args = {"--part=" + T + "/" + T}});
    EXPECT_EQ(last.exit_code, 0) << T << " lines: " << describe(last);
    EXPECT_EQ(last.out, total.get_str() + "\n") << T << " lines";
    const Outcome face_6 = run_ringwalk({.input = ring, .args = {"--part=" + before + "/" + T}});
    EXPECT_EQ(face_6.exit_code, 0) << T << " lines: " << describe(face_6);
    EXPECT_EQ(face_6.out, each.get_str() + "\n") << T << " lines";
  }
}

// Listing and reaching lines take the memory the README gives them, each
// run under a limit far below what the wrong engine or a needless index
// would take: 4 million cubes with m = n are listed by runs (about 3 bytes a
// cube, where cube by cube takes 26); a range from the first line needs no
// index; and the index of plain cubes, where faces that never close hold no
// rows open, keeps a few rows a cube.
TEST(Cli, ListingAndLinesWithinTheirMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits tried";
#endif
  const std::vector<testing::Cube> million(1000000, kPlainCube), hundred_k(100000, kPlainCube);
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    rlim_t mib;
    std::string want;  // the output, or "" for ten lines of face 1
  } cases[] = {
      {"by runs, 4 million cubes",
       testing::all_flip_ring(4000000),
       {},
       48,
       testing::all_flip_report(4000000)},
      // The listing's 26 bytes a cube and the ring's one: about 31 MB.
      {"lines from the first, a million cubes", ring_text(500000, million), {"--lines=1-10"}, 100},
      // Line 10^18, about 29 MB.
      {"line 10^18 of 100,000 cubes",
       ring_text(50000, hundred_k),
       {"--lines=1000000000000000000-1000000000000000009"},
       100},
  };
  for (const Case& c : cases) {
    Outcome got = run_ringwalk({.input = c.ring, .args = c.args, .in_child = [&] {
                                  rlimit limit{c.mib << 20, c.mib << 20};
                                  setrlimit(RLIMIT_AS, &limit);
                                }});
    EXPECT_EQ(got.exit_code, 0) << c.what << describe(got);
    if (!c.want.empty()) {
      EXPECT_TRUE(got.out == c.want) << c.what;
    } else {
      EXPECT_EQ(testing::line_count(got.out), 10u) << c.what;
      EXPECT_TRUE(got.out.starts_with("A1")) << c.what;
    }
  }
}

// "22 MiB" as bytes, from a message.
double size_in_bytes(const std::string& text) {
  double number = 0;
  char unit[8] = {};
  if (std::sscanf(text.c_str(), "%lf %7s", &number, unit) != 2) return -1;
  const std::string units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  for (size_t i = 0; i < std::size(units); ++i) {
    if (unit == units[i]) return number * std::pow(1024.0, static_cast<double>(i));
  }
  return -1;
}

// Lines anywhere in rings of ten million cubes, within memory that holds
// the listing and a small index (an index of every cube's rows would take
// some 2 GB here): the lines of the plain report at the same places where
// it is short (m = n), and where it is not (m = n/2), two seeks that must
// agree on the line they share.
TEST(Cli, LinesOfTenMillionCubesWithinTheirMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits tried";
#endif
  constexpr int n = 10000000;
  const std::vector<testing::Cube> cubes(n, kPlainCube);
  auto within = [](rlim_t mib) {
    return [mib] {
      rlimit limit{mib << 20, mib << 20};
      setrlimit(RLIMIT_AS, &limit);
    };
  };
  // m = n: a line a face, of ten million bytes.
  const std::string all_flips = ring_text(n, cubes);
  const Outcome whole = run_ringwalk({.input = all_flips, .in_child = within(400)});
  ASSERT_EQ(whole.exit_code, 0) << describe(whole);
  ASSERT_EQ(testing::line_count(whole.out), 13u);
  for (uint64_t k : {2, 3, 11, 12, 13}) {
    const std::string range = "--lines=" + std::to_string(k) + "-" + std::to_string(k);
    const Outcome got =
        run_ringwalk({.input = all_flips, .args = {range}, .in_child = within(400)});
    EXPECT_EQ(got.exit_code, 0) << range << describe(got);
    EXPECT_TRUE(got.out == testing::line_slice(whole.out, k, k)) << range;
  }
  // m = n/2: line 10^12 and the one after it, reached from both.
  const std::string half = ring_text(n / 2, cubes);
  const Outcome two = run_ringwalk(
      {.input = half, .args = {"--lines=1000000000000-1000000000001"}, .in_child = within(700)});
  const Outcome one = run_ringwalk(
      {.input = half, .args = {"--lines=1000000000001-1000000000001"}, .in_child = within(700)});
  ASSERT_EQ(two.exit_code, 0) << describe(two);
  ASSERT_EQ(one.exit_code, 0) << describe(one);
  EXPECT_EQ(testing::line_count(two.out), 2u);
  EXPECT_TRUE(testing::line_slice(two.out, 2, 2) == one.out);
  EXPECT_TRUE(one.out.starts_with("A1")) << one.out.substr(0, 20);
  // Within 340 MiB the index's blocks do not fit beside the listing: refused
  // at once, saying more is needed than there is, not run out of memory.
  const Outcome refused = run_ringwalk(
      {.input = half, .args = {"--lines=1000000000001-1000000000001"}, .in_child = within(340)});
  EXPECT_EQ(refused.exit_code, 1) << describe(refused);
  std::smatch said;
  ASSERT_TRUE(std::regex_search(
      refused.err, said,
      std::regex("^ringwalk: cannot reach the lines asked for: the line index of this ring "
                 "\\(m = 5000000 of n = 10000000\\) needs about ([^;]+); this machine allows "
                 "about ([^;]+);")))
      << refused.err;
  EXPECT_GT(size_in_bytes(said[1]), size_in_bytes(said[2])) << refused.err;
  EXPECT_LT(size_in_bytes(said[1]), 700.0 * (1 << 20)) << refused.err;
}

// Sizes in messages as a person reads them, as the README shows them: one
// decimal below 10 of a unit, none from 10, and never 1024 of a unit.
TEST(Cli, SizesInMessagesAsAPersonReadsThem) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {10 * 1024 - 1, "10 KiB"},
      {12 * 1024, "12 KiB"},
      {(uint64_t{1} << 20) - 1, "1.0 MiB"},
      {840ull << 20, "840 MiB"},
      {(uint64_t{3} << 30) + (uint64_t{1} << 28), "3.2 GiB"},
      {(uint64_t{1} << 40) - 1, "1.0 TiB"},
      {UINT64_MAX, "16 EiB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(human_size(bytes), want) << bytes;
}

// The room the program takes is the least of what the machine has
// available (never less than half its memory: free memory alone, as a busy
// machine shows it, refuses no index that is small beside the machine) and
// what its memory control groups have left, limit less use, under cgroup v2
// or v1. The run is shown a /proc/meminfo and a /sys/fs/cgroup of the test's
// making (a private mount namespace; skipped where the machine allows none)
// and asked for line 2 of a million cubes, whose index and listing take some
// 30 MiB: refused where the files leave 20 MiB, saying at most that much.
TEST(Cli, TheRoomIsWhatTheMachineAndItsControlGroupsAllow) {
#ifndef RINGWALK_LINUX
  GTEST_SKIP() << "the portable build reads neither /proc/meminfo nor the control groups";
#endif
  const std::string ring = ring_text(500000, std::vector<testing::Cube>(1000000, kPlainCube));
  const std::vector<std::string> args = {"--lines=2-2"};
  const std::string big_machine =
      "MemTotal:       67108864 kB\nMemFree:        33554432 kB\n"
      "MemAvailable:   33554432 kB\n";
  constexpr uint64_t kGiB = uint64_t{1} << 30, kMiB = uint64_t{1} << 20;
  struct Group {
    std::string limit, used;  // file contents; an empty limit: no file
  };
  struct Case {
    const char* what;
    std::string meminfo;
    Group v2, v1;
    uint64_t room;  // what the files leave; 0 to 40 MiB is refused
  } cases[] = {
      {"a busy machine: none available, much in all",
       "MemTotal:       25165824 kB\nMemFree:           10240 kB\nMemAvailable:          0 kB\n",
       {},
       {},
       12 * kGiB},
      {"available, not free",
       "MemTotal:          40960 kB\nMemFree:        67108864 kB\nMemAvailable:      20480 kB\n",
       {},
       {},
       20 * kMiB},
      {"cgroup v2 with 20 MiB left",
       big_machine,
       {std::to_string(kGiB), std::to_string(kGiB - 20 * kMiB)},
       {},
       20 * kMiB},
      {"cgroup v2 with no limit", big_machine, {"max", std::to_string(kGiB)}, {}, 32 * kGiB},
      {"cgroup v2 using more than its limit",
       big_machine,
       {std::to_string(kGiB), std::to_string(kGiB + kMiB)},
       {},
       0},
      {"cgroup v1 with 20 MiB left",
       big_machine,
       {},
       {std::to_string(2 * kGiB), std::to_string(2 * kGiB - 20 * kMiB)},
       20 * kMiB},
  };
  // Where this process's groups are, as the run will read them.
  std::string v2_path, v1_path;
  {
    FILE* groups = std::fopen("/proc/self/cgroup", "r");
    ASSERT_NE(groups, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, groups)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t colon = text.find(':'), second = text.find(':', colon + 1);
      if (text.starts_with("0::")) v2_path = text.substr(3);
      if (text.substr(colon + 1, second - colon - 1) == "memory") v1_path = text.substr(second + 1);
    }
    std::fclose(groups);
  }
  const Outcome plain = run_ringwalk({.input = ring, .args = args});
  ASSERT_EQ(plain.exit_code, 0) << describe(plain);
  constexpr int kNoNamespace = 77;
  for (const Case& c : cases) {
    if (!c.v2.limit.empty() && v2_path.empty()) continue;
    if (!c.v1.limit.empty() && v1_path.empty()) continue;
    char made[] = "/tmp/ringwalk-room-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string root = made;
    const auto write = [](const std::string& path, const std::string& text) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << text;
    };
    write(root + "/meminfo", c.meminfo);
    std::filesystem::create_directories(root + "/cgroup");
    if (!c.v2.limit.empty()) {
      write(root + "/cgroup" + v2_path + "/memory.max", c.v2.limit + "\n");
      write(root + "/cgroup" + v2_path + "/memory.current", c.v2.used + "\n");
    }
    if (!c.v1.limit.empty()) {
      write(root + "/cgroup/memory" + v1_path + "/memory.limit_in_bytes", c.v1.limit + "\n");
      write(root + "/cgroup/memory" + v1_path + "/memory.usage_in_bytes", c.v1.used + "\n");
    }
    const std::string meminfo = root + "/meminfo", cgroup = root + "/cgroup";
    const Outcome got = run_ringwalk(
        {.input = ring, .args = args, .in_child = [&] {
           if (unshare(CLONE_NEWNS) != 0 ||
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount(meminfo.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0 ||
               mount(cgroup.c_str(), "/sys/fs/cgroup", nullptr, MS_BIND, nullptr) != 0) {
             _exit(kNoNamespace);
           }
         }});
    std::filesystem::remove_all(root);
    if (got.exit_code == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    if (c.room > 40 * kMiB) {
      EXPECT_EQ(got.exit_code, 0) << c.what << describe(got);
      EXPECT_TRUE(got.out == plain.out) << c.what;
      continue;
    }
    EXPECT_EQ(got.exit_code, 1) << c.what;
    std::smatch said;
    ASSERT_TRUE(
        std::regex_search(got.err, said, std::regex("; this machine allows about ([^;]+);")))
        << c.what << ": " << got.err;
    EXPECT_LE(size_in_bytes(said[1]), static_cast<double>(c.room)) << c.what << ": " << got.err;
    if (c.room == 0) {
      EXPECT_EQ(said[1], "0 B") << c.what;
    }
  }
}

// A refusal for want of memory says how much the work needs, how much the
// machine allows (less), and what else would run; the line index and the
// count each name what the other needs, and the two agree on the index.
TEST(Cli, RefusalsSayWhatTheyNeedAndWhatElseWorks) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits tried";
#endif
#ifndef RINGWALK_LINUX
  GTEST_SKIP() << "without /proc the room does not leave out what is mapped, so the limits "
                  "tried are met by running out of memory instead";
#endif
  // A million cubes: the index (3 MiB) and the listing beside it (40 MB)
  // are large enough that the room is asked for.
  const std::string ring = ring_text(500000, std::vector<testing::Cube>(1000000, kPlainCube));
  const std::string sizes = "\\(m = 500000 of n = 1000000\\)";
  const std::string size = "([0-9.]+ [KMGT]?i?B)";
  const std::regex index_refused(
      "ringwalk: cannot reach the lines asked for: the line index of "
      "this ring " +
      sizes + " needs about " + size + "; this machine allows about " + size +
      "; a smaller range needs as much; the whole report needs no "
      "index, and --count about " +
      size + "\n");
  const std::regex count_refused("ringwalk: --count needs about " + size + " for this ring " +
                                 sizes + "; this machine allows about " + size +
                                 "; the whole report needs no such room, and --lines about " +
                                 size + " to index it\n");
  struct Case {
    std::vector<std::string> args;
    rlim_t mib;
    const std::regex& message;
  } cases[] = {
      {{"--lines=1000000000000-1000000000001"}, 40, index_refused},
      {{"-c"}, 40, count_refused},
  };
  std::vector<double> index_needs, count_needs;
  for (const Case& c : cases) {
    const std::string what = c.args[0];
    Outcome got = run_ringwalk({.input = ring, .args = c.args, .in_child = [&] {
                                  rlimit limit{c.mib << 20, c.mib << 20};
                                  setrlimit(RLIMIT_AS, &limit);
                                }});
    EXPECT_EQ(got.exit_code, 1) << what << describe(got);
    EXPECT_EQ(got.out, "") << what;
    std::smatch said;
    ASSERT_TRUE(std::regex_match(got.err, said, c.message)) << what << ": " << got.err;
    const double needs = size_in_bytes(said[1]), allows = size_in_bytes(said[2]);
    EXPECT_GT(needs, allows) << what << ": " << got.err;
    EXPECT_LE(allows, static_cast<double>(c.mib << 20)) << what << ": " << got.err;
    const bool index = &c.message == &index_refused;
    (index ? index_needs : count_needs).push_back(needs);
    (index ? count_needs : index_needs).push_back(size_in_bytes(said[3]));
  }
  for (const auto& needs : {index_needs, count_needs}) {
    for (double need : needs) EXPECT_EQ(need, needs[0]) << "the messages disagree";
  }
  // No index is needed for a face wholly before the range, nor for one the
  // range starts at the first line of: with no room for any, face 2's first
  // line is still there.
  const Outcome face_2 = run_ringwalk(
      {.input = testing::all_flip_ring(100000), .args = {"--lines=3-3"}, .in_child = [] {
         rlimit limit{rlim_t{16} << 20, rlim_t{16} << 20};
         setrlimit(RLIMIT_AS, &limit);
       }});
  EXPECT_EQ(face_2.exit_code, 0) << describe(face_2);
  EXPECT_TRUE(face_2.out == testing::line_slice(testing::all_flip_report(100000), 3, 3));
}

// help2man turns --help into a manual: one item an option, its tag the
// option alone (not run into its text), and a synopsis of the usage lines
// with nothing of them left over in the description.
TEST(Cli, HelpMakesAManualThroughHelp2man) {
  if (system("help2man --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "help2man is not installed";
  FILE* made = popen("help2man --no-info -N " RINGWALK_BINARY, "r");
  ASSERT_NE(made, nullptr);
  std::string page;
  char block[4096];
  for (size_t got; (got = fread(block, 1, sizeof block, made)) > 0;) page.append(block, got);
  ASSERT_EQ(pclose(made), 0);
  // The tags, with the fonts and escapes taken out.
  std::vector<std::string> tags;
  for (size_t at = page.find("\n.TP\n"); at != std::string::npos;
       at = page.find("\n.TP\n", at + 1)) {
    std::string tag = page.substr(at + 5, page.find('\n', at + 5) - at - 5);
    tag = std::regex_replace(tag, std::regex(R"(\\f[A-Z]|\\,|\\/)"), "");
    tags.push_back(std::regex_replace(tag, std::regex(R"(\\-)"), "-"));
  }
  const std::vector<std::string> want = {"-c, --count",        "--by-flips", "--digits=N",
                                         "--lines=FIRST-LAST", "--part=K/N", "-o, --output=FILE",
                                         "--continue",         "--check",    "--size",
                                         "--progress=WHEN",    "-h, --help", "-V, --version"};
  EXPECT_EQ(tags, want) << page;
  const size_t description = page.find(".SH DESCRIPTION");
  ASSERT_NE(description, std::string::npos);
  const std::string text = page.substr(description, page.find(".SH OPTIONS") - description);
  EXPECT_EQ(text.find("[RING]"), std::string::npos) << "usage left in the description:\n" << text;
}

TEST(Cli, HelpAndVersion) {
  Outcome help = run_ringwalk({.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  // One usage line for listing and one for counting, which take different options.
  EXPECT_TRUE(help.out.starts_with("Usage: ringwalk [OPTION]... [RING]\n  or:  ringwalk -c "))
      << help.out;
  for (const char* option : {"-c, --count", "--lines=FIRST-LAST", "--part=K/N", "--progress=WHEN",
                             "-h, --help", "-V, --version", "Exit status", "man ringwalk"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The exit statuses as the README gives them, a wrong command line's 2 among them.
  EXPECT_NE(help.out.find("2 if the command line is wrong"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("3 if a read, write, sync or close fails"), std::string::npos)
      << help.out;
  for (const char* flag : {"--version", "-V"}) {
    Outcome version = run_ringwalk({.args = {flag}});
    EXPECT_EQ(version.exit_code, 0);
    // The GNU form: name and version, then copyright, licence and warranty.
    EXPECT_TRUE(version.out.starts_with(std::string("ringwalk ") + RINGWALK_VERSION + "\n"))
        << version.out;
    for (const char* line : {"\nCopyright (c) ", "\nLicense MIT",
                             "\nThere is NO WARRANTY, to the extent permitted by law.\n"}) {
      EXPECT_NE(version.out.find(line), std::string::npos) << line;
    }
  }
  Outcome full = run_ringwalk({.stdout_path = "/dev/full", .args = {"--help"}});
  EXPECT_EQ(full.exit_code, 3);
  EXPECT_EQ(full.err, "ringwalk: write error: No space left on device\n");
}

// A ring file that cannot be opened or read, or is wrong, says so naming it.
TEST(Cli, FileErrors) {
  TempFile locked("1 0 1 2 3 4 5 6\n");
  chmod(locked.path.c_str(), 0);
  TempFile wrong("2 0\n1 2 3 4 5 6\n1 2 3 4 5 7\n");
  const std::string missing = "/nonexistent/ring.txt";
  struct Case {
    std::string file;
    std::string err;
    bool unprivileged = false;  // root reads anything, unless it gives that power up
  } cases[] = {
      {missing, "ringwalk: cannot open '/nonexistent/ring.txt': No such file or directory\n"},
      {"/", "ringwalk: cannot read '/': Is a directory\n"},
      // An empty name is a name, not standard input, as other tools take it.
      {"", "ringwalk: cannot open '': No such file or directory\n"},
      // Spaces as they are; other bytes that would not show, escaped.
      {"/nonexistent/a ring",
       "ringwalk: cannot open '/nonexistent/a ring': No such file or directory\n"},
      {"/nonexistent/\x7f\x1b[2J",
       "ringwalk: cannot open '/nonexistent/\\x7f\\x1b[2J': No such file or directory\n"},
      {locked.path, "ringwalk: cannot open '" + locked.path + "': Permission denied\n", true},
      {wrong.path, "ringwalk: " + wrong.path + ":3: cube 2: face '7' is not in 1..6\n"},
      {"/dev/zero",
       "ringwalk: /dev/zero:1: number of cubes: "
       "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
       "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00...' is not an integer\n"},
  };
  for (const Case& c : cases) {
    Outcome got = run_ringwalk({.args = {c.file}, .timeout_seconds = 10, .in_child = [&] {
                                  // Out of the powers the program gets at exec, as root.
                                  if (c.unprivileged) {
                                    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
                                    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
                                  }
                                }});
    EXPECT_EQ(got.exit_code, 1) << c.file << describe(got);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
  }
}

// A FIFO that delivers a cube at a time, with pauses: read to its end.
TEST(Cli, AFifoThatDeliversSlowly) {
  const std::string fifo = "/tmp/ringwalk-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::mt19937 rng(5);
  auto cubes = testing::random_ring(rng, 6);
  const std::string ring = ring_text(2, cubes);
  // Opened for reading and writing, the FIFO does not wait for a reader.
  testing::Feeder feeder(open(fifo.c_str(), O_RDWR), ring, testing::after_each_line(ring),
                         20 * 1000);
  Outcome got = run_ringwalk({.args = {fifo}, .timeout_seconds = 20});
  unlink(fifo.c_str());
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_EQ(got.out, testing::brute_report(2, cubes));
}

}  // namespace
}  // namespace ringwalk
