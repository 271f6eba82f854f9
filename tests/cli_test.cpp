// End-to-end runs of the built program: standard input in; standard output,
// standard error and the exit status out.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace ringwalk {
namespace {

using testing::describe;
using testing::kPlainCube;
using testing::Outcome;
using testing::report_in_process;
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

TEST(Cli, UnreadableInputIsAnError) {
  Outcome closed = run_ringwalk({.close_stdin = true});
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err, "ringwalk: cannot read standard input: Bad file descriptor\n");
  Outcome directory = run_ringwalk({.stdin_path = "/"});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "ringwalk: cannot read standard input: Is a directory\n");
}

TEST(Cli, AFailedWriteIsNotSuccess) {
  const std::string ring = ring_text(0, std::vector<testing::Cube>(12, kPlainCube));
  Outcome full = run_ringwalk({.input = ring, .stdout_path = "/dev/full"});
  EXPECT_EQ(full.exit_code, 1) << describe(full);
  EXPECT_EQ(full.err, "ringwalk: write error: No space left on device\n");
  Outcome closed = run_ringwalk({.input = ring, .close_stdout = true});
  EXPECT_EQ(closed.exit_code, 1) << describe(closed);
  EXPECT_EQ(closed.err, "ringwalk: write error: Bad file descriptor\n");
}

TEST(Cli, AMillionCubes) {
  Outcome got = run_ringwalk({.input = testing::all_flip_ring(1000000)});
  ASSERT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_TRUE(got.out == testing::all_flip_report(1000000))
      << "report of " << got.out.size() << " bytes differs";
}

// A ring whose listing would take longer than anyone waits.
std::string endless_ring() { return ring_text(0, std::vector<testing::Cube>(60, kPlainCube)); }

TEST(Cli, APipeReaderSeesLinesWhileTheRunGoesOn) {
  testing::Piped run(endless_ring());
  EXPECT_EQ(run.first_line(), "A1\n");
  EXPECT_TRUE(run.running());
}

TEST(Cli, AReaderThatLeavesEarlyEndsTheRunByBrokenPipe) {
  testing::Piped run(endless_ring());
  EXPECT_EQ(run.first_line(), "A1\n");
  close(run.out);
  run.out = -1;
  int status = run.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// Stopped while blocked on a reader that has not kept up, the run still hands
// over every line it finished, and none in part, then dies by the signal.
TEST(Cli, AStopSignalLeavesAWholeLinePrefixOfTheReport) {
  const std::string ring = ring_text(0, std::vector<testing::Cube>(20, kPlainCube));
  const std::string full = report_in_process(ring);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    testing::Piped run(ring);
    std::string got = run.first_line();
    kill(run.pid, signal);
    got += run.rest();
    int status = run.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_LT(got.size(), full.size());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_TRUE(full.compare(0, got.size(), got) == 0) << strsignal(signal);
  }
}

TEST(Cli, ASignalIgnoredAtStartStaysIgnored) {
  testing::Piped run(endless_ring(), SIGTERM);
  EXPECT_EQ(run.first_line(), "A1\n");
  kill(run.pid, SIGTERM);
  // Keep the pipe drained for a moment so the run is free to act on it.
  for (int i = 0; i < 64; ++i) {
    char block[1 << 16];
    ASSERT_GT(read(run.out, block, sizeof block), 0);
  }
  EXPECT_TRUE(run.running());
}

TEST(Cli, ATerminalGetsTheSameReport) {
  testing::Pty pty;
  ASSERT_GE(pty.slave, 0);
  // Raw mode, so the terminal passes newlines through as they are.
  termios mode{};
  tcgetattr(pty.slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(pty.slave, TCSANOW, &mode);
  const std::string ring = ring_text(1, std::vector<testing::Cube>(4, kPlainCube));
  Outcome got = run_ringwalk({.input = ring, .stdout_path = pty.slave_path.c_str()});
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  std::string seen;
  char block[4096];
  ssize_t n;
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  while ((n = read(pty.master, block, sizeof block)) > 0) {
    seen.append(block, static_cast<size_t>(n));
  }
  EXPECT_EQ(seen, report_in_process(ring));
}

TEST(Cli, ArgumentsAreIgnored) {
  const std::string ring = ring_text(2, std::vector<testing::Cube>(3, kPlainCube));
  Outcome got = run_ringwalk({.input = ring, .args = {"whatever"}});
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, report_in_process(ring));
}

}  // namespace
}  // namespace ringwalk
