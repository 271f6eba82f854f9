// Every way a run can stop: stop signals with readers that stall, trickle or
// never read; readers that leave; descriptors set non-blocking by someone
// else; full disks and file-size limits; memory running out; and the status
// line, which must be gone from the screen whichever way the run ends.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "stepped_clock.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using std::chrono::milliseconds;
using testing::blocked_writing;
using testing::brute_report;
using testing::describe;
using testing::eventually;
using testing::kPlainCube;
using testing::Outcome;
using testing::Piped;
using testing::ring_text;
using testing::run_ringwalk;

std::vector<testing::Cube> plain(int n) { return std::vector<testing::Cube>(n, kPlainCube); }

// A ring whose listing would take longer than anyone waits.
std::string endless_ring() { return ring_text(0, plain(60)); }

using testing::read_for;

bool died_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// A reader that falls behind: the run has filled the pipe and waits in a
// write when the signal comes. It must still hand over every line it had
// finished, whole, and then die by that signal. The pipe alone holds less
// than the run had finished, so getting no more than the pipe held means
// lines were lost.
TEST(Stop, ASignalWhileTheReaderLagsLeavesEveryFinishedLine) {
  const auto cubes = plain(20);
  const std::string full = brute_report(0, cubes);
  enum class Reader { kStalls, kTrickles, kStallsAfterALine };
  for (Reader reader : {Reader::kStalls, Reader::kTrickles, Reader::kStallsAfterALine}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      Piped run({.input = ring_text(0, cubes)});
      std::string got;
      if (reader == Reader::kStallsAfterALine) got = run.first_line();
      if (reader == Reader::kTrickles) {
        for (int i = 0; i < 50; ++i) {
          char c;
          ASSERT_EQ(read(run.out, &c, 1), 1);
          got += c;
          usleep(2000);
        }
      }
      // The run has filled the pipe and waits to write more.
      ASSERT_TRUE(eventually([&] { return blocked_writing(run.pid, 1).has_value(); }))
          << strsignal(signal);
      const int held = fcntl(run.out, F_GETPIPE_SZ);
      kill(run.pid, signal);
      got += run.rest();
      const int status = run.wait_status();
      EXPECT_TRUE(died_by(status, signal)) << strsignal(signal) << " status " << status;
      EXPECT_GT(got.size(), static_cast<size_t>(held)) << strsignal(signal);
      EXPECT_LT(got.size(), full.size());
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), '\n');
      EXPECT_TRUE(full.compare(0, got.size(), got) == 0) << strsignal(signal);
    }
  }
}

// The whole report is finished and waits in the last write when the signal
// comes: all of it arrives, and the run still dies by the signal.
TEST(Stop, ASignalDuringTheLastWriteStillEndsTheRunBySignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  // Slowed by the sanitizers, the search outlasts the sink's hold limit on
  // a busy machine, so its lines go out, and a write blocks, before the
  // report is finished: the state this test needs cannot be had there.
  GTEST_SKIP() << "the sanitizers slow the search past the sink's hold limit";
#endif
  // More report than the pipe holds, less than the pipe and the writer's
  // buffer together, so the search is over when the writer blocks: 1.5 MB
  // where the pipe is made to hold 1 MiB, 0.67 MB where it holds its 64 KiB.
#ifdef RINGWALK_LINUX
  const auto cubes = plain(16);
#else
  const auto cubes = plain(15);
#endif
  const std::string want = brute_report(7, cubes);
  // A busy machine may hold a line long enough that it is written early and
  // an earlier write is the one to block; then the run is started again.
  for (int attempt = 1;; ++attempt) {
    Piped run({.input = ring_text(7, cubes)});
    // Blocked in the write that ends the report: all the writes before it
    // and this one's size make up the whole report.
    std::optional<testing::SystemCall> call;
    ASSERT_TRUE(eventually([&] { return (call = blocked_writing(run.pid, 1)).has_value(); }));
    if (testing::bytes_written(run.pid) + call->args[2] != want.size()) {
      ASSERT_LT(attempt, 20) << "no run blocked only in its last write";
      continue;
    }
    kill(run.pid, SIGTERM);
    const std::string got = run.rest();
    EXPECT_TRUE(died_by(run.wait_status(), SIGTERM));
    EXPECT_TRUE(got == want) << got.size() << " bytes";
    return;
  }
}

// A second stop signal, of any kind, ends a run that cannot finish writing.
TEST(Stop, ASecondSignalOfAnyKindEndsItAtOnce) {
  const std::pair<int, int> pairs[] = {
      {SIGINT, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGINT, SIGHUP}};
  for (const auto& pair : pairs) {
    const int first = pair.first, second = pair.second;  // for the lambdas below
    Piped run({.input = endless_ring(), .timeout_seconds = 20});
    // Never read: the run blocks in a write, its handlers in place.
    const auto waits = [&] {
      return testing::catches(run.pid, first) && testing::catches(run.pid, second) &&
             blocked_writing(run.pid, 1).has_value();
    };
    ASSERT_TRUE(eventually(waits)) << strsignal(first) << ", " << strsignal(second);
    kill(run.pid, first);
    // Handed the signal, the run goes back to the write it cannot finish.
    EXPECT_TRUE(eventually(
        [&] { return !run.running() || (!testing::signal_pending(run.pid, first) && waits()); }));
    EXPECT_TRUE(run.running()) << "ended by the first signal while its reader stalls";
    kill(run.pid, second);
    const int status = run.wait_status();
    EXPECT_TRUE(died_by(status, second)) << strsignal(first) << ", " << strsignal(second);
  }
}

TEST(Stop, ASignalIgnoredAtStartStaysIgnored) {
  Piped run({.input = endless_ring(), .ignored = SIGTERM});
  EXPECT_EQ(run.first_line(), "A1\n");
  kill(run.pid, SIGTERM);
  EXPECT_FALSE(read_for(run.out, milliseconds(300)).empty());
  EXPECT_TRUE(run.running());
}

// A reader that leaves early ends the run by SIGPIPE, as with other
// filters; where SIGPIPE was ignored at start (`trap '' PIPE`), by the write
// error, status 1.
TEST(Stop, AReaderThatLeavesEarlyEndsTheRunByBrokenPipe) {
  for (const bool ignored : {false, true}) {
    const int err = testing::memory_file("");
    ASSERT_GE(err, 0);
    Piped run({.input = endless_ring(), .ignored = ignored ? SIGPIPE : 0, .stderr_fd = err});
    EXPECT_EQ(run.first_line(), "A1\n");
    close(run.out);
    run.out = -1;
    const int status = run.wait_status();
    lseek(err, 0, SEEK_SET);
    const std::string said = read_for(err, milliseconds(0));
    close(err);
    if (!ignored) {
      EXPECT_TRUE(died_by(status, SIGPIPE)) << status;
      EXPECT_EQ(said, "");
    } else {
      // A write error, as on any descriptor: an I/O failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_EQ(said, "ringwalk: write error: Broken pipe\n");
    }
  }
}

