// Helpers shared by the tests: rings as text, a brute-force oracle written
// straight from the rules, and a way to run the built program.
#pragma once

#include <sys/types.h>
#include <array>
#include <chrono>
#include <cstdint>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "report.h"

namespace ringwalk::testing {

// A cube's six face numbers in input order: x1 opposite x6, x2 opposite x4,
// x3 opposite x5.
using Cube = std::array<int, 6>;
constexpr Cube kPlainCube = {1, 2, 3, 4, 5, 6};

// "n m" on the first line, then one cube per line.
std::string ring_text(int64_t m, const std::vector<Cube>& cubes);

// The report for the ring, found by trying every walk of every start face:
// each choice number from 0 to 2^(n-1) - 1, cube 1 as its top bit, flip as 1.
std::string brute_report(int64_t m, const std::vector<Cube>& cubes);

// The same for long rings with m near n, where only walks with few keeps can
// count: tries just the choice numbers with at most n - m keeps (0 bits) in
// their n - 1 bits, in increasing order, which are all the walks that can
// make m flips. Needs 2 <= n <= 65 and m >= n - 3.
std::string brute_report_few_keeps(int64_t m, const std::vector<Cube>& cubes);

// The number of lines in the report of n cubes that each pair 1-6, 2-4 and
// 3-5, with threshold m, worked out from the rules: a flip moves a walk from
// the start face s to the face opposite or back, so after f flips among the
// n - 1 choices it stands on s (f even) and closes as it stands, with f
// flips, or on the opposite (f odd) and closes by a last flip, with f + 1;
// each start face counts the same C(n - 1, f) walks for each f that reaches
// m, and the report adds a count line for each face and the total.
mpz_class plain_report_lines(int n, int64_t m);

// n cubes, each a random arrangement of 1..6. With `pool` > 0 the cubes are
// drawn from that many random arrangements, so arrangements repeat.
std::vector<Cube> random_ring(std::mt19937& rng, int n, int pool = 0);

// A ring of n cubes that each pair 1-6, 2-4 and 3-5, with m = n, and its
// report: only the walk that flips at every cube can count. From start s it
// alternates s and its opposite o; for even n, after n - 1 (odd) flips it
// stands on o at cube n and closes by flipping back to s. n must be even.
std::string all_flip_ring(int n);
std::string all_flip_report(int n);

// Parses `text` and writes its report (or lines `range` of it) in memory;
// on a refused input returns "error: " and the reader's message, and where
// the report is refused (its line index too big for the room) "refused: "
// and what it needed.
std::string report_in_process(std::string_view text, LineRange range = {});

// A file in memory holding `contents`, open at its start; for standard
// input and captured output. -1 if none could be made.
int memory_file(std::string_view contents);

// In a child process: runs the built binary with `args`. Never returns.
[[noreturn]] void exec_ringwalk(const std::vector<std::string>& args);

// Lines `first` to `last` of `text` (counting from 1, inclusive).
std::string line_slice(const std::string& text, uint64_t first, uint64_t last);
// The number of lines in `text`.
uint64_t line_count(const std::string& text);

// Running the built binary.
struct Run {
  std::string input;                  // standard input, unless one of the two below
  const char* stdin_path = nullptr;   // open this file as standard input
  bool close_stdin = false;           // start with standard input closed
  const char* stdout_path = nullptr;  // write standard output to this file
  bool close_stdout = false;          // start with standard output closed
  std::vector<std::string> args;
  unsigned timeout_seconds = 60;   // then SIGALRM ends the run, and the test fails
  std::function<void()> in_child;  // runs in the child just before exec
};
struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;
  std::string err;
};
Outcome run_ringwalk(const Run& run);

// A pseudo-terminal pair: `master` for the test to read, `slave` (opened,
// and also reachable by `slave_path`) to hand to a run. Both close with it;
// `master` is -1 if none could be had.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slave_path;
  Pty();
  ~Pty();
  // Raw mode, so that the terminal passes newlines through as they are.
  void make_raw();
  // Everything written to `slave` so far and not yet read from `master`.
  // A terminal hands its writers' bytes on to `master` a moment after they
  // are written, even once the writer has ended: this writes a mark to
  // `slave` behind them and reads up to it. "" if either is -1.
  std::string drain();
};

