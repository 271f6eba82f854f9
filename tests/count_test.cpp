// Counting without listing, against the listing and against binomial sums.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "cube_table.h"
#include "options.h"
#include "progress.h"
#include "ring_count.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::describe;
using testing::Outcome;
using testing::ring_text;
using testing::run_ringwalk;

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
    ASSERT_EQ(counts_text(exact_counts(ring)), want) << text;
    std::array<double, 6> estimate = estimated_counts(ring);
    std::array<mpz_class, 6> exact = exact_counts(ring);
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

TEST(Count, LongRingsOfIdenticalCubes) {
  struct Case {
    int n;
    int m;
  } cases[] = {{20000, 0}, {1000, 500}, {1000, 999}, {1000, 1000}, {1001, 1001},
               {777, 3},   {777, 700},  {300, -5},   {300, 301},   {2, 2}};
  for (const Case& c : cases) {
    std::vector<testing::Cube> cubes(static_cast<size_t>(c.n), testing::Cube{2, 4, 6, 1, 3, 5});
    CubeTable ring = parsed(ring_text(c.m, cubes));
    mpz_class want = identical_cubes_count(static_cast<unsigned long>(c.n), c.m);
    std::array<mpz_class, 6> got = exact_counts(ring);
    for (int s = 0; s < 6; ++s) {
      EXPECT_EQ(got[s], want) << "n = " << c.n << ", m = " << c.m << ", start " << s + 1;
    }
  }
}

// Counting writes nothing before it is done, so an interrupt must end it at
// once rather than be held until the end. This ring takes minutes to count.
TEST(Count, AnInterruptEndsItAtOnce) {
  std::vector<testing::Cube> cubes(20000, testing::kPlainCube);
  testing::Piped run(ring_text(10000, cubes), 0, {"--count"});
  usleep(100 * 1000);  // past the reading, into the counting
  kill(run.pid, SIGINT);
  int status = run.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(run.rest(), "");
}

TEST(Options, ReadsTheCommandLine) {
  struct Case {
    std::vector<const char*> args;
    Options::Mode mode;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, Options::Mode::kList, {}},
      {{"--count"}, Options::Mode::kCount, {}},
      {{"-c"}, Options::Mode::kCount, {}},
      {{"-c", "--version"}, Options::Mode::kVersion, {}},
      {{"--version", "-h"}, Options::Mode::kHelp, {}},
      {{"--cuont"}, Options::Mode::kList, {"ignoring argument '--cuont'"}},
      {{"x", "-c", "\x1b[2J"},
       Options::Mode::kCount,
       {"ignoring argument 'x'", "ignoring argument '\\x1b[2J'"}},
  };
  for (const Case& c : cases) {
    Options got = parse_options(c.args);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.warnings, c.warnings);
  }
}

TEST(Cli, CountHelpVersionAndStrayArguments) {
  const std::string ring = ring_text(2, std::vector<testing::Cube>(3, testing::kPlainCube));
  Outcome count = run_ringwalk({.input = ring, .args = {"--count"}});
  EXPECT_EQ(count.exit_code, 0) << describe(count);
  EXPECT_EQ(count.out, "3\n3\n3\n3\n3\n3\n18\n");

  Outcome help = run_ringwalk({.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_TRUE(help.out.starts_with("Usage: ringwalk"));

  Outcome version = run_ringwalk({.args = {"--version"}});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("ringwalk ")) << version.out;

  Outcome stray = run_ringwalk({.input = ring, .args = {"--cuont", "-c"}});
  EXPECT_EQ(stray.exit_code, 0);
  EXPECT_EQ(stray.err, "ringwalk: ignoring argument '--cuont'\n");
  EXPECT_EQ(stray.out, count.out);

  Outcome full = run_ringwalk({.stdout_path = "/dev/full", .args = {"--help"}});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "ringwalk: write error: No space left on device\n");

  Outcome refused = run_ringwalk({.input = "1 0 1 2 3", .args = {"-c"}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
}

TEST(Progress, StatusLineSaysWhereTheRunIs) {
  Progress unknown(-1, std::nullopt, Progress::Clock::now());
  EXPECT_EQ(unknown.status(2, 1234, 5000000, 0),
            "ringwalk: start face 1/6, 1234 lines, 5.0 MB, 2.5 MB/s");
  Progress known(-1, std::array<double, 6>{10, 10, 10, 10, 10, 10}, Progress::Clock::now());
  EXPECT_EQ(known.status(10, 15, 999, 1),
            "ringwalk: start face 2/6, 15 lines, 999 B, 100 B/s, 25% done, 0:30 left");
  EXPECT_EQ(known.status(0, 0, 0, 6), "ringwalk: start face 6/6, 0 lines, 0 B, 0% done");
}

std::string drain(int fd) {
  std::string out;
  char block[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) break;
    out.append(block, static_cast<size_t>(got));
  }
  return out;
}

TEST(Progress, RedrawsAtMostFiveTimesASecondAndErasesItself) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto start = Progress::Clock::now();
  Progress progress(fds[1], std::nullopt, start);
  progress.update(start + Progress::kRefresh / 2, 1, 10, 0);
  EXPECT_EQ(drain(fds[0]), "");
  progress.update(start + Progress::kRefresh, 2, 20, 0);
  std::string drawn = drain(fds[0]);
  EXPECT_TRUE(drawn.starts_with("\rringwalk: start face 1/6, 2 lines")) << drawn;
  EXPECT_TRUE(drawn.ends_with("\x1b[K"));
  progress.update(start + Progress::kRefresh * 3 / 2, 3, 30, 0);
  EXPECT_EQ(drain(fds[0]), "");
  progress.erase();
  EXPECT_EQ(drain(fds[0]), "\r\x1b[K");
  progress.erase();
  EXPECT_EQ(drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

// With standard error on a terminal and the listing going elsewhere, status
// lines appear while the run goes on; a stop signal erases the last one
// before the run dies by it.
TEST(Progress, ShownOnATerminalWhileTheListingGoesElsewhere) {
  // The slave end stays open here too, so the terminal's output outlives
  // the run.
  testing::Pty pty;
  ASSERT_GE(pty.slave, 0);
  const int master = pty.master;
  // A listing that would outlast anyone's patience.
  std::string ring = ring_text(0, std::vector<testing::Cube>(60, testing::kPlainCube));
  int in = testing::memory_file(ring);
  ASSERT_GE(in, 0);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(pty.slave, 2);
    testing::exec_ringwalk({});
  }
  close(in);
  std::string seen;
  char block[4096];
  int status = 0;
  while (seen.find("left\x1b[K") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) {
      ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended before any status line";
      continue;
    }
    ssize_t got = read(master, block, sizeof block);
    ASSERT_GT(got, 0);
    seen.append(block, static_cast<size_t>(got));
  }
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  seen += drain(master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(seen.starts_with("\rringwalk: start face 1/6, ")) << seen;
  EXPECT_NE(seen.find("% done, "), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\r\x1b[K")) << seen;
}

}  // namespace
}  // namespace ringwalk