// An interrupted run always ends on a whole line, so the README's resume
// command finishes it exactly.
TEST(Stop, AnInterruptedRunResumesExactly) {
  const auto cubes = plain(20);  // some 40 MB of report
  const std::string ring = ring_text(4, cubes);
  const std::string full = brute_report(4, cubes);
  for (int signal : {SIGINT, SIGTERM}) {
    Piped run({.input = ring});
    // A reader that takes its first mebibyte, then the run is stopped.
    std::string got(size_t{1} << 20, '\0');
    for (size_t at = 0; at < got.size();) {
      const ssize_t size = read(run.out, got.data() + at, got.size() - at);
      ASSERT_GT(size, 0);
      at += static_cast<size_t>(size);
    }
    kill(run.pid, signal);
    got += run.rest();
    const int status = run.wait_status();
    ASSERT_TRUE(died_by(status, signal)) << status;
    ASSERT_LT(got.size(), full.size());
    const uint64_t done = testing::line_count(got);
    Outcome rest =
        run_ringwalk({.input = ring, .args = {"--lines=" + std::to_string(done + 1) + "-"}});
    EXPECT_EQ(rest.exit_code, 0) << describe(rest);
    EXPECT_TRUE(got + rest.out == full) << strsignal(signal) << " after " << done << " lines";
  }
}

// How far the run has read its standard input, from the kernel's account
// of the descriptor; 0 if that cannot be read.
uint64_t read_so_far(pid_t pid) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/0");
  std::string word;
  uint64_t pos = 0;
  while (info >> word) {
    if (word == "pos:" && info >> pos) return pos;
  }
  return 0;
}

// The processor time the process `pid` has used so far, in seconds, from
// the kernel's account of it.
double processor_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which stands in parentheses.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counting writes nothing before it is done, so a stop signal ends it at
// once rather than be held until the end, whichever method counts: the
// passes (a ring that takes minutes), and the product tree of every walk's
// matrices, whose multiplying threads are told (twenty million cubes, some
// seconds on one core). The signal comes once the ring has been read.
TEST(Stop, AnInterruptEndsACountAtOnce) {
  struct Case {
    const char* what;
    const std::string& ring;
    double into = 0.1;  // the processor seconds it has run when the signal comes
  };
  const std::string passes = ring_text(10000, plain(20000));
  const std::string tree = ring_text(0, plain(20000000));
  const std::string faces = ring_text(4999997, plain(5000000));
  const Case cases[] = {
      // m = n/2 on one core: the flip polynomial's tree, or the passes.
      {"in the middle", passes},
      // While the tree is multiplied: some two seconds' work on one core.
      {"by the product tree", tree, 1.0},
      // Three keeps allowed: the six faces' 64-bit counts on threads of
      // their own, a second or two in all.
      {"by the faces' 64-bit counts", faces, 0.3},
  };
  for (const Case& c : cases) {
    // On one core, so that the count lasts seconds past the signal however
    // many cores the machine has.
    Piped run({.input = c.ring,
               .args = {"--count"},
               .in_child =
                   [] {
                     cpu_set_t one;
                     CPU_ZERO(&one);
                     CPU_SET(sched_getcpu(), &one);
                     sched_setaffinity(0, sizeof one, &one);
                   },
               .timeout_seconds = 60});
    // Where the kernel's account cannot be read, three seconds cover it.
    const auto began = std::chrono::steady_clock::now();
    while (read_so_far(run.pid) < c.ring.size() && run.running() &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(3)) {
      usleep(1000);
    }
    while (processor_seconds(run.pid) < c.into && run.running()) usleep(1000);
    // The work done after the signal is measured in processor time, which a
    // busy machine does not stretch as it stretches the clock. What is under
    // way finishes first: at most one entry of the tree's widest product, a
    // few tenths of a second; the rest of the count would be seconds.
    const double before = processor_seconds(run.pid);
    kill(run.pid, SIGINT);
    EXPECT_EQ(read_for(run.out, milliseconds(2000)), "") << c.what;
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(run.pid, &status, 0, &usage), run.pid);
    run.pid = -1;  // reaped
    EXPECT_TRUE(died_by(status, SIGINT)) << c.what;
    const double after = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#ifdef RINGWALK_LINUX
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
    // The sanitizers make each product, the work under way, some times slower.
    constexpr double kAfterSignal = 1.5;
#else
    constexpr double kAfterSignal = 0.5;
#endif
    EXPECT_LT(after - before, kAfterSignal) << c.what << ": processor seconds after the signal";
#else
    // The portable build sees no affinity and starts a thread a core, all on
    // this one core: each must come round to see the stop.
    (void)after;
    (void)before;
#endif
  }
}

// A file's whole contents, or "" if it cannot be read.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `run` under strace, which traces the system calls `calls` into `trace`
// and, with `inject`, delivers a signal at one of them (strace's
// "-e inject=CALL:signal=SIG:when=N": at the Nth such call). strace ends as
// the run ends, by the same signal.
Outcome traced(testing::Run run, const std::string& trace, const std::string& calls,
               const std::string& inject = "") {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + calls};
  if (!inject.empty()) words.insert(words.end(), {"-e", "inject=" + inject});
  words.push_back(RINGWALK_BINARY);
  words.insert(words.end(), run.args.begin(), run.args.end());
  run.args.clear();
  run.in_child = [words]() mutable {
    // LeakSanitizer cannot work under ptrace: a sanitized build runs without it.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  };
  return run_ringwalk(run);
}