// How to start the built binary for a Piped run.
struct Spawn {
  std::string input;  // its standard input, from a file in memory
  std::vector<std::string> args;
  int ignored = 0;                 // a signal to set to SIG_IGN first, or 0
  bool socket = false;             // standard output a socket with small buffers, not a pipe
  int stdout_fd = -1;              // standard output, if not a new pipe (then Piped::out is -1)
  int stderr_fd = -1;              // standard error, if not the test's own
  std::function<void()> in_child;  // runs in the child just before exec
  unsigned timeout_seconds = 60;   // then SIGALRM ends the run
};

// The built binary writing to a pipe (or socket), the way a shell pipeline
// runs it, its stop signals (SIGINT, SIGTERM, SIGHUP) at their default
// actions even where the tests were started with one ignored. Killed, if
// still running, when this goes away.
struct Piped {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output

  explicit Piped(const Spawn& spawn);
  ~Piped();
  // Reads until the first newline (or the end of output).
  std::string first_line();
  // Reads to the end of output.
  std::string rest();
  bool running();
  // Waits for the run to end and returns its wait status.
  int wait_status();
};

// What `fd` delivers within `wait`, or until it ends; with no wait, what it
// holds now.
std::string read_for(int fd, std::chrono::milliseconds wait);

// `got` and what `fd` delivers after it, read until they hold `text` or
// `wait` has passed.
std::string read_until(int fd, std::string_view text, std::chrono::milliseconds wait,
                       std::string got = {});

// A child process that writes `text` to `fd` in pieces, cut after each
// offset in `cuts`, pausing `pause_us` microseconds between them, then
// closes it; the parent's copy of `fd` is closed. Waited for on destruction.
struct Feeder {
  pid_t pid = -1;
  Feeder(int fd, const std::string& text, const std::vector<size_t>& cuts, unsigned pause_us);
  ~Feeder();
};
// The offsets just past each newline of `text`.
std::vector<size_t> after_each_line(const std::string& text);

// Polls `condition` every millisecond until it holds. The deadline only
// turns a state that never comes into a failure instead of a hung test: a
// test asserts the result and never passes because time ran out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds deadline = std::chrono::seconds(60));

// A system call a thread sleeps in: its number and first three arguments.
struct SystemCall {
  long number = -1;
  std::array<uint64_t, 3> args{};
};
// The call that thread `task` (a process's first thread, or any thread id)
// is asleep in, from /proc/TASK/syscall; nullopt while it runs, once it has
// ended, or where the kernel does not tell.
std::optional<SystemCall> asleep_in(pid_t task);

// The write(2) to `fd` that some thread of process `pid` is blocked in (a
// full pipe or socket), or nullopt.
std::optional<SystemCall> blocked_writing(pid_t pid, int fd);

// Whether thread `task` waits in poll(2) (or ppoll) on `descriptors`
// descriptors: 1 for a writer waiting for room, 0 for a timed pause.
bool polling(pid_t task, uint64_t descriptors);

// The times thread `task` has gone to sleep of its own accord (its
// voluntary_ctxt_switches): a count that grows each time it waits again.
uint64_t sleeps(pid_t task);

// The bytes that process `pid`'s finished write calls have written, to any
// descriptor (the kernel's wchar); a write still blocked counts only once it
// returns. 0 where the kernel does not tell.
uint64_t bytes_written(pid_t pid);

// Whether process `pid` has a handler installed for `signal` (its SigCgt).
bool catches(pid_t pid, int signal);

// Whether `signal` is sent to process `pid` and not yet taken (its SigPnd
// or ShdPnd): once false after a kill(), the process has been handed it.
bool signal_pending(pid_t pid, int signal);

// The status line that tests print on failure.
std::string describe(const Outcome& outcome);

// --digits=N as a person would cut and round the exact decimal text `exact`
// by hand: the first N digits, one more if the rest is past half, or is
// half and the last digit kept is odd; 10^N carries into the exponent.
std::string rounded_by_hand(const std::string& exact, size_t digits);
// A file's bytes ("" if it cannot be read), and a file made to hold `text`.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// A folder of its own under TMPDIR (where it is set, so that a run of the
// tests can be given a folder and have whatever a killed test left
// removed), its links followed so that its names match those /proc shows;
// removed with all it holds.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& prefix = "ringwalk-test");
  ~TempDir();
};

}  // namespace ringwalk::testing