// The lines of `text` that hold `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A stop signal that comes while --continue or --check compares the file
// with the report, or while --part counts the report's lines, ends the run
// by that signal, with nothing said and the file as it was: it is not taken
// for a difference, nor the count it cut short for a report too long to
// split. strace delivers the signal inside the work, at a system call made
// there and nowhere else: the comparison's second read of the file (which
// pread that is, a first run that only traces finds: the file is read once
// through for its lines, then again from its start beside the report), and
// the look at the cores that the face count starts with.
TEST(Stop, ASignalInAComparisonOrAPartsCountEndsTheRunBySignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  // Seen here: with the sanitizers' own threads in the traced run, strace -f
  // can miss the end of a run killed by the injected signal and wait for
  // ever.
  GTEST_SKIP() << "strace -f can hang on a sanitized run that a signal ends";
#endif
  if (system("strace -qq -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed, or cannot trace here";
  }
  std::string made = (std::filesystem::temp_directory_path() / "ringwalk-stop-XXXXXX").string();
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  const std::string dir = made, file = dir + "/out.txt", trace = dir + "/trace.txt";
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
      &dir, [](const std::string* path) { std::filesystem::remove_all(*path); });
  // 18 MB of report: a comparison of 18 reads of a mebibyte.
  const auto cubes = plain(19);
  const std::string ring = ring_text(0, cubes), full = brute_report(0, cubes);
  const std::string three_quarters =
      testing::line_slice(full, 1, testing::line_count(full) * 3 / 4);
  struct Case {
    const char* what;
    const char* mode;
    const std::string& held;
    int signal;
    const char* signal_name;  // as strace names it
  } cases[] = {
      {"--continue, from three quarters", "--continue", three_quarters, SIGTERM, "TERM"},
      {"--continue, the whole report", "--continue", full, SIGHUP, "HUP"},
      {"--check, the whole report", "--check", full, SIGINT, "INT"},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.held;
    // Which pread is the comparison's second.
    const Outcome dry =
        traced({.input = ring, .args = {"-o", file, "--check"}}, trace, "openat,pread64");
    ASSERT_EQ(dry.exit_code, c.held == full ? 0 : 1) << c.what << ": " << describe(dry);
    const std::string calls = file_text(trace);
    const std::vector<std::string> opened = lines_with(calls, "\"" + file + "\"");
    ASSERT_FALSE(opened.empty()) << calls;
    const std::string fd = opened.back().substr(opened.back().rfind("= ") + 2);
    const std::vector<std::string> reads = lines_with(calls, "pread64(");
    size_t second = 0, from_start = 0;
    for (size_t i = 0; i < reads.size() && second == 0; ++i) {
      if (reads[i].find("pread64(" + fd + ", ") == std::string::npos) continue;
      if (reads[i].find(", 0) = ") != std::string::npos && ++from_start == 2) second = i + 2;
    }
    ASSERT_NE(second, 0u) << c.what << ": no second read from the start\n" << calls;
    const std::string inject =
        "pread64:signal=" + std::string(c.signal_name) + ":when=" + std::to_string(second);
    const Outcome got =
        traced({.input = ring, .args = {"-o", file, c.mode}}, trace, "pread64", inject);
    EXPECT_EQ(got.signal, c.signal) << c.what << ": " << describe(got);
    EXPECT_EQ(got.err, "") << c.what;
    EXPECT_TRUE(file_text(file) == c.held) << c.what << ": the file was changed";
    // The signal came after the comparison's second read, a mebibyte in.
    const std::string injected = file_text(trace);
    const size_t signal = injected.find("--- SIG");
    ASSERT_NE(signal, std::string::npos) << injected;
    const size_t read = injected.rfind("pread64(", signal);
    ASSERT_NE(read, std::string::npos) << injected;
    EXPECT_NE(injected.substr(read, signal - read).find(", 1048576) = "), std::string::npos)
        << c.what << ": the signal came elsewhere\n"
        << injected.substr(read, signal - read);
  }
#ifdef RINGWALK_LINUX  // the portable build asks no affinity, the call injected at
  // --part counts the faces first, starting by asking which cores it may
  // use: three million cubes with m = n/2, whose count ticks many times.
  const Outcome part =
      traced({.input = ring_text(1500000, plain(3000000)), .args = {"--part=1/2"}}, trace,
             "rt_sigaction,sched_getaffinity", "sched_getaffinity:signal=TERM:when=1");
  EXPECT_EQ(part.signal, SIGTERM) << describe(part);
  std::string said = part.err;
#ifdef RINGWALK_SANITIZED
  // AddressSanitizer may warn of the stack it finds where the signal ends
  // the run: its words, not the program's.
  said = std::regex_replace(said,
                            std::regex("==[0-9]+==WARNING: ASan is ignoring requested "
                                       "__asan_handle_no_return[^\n]*\n[^\n]*\n[^\n]*\n"),
                            "");
#endif
  EXPECT_EQ(said, "");
  EXPECT_EQ(part.out, "");
  // The signal came once the run catches it.
  const std::string calls = file_text(trace);
  const size_t caught = calls.find("rt_sigaction(SIGTERM, {sa_handler=0x");
  EXPECT_LT(caught, calls.find("--- SIGTERM")) << calls;
#endif
}

// Once the counts are being written, a stop signal leaves whole lines: here
// numbers of thousands of digits into a socket that takes little at a time.
TEST(Stop, ACountStoppedWhileWritingLeavesWholeLines) {
  const int n = 30000;
  Piped run({.input = ring_text(0, plain(n)), .args = {"--count"}, .socket = true});
  // Counted, and blocked writing.
  ASSERT_TRUE(eventually([&] { return blocked_writing(run.pid, 1).has_value(); }));
  kill(run.pid, SIGTERM);
  const std::string got = run.rest();
  EXPECT_TRUE(died_by(run.wait_status(), SIGTERM));
  // Every walk counts: 2^(n-1) for each start face.
  mpz_class each;
  mpz_ui_pow_ui(each.get_mpz_t(), 2, n - 1);
  std::string want;
  for (int s = 0; s < 6; ++s) want += each.get_str() + "\n";
  want += mpz_class(each * 6).get_str() + "\n";
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
  EXPECT_TRUE(want.compare(0, got.size(), got) == 0) << got.size();
}

// Standard output or input set non-blocking by another process is waited
// on, not failed, and its flags are left as they were.
TEST(Stop, NonBlockingDescriptors) {
  const auto cubes = plain(16);  // 2 MB, more than the pipe holds
  const std::string ring = ring_text(0, cubes);
  const std::string want = brute_report(0, cubes);
  {
    Piped run(
        {.input = ring, .in_child = [] { fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK); }});
    // A paused reader: the pipe fills and the run waits for room.
    EXPECT_TRUE(eventually([&] { return !run.running() || testing::polling(run.pid, 1); }));
    EXPECT_TRUE(run.running()) << "ended on a full pipe";
    EXPECT_TRUE(run.rest() == want);
    const int status = run.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  {
    testing::Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.make_raw();
    fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
    Piped run({.input = ring_text(0, plain(10)), .stdout_fd = pty.slave});
    // The terminal's buffer fills and the run waits for room.
    EXPECT_TRUE(eventually([&] { return !run.running() || testing::polling(run.pid, 1); }));
    std::string seen;
    while (run.running()) seen += read_for(pty.master, milliseconds(20));
    seen += pty.drain();
    const int status = run.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, brute_report(0, plain(10)));
    EXPECT_TRUE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
  }
  {
    // Standard input from a slow writer through a non-blocking pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    testing::Feeder feeder(fds[1], ring, testing::after_each_line(ring), 5000);
    Outcome got = run_ringwalk({.in_child = [&] { dup2(fds[0], 0); }});
    close(fds[0]);
    EXPECT_EQ(got.exit_code, 0) << describe(got);
    EXPECT_TRUE(got.out == want);
  }
  {
    // Waiting on a non-blocking input costs no processor time: the ring
    // comes in two pieces a second apart, and the run uses a small part of
    // that second (a run that spins uses most of it, even on a busy machine).
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome got;
    {
      testing::Feeder feeder(fds[1], ring, {ring.size() / 2}, 1000 * 1000);
      got = run_ringwalk({.in_child = [&] { dup2(fds[0], 0); }});
    }
    close(fds[0]);
    getrusage(RUSAGE_CHILDREN, &after);
    EXPECT_EQ(got.exit_code, 0) << describe(got);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double used = seconds(after.ru_utime) + seconds(after.ru_stime) -
                        seconds(before.ru_utime) - seconds(before.ru_stime);
    EXPECT_LT(used, 0.15) << "seconds of processor time while the input was idle";
  }
}

// A file that cannot grow ends at the last whole line written, so that a
// run resumed after it appends to a clean report.
TEST(Stop, AFullFileEndsAtAWholeLine) {
  const auto cubes = plain(16);
  const std::string full = brute_report(0, cubes);
  const std::string ring = ring_text(0, cubes);
  // A tiny file system of its own, where one can be mounted.
  char dir[] = "/tmp/ringwalk-full-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const bool mounted = mount("tmpfs", dir, "tmpfs", 0, "size=64k") == 0;
  struct Case {
    const char* what;
    std::string path;
    std::string before;  // already in the file, which is appended to
    rlim_t size_limit;
    const char* err;
    bool overwrite = false;  // opened read-write at its start (`1<>file`), not appended to
  } cases[] = {
      {"file-size limit", std::string(dir) + "-limited", "", 100000,
       "ringwalk: write error: File too large\n"},
      {"file-size limit, appending", std::string(dir) + "-appended", "old\n", 100000,
       "ringwalk: write error: File too large\n"},
      {"full file system", std::string(dir) + "/full", "", RLIM_INFINITY,
       "ringwalk: write error: No space left on device\n"},
      // The file's end is not where this run's bytes end: the bytes past the
      // limit are another's, and no cut may take them.
      {"file-size limit, overwriting a longer file", std::string(dir) + "-overwritten",
       std::string(300000, '.'), 100003, "ringwalk: write error: File too large\n", true},
  };
  for (const Case& c : cases) {
    if (c.size_limit == RLIM_INFINITY && !mounted) continue;  // no way to fill a disk here
    {
      int fd = open(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_EQ(write(fd, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
      close(fd);
    }
    Outcome got =
        run_ringwalk({.input = ring, .in_child = [&] {
                        int fd = open(c.path.c_str(), c.overwrite ? O_RDWR : O_WRONLY | O_APPEND);
                        dup2(fd, 1);
                        close(fd);
                        rlimit limit{c.size_limit, c.size_limit};
                        setrlimit(RLIMIT_FSIZE, &limit);
                      }});
    EXPECT_EQ(got.exit_code, 3) << c.what << describe(got);  // an I/O failure
    EXPECT_EQ(got.err, c.err) << c.what;
    int fd = open(c.path.c_str(), O_RDONLY);
    std::string written;
    char block[1 << 16];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) written.append(block, static_cast<size_t>(n));
    close(fd);
    unlink(c.path.c_str());
    if (c.overwrite) {
      ASSERT_NE(full[c.size_limit - 1], '\n') << "the limit must tear a line";
      ASSERT_EQ(written.size(), c.before.size()) << c.what;
      EXPECT_TRUE(written.compare(c.size_limit, std::string::npos, c.before, c.size_limit) == 0)
          << c.what;
      EXPECT_TRUE(full.compare(0, c.size_limit, written, 0, c.size_limit) == 0) << c.what;
      continue;
    }
    ASSERT_TRUE(written.starts_with(c.before)) << c.what;
    written.erase(0, c.before.size());
    ASSERT_FALSE(written.empty()) << c.what;
    EXPECT_EQ(written.back(), '\n') << c.what;
    EXPECT_TRUE(full.compare(0, written.size(), written) == 0) << c.what;
  }
  if (mounted) umount(dir);
  rmdir(dir);
}

// Memory running out, in the big-number library or our own numbers while
// counting, or anywhere while listing, is reported as such, never by an
// abort. Counting by passes, which knows its size, fits as many passes at
// once as there is room for, or refuses at once saying what it needs.
TEST(Stop, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits tried";
#endif
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    rlim_t enough_kib = 400000;  // above the least that runs, it has run by this much
    bool refuses = false;        // some limit below that is refused at once
    bool threaded = true;        // runs on threads, each taking its stack
  } cases[] = {
      // Identical cubes, so that the counts are long in memory from the start:
      // twelve passes of 6 * 2001 numbers of 2000 bits take 36 MB, two 6 MB.
      {"counting",
       ring_text(2000, std::vector<testing::Cube>(4000, {2, 4, 6, 1, 3, 5})),
       {"-c"},
       24000,
       true},
      {"listing", testing::all_flip_ring(200000), {}, 400000, false, false},
      // Every walk counts: the numbers are GMP's, in its allocation functions.
      {"counting every walk", ring_text(0, std::vector<testing::Cube>(300000, kPlainCube)), {"-c"}},
  };
  auto run_within = [](rlim_t kib, const std::string& ring, const std::vector<std::string>& args) {
    return run_ringwalk({.input = ring, .args = args, .timeout_seconds = 2, .in_child = [&] {
                           rlimit limit{kib << 10, kib << 10};
                           setrlimit(RLIMIT_AS, &limit);
                         }});
  };
  // The runs at limits from `from` KiB up, as many at once as there are
  // cores, to the first that has enough memory (it goes to its end, or for
  // two seconds), or to 400,000 KiB. The steps are 200 KiB for the first
  // 8 MiB, where the loader, the runtime and the first allocations meet
  // their limits, and 1 MiB above, where counting's threads take their
  // stacks a few megabytes at a time.
  auto sweep = [&](rlim_t from, const std::string& ring, const std::vector<std::string>& args,
                   rlim_t fine = 200) {
    std::vector<rlim_t> limits;
    for (rlim_t kib = from; kib <= 400000; kib += kib < from + 8192 ? fine : 1024) {
      limits.push_back(kib);
    }
    const size_t width = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::pair<rlim_t, Outcome>> runs;
    for (size_t at = 0; at < limits.size(); at = runs.size()) {
      for (size_t i = at; i < std::min(limits.size(), at + width); ++i) {
        runs.emplace_back(limits[i], Outcome{});
      }
      std::vector<std::thread> threads;
      for (size_t i = at; i < runs.size(); ++i) {
        threads.emplace_back([&, i] { runs[i].second = run_within(runs[i].first, ring, args); });
      }
      for (std::thread& thread : threads) thread.join();
      for (size_t i = at; i < runs.size(); ++i) {
        const Outcome& got = runs[i].second;
        if (got.exit_code == 0 || got.signal == SIGALRM) {
          runs.resize(i + 1);
          return runs;
        }
      }
    }
    return runs;
  };
  const std::regex out_of_memory(
      "ringwalk: out of memory( \\(needed about [0-9.]+ [KMGT]?i?B more\\))?\n");
  // The least memory in which the program runs at all, on a one-cube ring,
  // in steps of 20 KiB: below it the dynamic loader fails (status 127,
  // before the program runs), or the program says it
  // is out of memory, even where the C++ runtime could not make its room
  // for exceptions at start-up.
  auto first_runs = sweep(6000, "1 0 1 2 3 4 5 6", {"-c"}, 20);
  ASSERT_EQ(first_runs.back().second.exit_code, 0);
  const rlim_t least = first_runs.back().first;
  first_runs.pop_back();
  for (const auto& [kib, got] : first_runs) {
    if (got.exit_code == 127) continue;  // the dynamic loader failed, before the program ran
    EXPECT_EQ(got.exit_code, 1) << kib << " KiB: " << describe(got);
    EXPECT_TRUE(std::regex_match(got.err, out_of_memory)) << kib << " KiB: " << got.err;
  }
  for (const Case& c : cases) {
    // From there, raise the limit until the run goes to its end or for two
    // seconds: every run below that fails for want of memory, wherever it
    // runs out, and must say so.
    auto runs = sweep(least, c.ring, c.args);
    ASSERT_FALSE(runs.empty()) << c.what;
    const rlim_t first = runs.back().first;
    EXPECT_LE(first, least + c.enough_kib) << c.what << ": the limit it first ran in";
    runs.pop_back();  // the one with enough
    int refusals = 0, sized = 0;
    for (const auto& [kib, got] : runs) {
      ASSERT_EQ(got.signal, 0) << c.what << ", " << kib << " KiB: " << describe(got);
      EXPECT_EQ(got.exit_code, 1) << c.what << ", " << kib << " KiB";
      const bool refused = got.err.starts_with("ringwalk: --count needs about ") &&
                           got.err.find(
                               " for this ring (m = 2000 of n = 4000); this machine "
                               "allows about ") != std::string::npos;
      EXPECT_TRUE(std::regex_match(got.err, out_of_memory) || refused)
          << c.what << ", " << kib << " KiB: " << got.err;
      refusals += refused;
      // A refusal says the size too, where the room is worked out exactly.
      sized += refused || got.err.find(" (needed about ") != std::string::npos;
      EXPECT_EQ(got.out, "") << c.what;
    }
    EXPECT_GT(runs.size(), 0u) << c.what;
#ifdef RINGWALK_LINUX
    EXPECT_EQ(refusals > 0, c.refuses) << c.what;
#else
    // Without /proc the room cannot leave out what is mapped already, so a
    // refusal may come as running out of memory instead.
    EXPECT_FALSE(refusals > 0 && !c.refuses) << c.what;
#endif
    // Where the size of what failed is known, the message says it.
    EXPECT_GT(sized, 0) << c.what;
    // Past the first limit it runs in, too few threads may start, or one
    // may run out of memory while the others go on: each such run still
    // ends by itself, in one piece or with the message. Such limits come
    // every few MiB (a thread's stack), each some hundreds of KiB wide.
    std::vector<std::pair<rlim_t, Outcome>> above;
    for (rlim_t kib = first + 128; c.threaded && kib <= first + 10240; kib += 256) {
      above.emplace_back(kib, Outcome{});
    }
    const size_t width = std::max(2u, std::thread::hardware_concurrency());
    for (size_t at = 0; at < above.size(); at += width) {
      std::vector<std::thread> threads;
      for (size_t i = at; i < std::min(above.size(), at + width); ++i) {
        threads.emplace_back(
            [&, i] { above[i].second = run_within(above[i].first, c.ring, c.args); });
      }
      for (std::thread& thread : threads) thread.join();
    }
    for (const auto& [kib, got] : above) {
      ASSERT_EQ(got.signal == 0 || got.signal == SIGALRM, true)
          << c.what << ", " << kib << " KiB: " << describe(got);
      if (got.signal == 0 && got.exit_code != 0) {
        EXPECT_EQ(got.exit_code, 1) << c.what << ", " << kib << " KiB";
        EXPECT_TRUE(std::regex_match(got.err, out_of_memory) ||
                    got.err.starts_with("ringwalk: --count needs about "))
            << c.what << ", " << kib << " KiB: " << got.err;
      }
    }
  }
}

// Lines reach the reader while the run goes on, not all at its end. On a
// long ring each start face sets up for a while and then writes one line
// longer than the writer's buffer. A line held until the buffer must make
// room for the next would arrive only when the next face is done, and the
// last two path lines would arrive together at the end; kept within the
// hold limit, the fifth arrives about a face's time before the end.
TEST(Stop, LinesArriveWhileTheRunGoesOn) {
  const int n = 3000000;
  Piped run({.input = testing::all_flip_ring(n)});
  std::string got;
  std::vector<std::chrono::steady_clock::time_point> path_line_at;  // when each arrived
  char block[1 << 16];
  ssize_t size;
  while ((size = read(run.out, block, sizeof block)) > 0) {
    const auto now = std::chrono::steady_clock::now();
    for (ssize_t i = 0; i < size; ++i) {
      if (block[i] != '\n') continue;
      // Path lines are the 1st, 3rd, ... of the report: each face's count follows.
      const size_t line = static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) +
                          static_cast<size_t>(std::count(block, block + i, '\n'));
      if (line % 2 == 0 && line < 12) path_line_at.push_back(now);
    }
    got.append(block, static_cast<size_t>(size));
  }
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(WIFEXITED(run.wait_status()));
  ASSERT_TRUE(got == testing::all_flip_report(n));
  ASSERT_EQ(path_line_at.size(), 6u);
  using seconds = std::chrono::duration<double>;
  const double last_face = seconds(ended - path_line_at[4]).count();
  const double four_faces = seconds(path_line_at[4] - path_line_at[0]).count();
  EXPECT_GT(last_face, four_faces / 8)
      << "the fifth line came " << last_face << " s before the end, four faces after the first in "
      << four_faces << " s";
}

// How a run's clock goes: see stepped_clock.h.
struct Stepping {
  bool no_threads = false;  // the run can start no thread: it counts on its main thread
};

// How far each read by a run's main thread moves its clock: a listing's
// first status line comes after twenty reads, a count's after a hundred.
constexpr int64_t kStepNs = 10 * 1000 * 1000;

// The clock of one run, which the test sets going: its page in a file of
// its own while it lasts. Its status line is drawn after a known number of
// ticks, not after a time that a fast machine may never reach.
class ChildClock {
 public:
  explicit ChildClock(Stepping stepping) {
    const char* dir = getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ringwalk-clock-XXXXXX";
    const int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(ftruncate(fd, sizeof(testing::ClockPage)), 0);
    void* mapped =
        mmap(nullptr, sizeof(testing::ClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    EXPECT_NE(mapped, MAP_FAILED);
    page_ = new (mapped) testing::ClockPage;
    page_->step_ns = kStepNs;
    page_->no_threads = stepping.no_threads;
  }
  ~ChildClock() {
    munmap(page_, sizeof(testing::ClockPage));
    unlink(path_.c_str());
  }
  ChildClock(const ChildClock&) = delete;
  ChildClock& operator=(const ChildClock&) = delete;

  // Whether this system can give a run the clock; where not, the test skips.
  static bool available() {
#ifdef RINGWALK_STEPPED_CLOCK
    return true;
#else
    return false;
#endif
  }
  // In the child, just before exec: the run takes this clock.
  void use() const {
#ifdef RINGWALK_STEPPED_CLOCK
    std::string preload = RINGWALK_STEPPED_CLOCK;
    if (const char* before = getenv("LD_PRELOAD")) preload += std::string(":") + before;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(testing::kClockPageVariable, path_.c_str(), 1);
#endif
  }
  // Seconds on the run's clock since it began: how far its main thread has
  // looked; 0 until it has started.
  double seconds() const {
    return static_cast<double>(page_->now_ns.load() - page_->start_ns.load()) / 1e9;
  }
  // The seconds on its clock at its first write to standard error, if any.
  std::optional<double> first_error_at() const {
    const int64_t at = page_->first_error_ns.load();
    if (at == 0) return std::nullopt;
    return static_cast<double>(at - page_->start_ns.load()) / 1e9;
  }

 private:
  std::string path_;
  testing::ClockPage* page_ = nullptr;
};

constexpr const char* kNoChildClock = "no clock can be preloaded into a run on this system";

// Whether the main thread of `pid` waits in a write to its standard output:
// the pipe there is full. From the kernel's account of the call it is in.
bool blocked_writing(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  return call >> number >> fd && number == SYS_write && fd == "0x1";
}

// How long a watched run may go by its own clock without showing what the
// test waits for: many times every delay of the status line.
constexpr double kOverdueSeconds = 30;

// The status line on a terminal while the report goes elsewhere.
// Limits a watched run starts with.
struct Limits {
  rlim_t address_space = RLIM_INFINITY;
  rlim_t file_size = RLIM_INFINITY;
};

struct Watched {
  testing::Pty pty;
  ChildClock clock;
  std::optional<Piped> run;
  std::string seen;

  // Starts ringwalk with `args` reading `ring`, standard error on the
  // terminal (of `columns` columns, with `term` as TERM) and standard output
  // on `stdout_fd` (/dev/null if -1), on a clock that goes as `stepping` says.
  Watched(const std::string& ring, std::vector<std::string> args, int columns, const char* term,
          int stdout_fd = -1, Limits limits = {}, Stepping stepping = {})
      : clock(stepping) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    ioctl(pty.slave, TIOCSWINSZ, &size);
    const int null = open("/dev/null", O_WRONLY);
    run.emplace(testing::Spawn{.input = ring,
                               .args = std::move(args),
                               .stdout_fd = stdout_fd >= 0 ? stdout_fd : null,
                               .stderr_fd = pty.slave,
                               .in_child = [this, term, limits] {
                                 clock.use();
                                 if (term) {
                                   setenv("TERM", term, 1);
                                 } else {
                                   unsetenv("TERM");
                                 }
                                 const rlimit as{limits.address_space, limits.address_space};
                                 const rlimit fsize{limits.file_size, limits.file_size};
                                 setrlimit(RLIMIT_AS, &as);
                                 setrlimit(RLIMIT_FSIZE, &fsize);
                               }});
    close(null);
  }
  pid_t pid() const { return run->pid; }
  // Reads the terminal until `text` shows; false if the run ends first, or
  // goes on long past every delay of the status line by its clock.
  bool wait_for(const std::string& text) {
    while (seen.find(text) == std::string::npos) {
      // Asked before reading: a run that ends after an empty read may have
      // drawn its line in between.
      const bool ended = !run->running();
      const bool overdue = clock.seconds() > kOverdueSeconds;
      std::string more = read_for(pty.master, milliseconds(20));
      seen += more;
      if ((ended || overdue) && more.empty()) return false;
    }
    return true;
  }
  // Reads the terminal while the run goes on, which a full terminal would
  // hold, to its end.
  int finish() {
    while (run->running()) seen += read_for(pty.master, milliseconds(20));
    const int status = run->wait_status();
    seen += pty.drain();
    return status;
  }
};

// Each drawn line, as the terminal shows it: the text between carriage returns.
std::vector<std::string> drawn(const std::string& seen) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = seen.find('\r', at)) != std::string::npos) {
    size_t end = seen.find('\r', at + 1);
    lines.push_back(seen.substr(at + 1, end == std::string::npos ? end : end - at - 1));
    at = at + 1;
  }
  return lines;
}

// The count a status line shows before `noun`: "1.07 G lines" is 1.07e9.
std::optional<double> shown_count(const std::string& line, const std::string& noun) {
  const size_t end = line.find(noun);
  if (end == std::string::npos) return std::nullopt;
  const size_t start = line.rfind(", ", end);
  double number = 0;
  char prefix = 0;
  const std::string field = line.substr(start + 2, end - start - 2);
  const int got = std::sscanf(field.c_str(), "%lf %c", &number, &prefix);
  if (got < 1) return std::nullopt;
  const std::string prefixes = "kMGTPE";
  if (got == 2) {
    const size_t power = prefixes.find(prefix);
    if (power == std::string::npos) return std::nullopt;
    number *= std::pow(1000.0, static_cast<double>(power + 1));
  }
  return number;
}

TEST(Stop, TheStatusLineFitsAndIsErasedOnEveryWayOut) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  struct Case {
    const char* what;
    int columns;
    const char* term;
    int stop;  // the signal that ends it, or 0 to let it end
  } cases[] = {
      {"wide, interrupted", 200, "xterm", SIGINT},
      {"40 columns, terminated", 40, "xterm", SIGTERM},
      {"dumb terminal", 60, "dumb", SIGINT},
      {"no TERM", 60, nullptr, SIGHUP},
      {"empty TERM", 60, "", SIGINT},
      {"a run that ends", 80, "xterm", 0},
      // A terminal that does not say how wide it is: taken as 80 columns.
      {"0 columns", 0, "xterm", SIGINT},
  };
  for (const Case& c : cases) {
    // An endless listing, or one of a second or so.
    Watched run(c.stop ? endless_ring() : ring_text(0, plain(26)), {}, c.columns, c.term);
    ASSERT_TRUE(run.wait_for("ringwalk: ")) << c.what << ": no status line";
    if (c.stop) kill(run.pid(), c.stop);
    const int status = run.finish();
    if (c.stop) {
      EXPECT_TRUE(died_by(status, c.stop)) << c.what << " " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << " " << status;
    }
    const bool ansi = c.term != nullptr && *c.term != '\0' && std::string(c.term) != "dumb";
    EXPECT_EQ(run.seen.find('\x1b') != std::string::npos, ansi) << c.what;
    const size_t columns = c.columns > 0 ? static_cast<size_t>(c.columns) : 80;
    size_t widest = 0;
    for (const std::string& line : drawn(run.seen)) {
      std::string text = line.substr(0, line.find('\x1b'));
      EXPECT_LT(text.size(), columns) << c.what << ": " << text;
      widest = std::max(widest, text.size());
      // At 80 columns what matters most stays in view.
      if (columns == 80 && text.find_first_not_of(' ') != std::string::npos) {
        EXPECT_TRUE(std::regex_search(text, std::regex("^ringwalk: [0-9]+% done, [^,]+ left, ")))
            << c.what << ": " << text;
      }
    }
    // Whole fields go from its end, so it may stop well short of the edge.
    EXPECT_GE(widest, std::min<size_t>(columns / 2, 40)) << c.what << ": the line is cut short";
    // Erased last: the line ends with the escape, or with blanks and a return.
    if (ansi) {
      EXPECT_TRUE(run.seen.ends_with("\r\x1b[K")) << c.what;
    } else {
      const std::vector<std::string> lines = drawn(run.seen);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2].find_first_not_of(' '), std::string::npos) << c.what;
      EXPECT_TRUE(run.seen.ends_with("\r")) << c.what;
    }
    EXPECT_TRUE(run.seen.starts_with("\rringwalk: ")) << c.what;
  }
}

// What the status line says, end to end: each engine's lines are counted
// as they are written, and the percent done is their share of the lines the
// run will write: the range's size, or the size of the whole report where
// it is cheap to estimate. Each run is stopped once it has drawn a few.
TEST(Stop, TheStatusLineCountsTheLinesOfEachEngine) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    double expected;  // path lines the run will write
  } cases[] = {
      // Two keeps allowed on long lines: listed by runs of flips.
      // Two keeps allowed on long lines, some 8 million a face: listed by
      // runs of flips, the first 20 million of them.
      {"by runs", ring_text(3998, plain(4000)), {"--lines=1-20000000"}, 2e7},
      // Every walk counts, 2^27 a face: cube by cube, the whole report estimated.
      {"cube by cube", ring_text(0, plain(28)), {}, 6.0 * (1 << 27)},
  };
  for (Case& c : cases) {
    c.args.push_back("--progress=always");
    Watched run(c.ring, c.args, 200, "xterm");
    std::vector<std::string> lines;
    while (lines.size() < 3 && run.run->running()) {
      run.seen += read_for(run.pty.master, milliseconds(100));
      lines = drawn(run.seen);
    }
    kill(run.pid(), SIGINT);
    run.finish();
    lines = drawn(run.seen);
    ASSERT_GE(lines.size(), 3u) << c.what << ": " << run.seen;
    double most = 0;
    for (const std::string& line : lines) {
      if (line.empty() || line[0] == '\x1b') continue;  // the eraser
      const std::optional<double> written = shown_count(line, " lines");
      ASSERT_TRUE(written.has_value()) << c.what << ": " << line;
      const size_t done = line.find("% done");
      ASSERT_NE(done, std::string::npos) << c.what << ": " << line;
      const size_t from = line.rfind(' ', done) + 1;
      const unsigned percent = static_cast<unsigned>(std::stoul(line.substr(from, done - from)));
      // Three digits of the count: within half a percent of it.
      EXPECT_NEAR(percent, 100.0 * *written / c.expected, 1.5) << c.what << ": " << line;
      most = std::max(most, *written);
    }
    EXPECT_GT(most, 0) << c.what << ": no line counted";
  }
}

// The listing's status line follows it from one start face to the next,
// and its percent done stays within the share of the faces before and
// the face under way: on 27 plain cubes each face writes as many lines.
TEST(Stop, TheStatusLineFollowsTheStartFace) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  constexpr int n = 23;
#else
  constexpr int n = 27;
#endif
  Watched run(ring_text(0, plain(n)), {"--progress=always"}, 200, "xterm");
  int highest = 0;
  while (highest < 3 && run.run->running()) {
    run.seen += read_for(run.pty.master, milliseconds(50));
    for (const std::string& line : drawn(run.seen)) {
      unsigned face = 0;
      const size_t at = line.find("start face ");
      if (at != std::string::npos &&
          std::sscanf(line.c_str() + at, "start face %u/6", &face) == 1) {
        highest = std::max(highest, static_cast<int>(face));
      }
    }
  }
  kill(run.pid(), SIGINT);
  run.finish();
  int face_before = 1;
  for (const std::string& line : drawn(run.seen)) {
    unsigned percent = 0, face = 0;
    if (std::sscanf(line.c_str(), "ringwalk: %u%% done", &percent) != 1) continue;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("start face "), "start face %u/6", &face), 1)
        << line;
    EXPECT_GE(static_cast<int>(face), face_before) << line;
    face_before = static_cast<int>(face);
    EXPECT_GE(percent + 1.0, 100.0 * (face - 1) / 6) << line;
    EXPECT_LE(percent, 100.0 * face / 6 + 1) << line;
  }
  EXPECT_GE(highest, 3) << "the line stayed on the first faces: " << run.seen;
}

// A run that ends with a message after its status line is drawn takes the
// line off the screen first, so the message stands on a row of its own:
// --part refused for a report of 2^64 lines or more, the index refused for
// want of memory, and a write that fails.
TEST(Stop, TheStatusLineIsErasedBeforeAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit set";
#endif
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  struct Case {
    const char* what;
    int64_t m;  // of three million cubes
    std::vector<std::string> args;
    Limits limits;
    const char* message;
    int status = 1;  // a refusal; 3 for a write error
  } cases[] = {
      // Each of the six faces counted first.
      {"--part refused",
       1500000,
       {"--part=1/2"},
       {},
       "ringwalk: --part: the report has 2^64 lines or more"},
      // Three keeps allowed: some 4.5 * 10^12 lines a face, so a range in
      // face 6 has five faces counted and the sixth indexed first. The
      // index takes 9 MiB, the listing after it about 100.
      {"index refused",
       2999997,
       {"--lines=26000000000000-26000000000001"},
       {.address_space = rlim_t{100} << 20},
       "ringwalk: cannot reach the lines asked for: the line index of this ring"},
      // Lines once the index is made, into a file that may not grow.
      {"write error",
       2999997,
       {"--lines=26000000000000-"},
       {.file_size = 1000},
       "ringwalk: write error: File too large",
       3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--progress=always");
    char path[] = "/tmp/ringwalk-stop-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    Watched run(ring_text(c.m, plain(3000000)), args, 100, "xterm", file, c.limits);
    close(file);
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.what << " " << status;
    ASSERT_TRUE(run.seen.starts_with("\rringwalk: ")) << c.what << ": not drawn";
    const size_t message = run.seen.find(c.message);
    ASSERT_NE(message, std::string::npos) << c.what << ": " << run.seen;
    EXPECT_TRUE(run.seen.substr(0, message).ends_with("\r\x1b[K"))
        << c.what << ": the message follows the status line: " << run.seen;
  }
}

// An empty range expects no lines, so the status line shows no percent
// done while the run works its way to where the range would start: here in
// the last face of three million cubes with three keeps allowed (a tenth
// as many in the slower sanitized build), so that five faces are counted
// first and then the last indexed.
TEST(Stop, AnEmptyRangeShowsNoPercent) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  constexpr uint64_t n = 300000;
#else
  constexpr uint64_t n = 3000000;
#endif
  const uint64_t per_face = 1 + (n - 1) + (n - 1) * (n - 2) / 2;  // path lines
  const uint64_t first = 5 * (per_face + 1) + per_face / 2;
  const std::string ring = ring_text(n - 3, plain(n));
  Watched run(
      ring,
      {"--lines=" + std::to_string(first) + "-" + std::to_string(first - 1), "--progress=always"},
      200, "xterm");
  const int status = run.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(run.seen.starts_with("\rringwalk: start face ")) << "no status line drawn";
  EXPECT_EQ(run.seen.find('%'), std::string::npos) << run.seen;
  // Nor does an open range whose size would take a count to know: not
  // "0% done, > 100 years left" while the index is made.
  Watched open(ring, {"--lines=" + std::to_string(first) + "-", "--progress=always"}, 200, "xterm");
  ASSERT_TRUE(open.wait_for("start face")) << open.seen;
  kill(open.pid(), SIGINT);
  open.finish();
  EXPECT_EQ(open.seen.find('%'), std::string::npos) << open.seen;
  EXPECT_EQ(open.seen.find("years"), std::string::npos) << open.seen;
}

// Counting's status line shows once the count has run for a second of its
// clock, and counts a start face done when both its passes are: never more
// of the six than the share of the work done. Where the run can start no
// thread the passes run one after another on the main thread, which ticks
// from inside them, so the two differ as soon as a face's first pass is
// done; on its one core the passes, and the 64-bit counts, run on a thread
// that the main thread watches. Each is watched until it shows a face done.
TEST(Stop, TheCountingStatusLine) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  struct Case {
    const char* what;
    std::string ring;
    bool no_threads;
  } cases[] = {
      // A thousand keeps allowed: the plain passes, no stages.
      {"by passes", ring_text(3000, plain(4000)), true},
#ifdef RINGWALK_LINUX  // without affinity the passes take every core and end together
      {"by passes on a thread", ring_text(3000, plain(4000)), false},
#endif
      // Three keeps allowed: counts that fit 64 bits, a face after another.
      {"in 64 bits", ring_text(5999997, plain(6000000)), false},
  };
  for (const Case& c : cases) {
    // The run inherits this thread's cores: one, while it starts.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    Watched run(c.ring, {"--count", "--progress=always"}, 200, "xterm", -1, {},
                {.no_threads = c.no_threads});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    // The start faces a line shows done, if it is a counting line.
    const auto faces_done = [](const std::string& line) -> std::optional<unsigned> {
      unsigned percent = 0;
      const size_t done = line.find("/6 start faces done");
      if (std::sscanf(line.c_str(), "ringwalk: counting, %u%% done", &percent) != 1 ||
          done == std::string::npos) {
        return std::nullopt;  // the eraser
      }
      return static_cast<unsigned>(std::stoul(line.substr(line.rfind(' ', done) + 1)));
    };
    bool a_face_done = false;
    while (!a_face_done && run.wait_for("/6 start faces done") && run.run->running()) {
      for (const std::string& line : drawn(run.seen)) a_face_done |= faces_done(line) > 0u;
      run.seen += read_for(run.pty.master, milliseconds(20));
    }
    kill(run.pid(), SIGINT);
    run.finish();
    const std::optional<double> first = run.clock.first_error_at();
    ASSERT_TRUE(first.has_value()) << c.what << ": " << run.seen;
    EXPECT_GE(*first, 0.9) << c.what << ": seconds to the first status line";
    EXPECT_TRUE(a_face_done) << c.what << ": no face shown done: " << run.seen;
    for (const std::string& line : drawn(run.seen)) {
      unsigned percent = 0;
      const std::optional<unsigned> faces = faces_done(line);
      if (!faces) continue;
      std::sscanf(line.c_str(), "ringwalk: counting, %u%% done", &percent);
      EXPECT_LE(100.0 * *faces / 6, percent + 1.0) << c.what << ": " << line;
    }
  }
}

TEST(Stop, TheStatusLineIsErasedWhenTheReaderLeavesOrASecondSignalComes) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  for (int how : {0, 1}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the run must hold no read end
    Watched run(endless_ring(), {"--progress=always"}, 100, "xterm", fds[1]);
    close(fds[1]);
    // Keep the report flowing until the status line shows.
    std::atomic<bool> draining = true;
    std::thread reader([&] {
      while (draining) read_for(fds[0], milliseconds(10));
    });
    const bool shown = run.wait_for("lines");
    draining = false;
    reader.join();
    ASSERT_TRUE(shown) << how;
    if (how == 0) {
      close(fds[0]);  // the reader leaves
      EXPECT_TRUE(died_by(run.finish(), SIGPIPE));
    } else {
      // The reader stalls: the run fills the pipe and waits in a write (not
      // in one to a terminal that is full, which is kept read).
      while (!blocked_writing(run.pid()) && run.run->running()) {
        run.seen += read_for(run.pty.master, milliseconds(1));
      }
      kill(run.pid(), SIGINT);
      usleep(100 * 1000);
      kill(run.pid(), SIGTERM);
      EXPECT_TRUE(died_by(run.finish(), SIGTERM));
      close(fds[0]);
    }
    EXPECT_TRUE(run.seen.ends_with("\r\x1b[K")) << how;
  }
}

// --progress=always with standard error in a file writes plain lines, a
// whole line every few seconds, as a batch job's log wants.
TEST(Stop, TheStatusLineIntoAFile) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  const int err = testing::memory_file("");
  ASSERT_GE(err, 0);
  const int null = open("/dev/null", O_WRONLY);
  ChildClock clock({});
  Piped run({.input = endless_ring(),
             .args = {"--progress=always"},
             .stdout_fd = null,
             .stderr_fd = err,
             .in_child = [&] { clock.use(); }});
  close(null);
  // Past the first status line, which ends in a newline: some seconds into
  // the run by its clock.
  const auto a_line = [&] {
    struct stat st {};
    char last = 0;
    return fstat(err, &st) == 0 && st.st_size > 0 && pread(err, &last, 1, st.st_size - 1) == 1 &&
           last == '\n';
  };
  while (!a_line() && clock.seconds() < kOverdueSeconds) usleep(1000);
  kill(run.pid, SIGINT);
  EXPECT_TRUE(died_by(run.wait_status(), SIGINT));
  lseek(err, 0, SEEK_SET);
  const std::string said = read_for(err, milliseconds(0));
  close(err);
  ASSERT_FALSE(said.empty()) << "no status line in " << clock.seconds() << " s";
  EXPECT_EQ(said.find('\r'), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_EQ(said.back(), '\n') << said;
  EXPECT_TRUE(said.starts_with("ringwalk: ")) << said;
  EXPECT_NE(said.find("start face 1/6"), std::string::npos) << said;
}

TEST(Stop, StatusLineRules) {
  if (!ChildClock::available()) GTEST_SKIP() << kNoChildClock;
  // never: nothing, even where auto would draw.
  {
    Watched run(ring_text(0, plain(26)), {"--progress=never"}, 80, "xterm");
    EXPECT_TRUE(WIFEXITED(run.finish()));
    EXPECT_EQ(run.seen, "");
  }
  // --count draws one once it has run for a while, and erases it.
  {
    Watched run(ring_text(10000, plain(20000)), {"--count"}, 120, "xterm");
    ASSERT_TRUE(run.wait_for(" on average")) << run.seen;
    EXPECT_TRUE(std::regex_search(run.seen, std::regex("\rringwalk: counting, [0-9]+% done")))
        << run.seen;
    kill(run.pid(), SIGINT);
    EXPECT_TRUE(died_by(run.finish(), SIGINT));
    EXPECT_TRUE(run.seen.ends_with("\r\x1b[K")) << run.seen;
  }
  // --by-flips draws counting's line as --count does (its rows wait for the
  // counts), and erases it.
  {
    Watched run(ring_text(0, plain(12000)), {"--by-flips"}, 120, "xterm");
    ASSERT_TRUE(run.wait_for(" on average")) << run.seen;
    EXPECT_TRUE(std::regex_search(run.seen, std::regex("\rringwalk: counting, [0-9]+% done")))
        << run.seen;
    kill(run.pid(), SIGINT);
    EXPECT_TRUE(died_by(run.finish(), SIGINT));
    EXPECT_TRUE(run.seen.ends_with("\r\x1b[K")) << run.seen;
  }
  // auto, with the report on the same terminal: no status line in it. The
  // run lasts long past the first redraw: six lines of two million faces.
  {
    testing::Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.make_raw();
    const int n = 2000000;
    ChildClock clock({});
    Piped run({.input = testing::all_flip_ring(n),
               .stdout_fd = pty.slave,
               .stderr_fd = pty.slave,
               .in_child = [&] { clock.use(); }});
    std::string seen;
    while (run.running()) seen += read_for(pty.master, milliseconds(20));
    seen += pty.drain();
    EXPECT_TRUE(WIFEXITED(run.wait_status()));
    EXPECT_GT(clock.seconds(), 1.0) << "the run ended before a line was due";
    EXPECT_EQ(seen.find("ringwalk"), std::string::npos);
    EXPECT_TRUE(seen == testing::all_flip_report(n)) << seen.size() << " bytes";
  }
  // auto, with standard output on the terminal but the report in -o FILE:
  // the line is drawn, for it is the report that counts. Three keeps
  // allowed on three million cubes: the index takes a while.
  {
    testing::Pty pty;
    ASSERT_GE(pty.slave, 0);
    char path[] = "/tmp/ringwalk-stop-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    ChildClock clock({});
    Piped run({.input = ring_text(2999997, plain(3000000)),
               .args = {"-o", path, "--lines=26000000000000-"},
               .stdout_fd = pty.slave,
               .stderr_fd = pty.slave,
               .in_child = [&] { clock.use(); }});
    std::string seen;
    while (run.running() && seen.find("start face") == std::string::npos &&
           clock.seconds() < kOverdueSeconds) {
      seen += read_for(pty.master, milliseconds(20));
    }
    kill(run.pid, SIGINT);
    run.wait_status();
    unlink(path);
    EXPECT_NE(seen.find("\rringwalk: start face "), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace ringwalk
