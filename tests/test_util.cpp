/*
 * Builds ring inputs, works out the reports they should give by plain enumeration, and runs the
 * ringwalk binary or its report code to get the real ones. run_ringwalk() goes from fork to exit
 * and hands back output, exit code and signal, while Piped leaves the child running so a test can
 * read, signal and reap it step by step. Pty and Feeder supply terminals and input that arrives in
 * pieces. The /proc helpers tell what a live process is doing, and eventually() turns such a check
 * into a bounded wait.
 */
#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"
#include "report.h"
#include "ring_reader.h"

namespace ringwalk::testing {
namespace {

// Uses pread with its own offset, because a child that wrote through a dup of `fd` shares its file
// position and leaves it at the end, where a plain read would find nothing.
std::string contents_of(int fd) {
  std::string out;
  char block[1 << 16];
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, block, sizeof block, at);
    if (got <= 0) break;
    out.append(block, static_cast<size_t>(got));
    at += got;
  }
  return out;
}

}  // namespace

int memory_file(std::string_view contents) {
  int fd = memfd_create("ringwalk-test", 0);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // Whoever reads `fd` next, a child included, starts at the shared position, so it must go back
  // to the start after the writes.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Runs in a forked child and never returns. `words` must be complete before the pointers are
// taken, since growing it could move the strings that argv points into.
void exec_ringwalk(const std::vector<std::string>& args) {
  std::vector<std::string> words = {RINGWALK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be flushed twice.
  _exit(127);
}

std::string ring_text(int64_t m, const std::vector<Cube>& cubes) {
  std::string text = std::to_string(cubes.size()) + " " + std::to_string(m) + "\n";
  for (const Cube& cube : cubes) {
    for (int i = 0; i < 6; ++i) {
      text += static_cast<char>('0' + cube[i]);
      text += i < 5 ? ' ' : '\n';
    }
  }
  return text;
}

namespace {

// The report over the given walks of each start face, `choices` being their
// choice numbers in increasing order.
std::string report_over(int64_t m, const std::vector<Cube>& cubes,
                        const std::vector<uint64_t>& choices) {
  // One bit of a choice number stands for each cube but the last, so n must be at least 1 and at
  // most 65.
  const int n = static_cast<int>(cubes.size());
  // opposite[k][v]: the face across from v on cube k (0-based k).
  std::vector<std::array<int, 7>> opposite(cubes.size());
  for (int k = 0; k < n; ++k) {
    const Cube& x = cubes[k];
    // Places 0 and 5, 1 and 3, 2 and 4 face each other: the cube 1 2 3 4 5 6 pairs 1 with 6, 2
    // with 4 and 3 with 5.
    opposite[k][x[0]] = x[5];
    opposite[k][x[5]] = x[0];
    opposite[k][x[1]] = x[3];
    opposite[k][x[3]] = x[1];
    opposite[k][x[2]] = x[4];
    opposite[k][x[4]] = x[2];
  }
  std::string report;
  uint64_t total = 0;
  for (int s = 1; s <= 6; ++s) {
    uint64_t count = 0;
    for (uint64_t choice : choices) {
      int face = s;
      int64_t flips = 0;
      std::string path = "A";
      path += std::to_string(s);
      for (int k = 0; k < n - 1; ++k) {
        // The first cube has the highest bit, so increasing choice numbers compare walks by their
        // earliest cube, keep before flip. With n = 4, cube 0 reads bit 2 and cube 2 reads bit 0.
        if ((choice >> (n - 2 - k)) & 1) {
          face = opposite[k][face];
          ++flips;
          path += std::to_string(face);
        }
      }
      bool counts = false;
      // The last cube has no bit because the walk must close on s, which settles it: either its
      // flip leads back to s and counts as one more, or the face is s already and it is kept. That
      // last flip is not added to the path. With two cubes 1 2 3 4 5 6, s = 1 and m = 2, choice 1
      // gives path A16 with one flip, and the closing flip makes two.
      if (opposite[n - 1][face] == s) {
        counts = flips + 1 >= m;
      } else if (face == s) {
        counts = flips >= m;
      }
      if (counts) {
        report += path + "\n";
        ++count;
      }
    }
    report += std::to_string(count) + "\n";
    total += count;
  }
  report += std::to_string(total) + "\n";
  return report;
}

}  // namespace

// Tries all 2^(n-1) choices and holds them in memory at 8 bytes apiece, so it suits small rings;
// `cubes` must not be empty.
std::string brute_report(int64_t m, const std::vector<Cube>& cubes) {
  std::vector<uint64_t> choices(uint64_t{1} << (cubes.size() - 1));
  std::iota(choices.begin(), choices.end(), uint64_t{0});
  return report_over(m, cubes, choices);
}

// Reaches rings too long for brute_report() when m is close to n: a walk with at least m flips
// keeps at most n - m cubes, so few choices can count. With n = 65 and m = 62 that is up to three
// keeps among 64 bits.
std::string brute_report_few_keeps(int64_t m, const std::vector<Cube>& cubes) {
  const int bits = static_cast<int>(cubes.size()) - 1;
  // Shifting a 64-bit value by 64 is undefined, so 65 cubes need their own case.
  const uint64_t all = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const int64_t most_keeps = static_cast<int64_t>(cubes.size()) - m;
  // Every set of at most most_keeps (<= 3) keep positions, cleared from all-flip.
  std::vector<uint64_t> choices;
  auto add = [&](std::vector<int> keeps) {
    uint64_t choice = all;
    for (int k : keeps) choice &= ~(uint64_t{1} << k);
    choices.push_back(choice);
  };
  add({});
  for (int a = 0; a < bits && most_keeps >= 1; ++a) {
    add({a});
    for (int b = a + 1; b < bits && most_keeps >= 2; ++b) {
      add({a, b});
      for (int c = b + 1; c < bits && most_keeps >= 3; ++c) add({a, b, c});
    }
  }
  // report_over() needs increasing order, but the all-flip choice, the largest, was added first.
  std::sort(choices.begin(), choices.end());
  return report_over(m, cubes, choices);
}

// Counts report lines without walking, for rings whose cubes all have the same opposite pairs.
// After f flips among the first n - 1 cubes the face is back at the start if f is even, and needs
// the last cube's flip if f is odd, hence f + f % 2 flips in all. The 7 are six counts and the
// total. For n = 3 and m = 2, f = 1 gives 2 ways and f = 2 gives 1, so 6 * 3 + 7 = 25.
mpz_class plain_report_lines(int n, int64_t m) {
  mpz_class each = 0;
  for (int f = 0; f <= n - 1; ++f) {
    if (f + f % 2 < m) continue;
    mpz_class ways;
    mpz_bin_uiui(ways.get_mpz_t(), static_cast<unsigned long>(n - 1),
                 static_cast<unsigned long>(f));
    each += ways;
  }
  return 6 * each + 7;
}

// With a positive `pool`, cubes are drawn with repeats from that many arrangements; with 0, each
// cube is shuffled afresh. The caller's `rng` advances either way.
std::vector<Cube> random_ring(std::mt19937& rng, int n, int pool) {
  auto arrangement = [&rng] {
    Cube cube;
    std::iota(cube.begin(), cube.end(), 1);
    std::shuffle(cube.begin(), cube.end(), rng);
    return cube;
  };
  std::vector<Cube> choices;
  for (int i = 0; i < pool; ++i) choices.push_back(arrangement());
  std::vector<Cube> cubes;
  for (int k = 0; k < n; ++k) {
    cubes.push_back(pool > 0 ? choices[std::uniform_int_distribution<int>(0, pool - 1)(rng)]
                             : arrangement());
  }
  return cubes;
}

// Asks for as many flips as there are cubes, so no cube may be kept. Each cube line takes 12
// bytes, which the reserve counts on.
std::string all_flip_ring(int n) {
  std::string text = std::to_string(n) + " " + std::to_string(n) + "\n";
  text.reserve(text.size() + 12 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) text += "1 2 3 4 5 6\n";
  return text;
}

// Holds for even n, where flipping every cube ends on the start face, giving one walk per face.
// For n = 4 the first path is A1616; the closing flip back to 1 is not shown.
std::string all_flip_report(int n) {
  // Indexed by face, with index 0 as filler: 1 is across from 6, 2 from 4, 3 from 5.
  const char opposite[] = "0645231";
  std::string report;
  for (int s = 1; s <= 6; ++s) {
    report += 'A';
    report += static_cast<char>('0' + s);
    for (int k = 1; k < n; ++k) report += k % 2 ? opposite[s] : static_cast<char>('0' + s);
    report += "\n1\n";
  }
  return report + "6\n";
}

// Failures come back as text starting with "error: " or "refused: ", so a comparison with an
// expected report fails with the cause in view.
std::string report_in_process(std::string_view text, LineRange range) {
  CubeTable ring;
  std::string error = parse_ring(text, ring);
  if (!error.empty()) return "error: " + error;
  std::string captured;
  OutputSink out(&captured);
  Pacer pacer(&out, nullptr);
  const Reported outcome = write_report(ring, out, pacer, range);
  out.finish();
  // A refusal is told as such, not as a report that lacks lines.
  if (outcome.too_big) {
    return "refused: the line index needs " + std::to_string(outcome.index_bytes) +
           " bytes; the room is " + std::to_string(outcome.index_room);
  }
  if (outcome.pace != Pace::kGoOn) return "refused: the report was not written to its end";
  return captured;
}

// Lines count from 1 and both ends are included; a `last` beyond the text stops at its end. Every
// line, the last one too, must end in a newline.
std::string line_slice(const std::string& text, uint64_t first, uint64_t last) {
  std::string out;
  uint64_t line = 1;
  size_t at = 0;
  while (at < text.size() && line <= last) {
    size_t end = text.find('\n', at) + 1;
    if (line >= first) out.append(text, at, end - at);
    at = end;
    ++line;
  }
  return out;
}

uint64_t line_count(const std::string& text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// Output goes to memory files rather than pipes, so the child can't block on a full pipe and
// waiting for it before reading is enough.
Outcome run_ringwalk(const Run& run) {
  int in = run.stdin_path ? open(run.stdin_path, O_RDONLY) : memory_file(run.input);
  int out = run.stdout_path ? open(run.stdout_path, O_WRONLY) : memory_file("");
  int err = memory_file("");

  pid_t pid = fork();
  if (pid == 0) {
    // A pending alarm survives exec, so a run that hangs dies of SIGALRM and shows up in
    // outcome.signal.
    alarm(run.timeout_seconds);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs after the redirections, so it sees the descriptors 0 to 2 that the program will get.
    if (run.in_child) run.in_child();
    if (run.close_stdin) close(0);
    if (run.close_stdout) close(1);
    for (int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    exec_ringwalk(run.args);
  }
  Outcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (!run.stdout_path) outcome.out = contents_of(out);
  outcome.err = contents_of(err);
  for (int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
  return outcome;
}

// If any step fails, it returns before setting a member. O_NOCTTY keeps the terminal from becoming
// the test process's controlling one.
Pty::Pty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  master = fd;
  slave_path = ptsname(fd);
  slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
}

// Turns off output processing, such as newline becoming carriage return and newline, so the master
// sees the bytes as written.
void Pty::make_raw() {
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
}

// Writes a mark behind whatever the slave side has been given and reads the master until it shows
// up. A terminal keeps its order, so everything before the mark had been written earlier.
std::string Pty::drain() {
  static constexpr std::string_view kMark = "\x01ringwalk-test-drained\x01";
  std::string seen;
  if (master < 0 || slave < 0) return seen;
  for (size_t marked = 0; marked < kMark.size();) {
    const ssize_t wrote = write(slave, kMark.data() + marked, kMark.size() - marked);
    if (wrote > 0) {
      marked += static_cast<size_t>(wrote);
    } else if (errno == EAGAIN) {
      seen += read_for(master, std::chrono::milliseconds(20));  // `slave` is full: make room
    } else if (errno != EINTR) {
      return seen;
    }
  }
  // A terminal's writers never outlast a minute here; past that the mark is lost.
  seen = read_until(master, kMark, std::chrono::minutes(1), std::move(seen));
  // Cuts the mark off; if it never came, find() gives npos and min() keeps all that was read.
  seen.resize(std::min(seen.find(kMark), seen.size()));
  return seen;
}

Pty::~Pty() {
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

// With stdout_fd given, fds[0] stays -1 and so does `out`: the output is then read elsewhere, not
// through this object.
Piped::Piped(const Spawn& spawn) {
  int in = memory_file(spawn.input);
  int fds[2] = {-1, -1};
  if (spawn.stdout_fd >= 0) {
    fds[1] = dup(spawn.stdout_fd);
  } else if (spawn.socket) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    // Small buffers at both ends make the writer block soon once the test stops reading.
    int small = 4096;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  } else if (pipe(fds) != 0) {
    return;
  }
  pid = fork();
  if (pid == 0) {
    alarm(spawn.timeout_seconds);
    // A shell's background job starts with SIGINT ignored, which the run
    // would keep: the stop signals start at their defaults instead.
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
    // An ignored signal stays ignored across exec, unlike a handler.
    if (spawn.ignored) signal(spawn.ignored, SIG_IGN);
    dup2(in, 0);
    dup2(fds[1], 1);
    if (spawn.stderr_fd >= 0) dup2(spawn.stderr_fd, 2);
    close(in);
    // If the child kept the read end, the test closing its own would not leave the pipe without
    // readers, and the child's writes would not fail.
    if (fds[0] >= 0) close(fds[0]);
    close(fds[1]);
    if (spawn.in_child) spawn.in_child();
    exec_ringwalk(spawn.args);
  }
  close(in);
  // While the parent holds the write end, reads from `out` can't reach end of file.
  close(fds[1]);
  out = fds[0];
}

Piped::~Piped() {
  if (out >= 0) close(out);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Reads a byte at a time so that nothing after the newline is taken from what rest() returns
// later. At end of file the partial line is returned.
std::string Piped::first_line() {
  std::string got;
  char c;
  while (read(out, &c, 1) == 1) {
    got += c;
    if (c == '\n') break;
  }
  return got;
}

std::string Piped::rest() {
  std::string got;
  char block[1 << 16];
  ssize_t n;
  while ((n = read(out, block, sizeof block)) > 0) got.append(block, static_cast<size_t>(n));
  return got;
}

bool Piped::running() {
  // Without reaping it, so that wait_status() still has its status.
  siginfo_t info{};
  // With WNOHANG, waitid succeeds and leaves si_pid 0 while the child has not ended. A failed
  // call, as after wait_status(), counts as not running.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int Piped::wait_status() {
  int status = 0;
  waitpid(pid, &status, 0);
  // Once reaped, the number may go to another process, so the destructor must not signal it.
  pid = -1;
  return status;
}

// Collects for the whole of `wait` instead of returning at the first bytes; end of file or an
// error stops it early.
std::string read_for(int fd, std::chrono::milliseconds wait) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + wait;
  char block[1 << 16];
  // Once the wait is over, only what `fd` holds then is read: a writer that
  // never pauses, on a machine where it outruns this reader, would
  // otherwise be read for ever.
  std::optional<size_t> held;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !held) {
      int bytes = 0;
      held = ioctl(fd, FIONREAD, &bytes) == 0 ? static_cast<size_t>(std::max(bytes, 0)) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1) break;
    // Held bytes are counted down: with 100000 held, it reads 65536, then 34464, then stops at 0
    // even if more has arrived.
    const size_t most = held ? std::min(sizeof block, *held) : sizeof block;
    if (most == 0) break;
    ssize_t got = read(fd, block, most);
    if (got <= 0) break;
    out.append(block, static_cast<size_t>(got));
    if (held) *held -= static_cast<size_t>(got);
  }
  return out;
}

// Searches all of `got`, so text split between two reads is still found. The result may run past
// `text`, or lack it if time ran out, so callers must check.
std::string read_until(int fd, std::string_view text, std::chrono::milliseconds wait,
                       std::string got) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    got += read_for(fd, std::chrono::milliseconds(50));
  }
  return got;
}

// Writes `text` from a child, pausing after each cut. Cuts are increasing offsets no greater than
// the text's size; with "ab\ncd\n" and a cut at 3, two writes of 3 bytes can reach the reader
// apart.
Feeder::Feeder(int fd, const std::string& text, const std::vector<size_t>& cuts,
               unsigned pause_us) {
  pid = fork();
  if (pid == 0) {
    size_t done = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t end : ends) {
      while (done < end) {
        ssize_t wrote = write(fd, text.data() + done, end - done);
        if (wrote <= 0) _exit(1);
        done += static_cast<size_t>(wrote);
      }
      usleep(pause_us);
    }
    _exit(0);
  }
  // Takes over `fd`: with the parent's copy closed, the child's exit can bring the reader end of
  // file.
  close(fd);
}

// Waits without killing, so the input must be read or its reader closed first, or this blocks.
Feeder::~Feeder() {
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// The condition is tested before the clock, so it gets at least one try.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<SystemCall> asleep_in(pid_t task) {
  // "NR arg0 arg1 ...", or "running", or "-1 sp pc" outside any call.
  std::ifstream in("/proc/" + std::to_string(task) + "/syscall");
  std::string word;
  if (!(in >> word) || word == "running" || word == "-1") return std::nullopt;
  SystemCall call;
  // The call number is in decimal, but its arguments are in hexadecimal.
  call.number = std::strtol(word.c_str(), nullptr, 10);
  for (uint64_t& arg : call.args) {
    if (!(in >> word)) return std::nullopt;
    arg = std::strtoull(word.c_str(), nullptr, 16);
  }
  return call;
}

std::optional<SystemCall> blocked_writing(pid_t pid, int fd) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // Looks at every thread, as any may be the writer. Passing `error` turns a process that has gone
  // into an empty loop instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const auto call = asleep_in(static_cast<pid_t>(std::stol(task.path().filename().string())));
    if (call && call->number == SYS_write && call->args[0] == static_cast<uint64_t>(fd)) {
      return call;
    }
  }
  return std::nullopt;
}

namespace {

// The value after `key` in /proc/PID/FILE, or "" if none.
std::string proc_field(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string word;
  while (in >> word) {
    if (word == key && in >> word) return word;
  }
  return "";
}

// Whether `signal`'s bit is set in a /proc/PID/status signal mask.
bool in_mask(const std::string& hex, int signal) {
  // Signal 1 is bit 0, hence the shift by one less: a mask of 4002 holds signals 2 and 15.
  return !hex.empty() && (std::strtoull(hex.c_str(), nullptr, 16) >> (signal - 1) & 1) != 0;
}

}  // namespace

// The second argument of both poll and ppoll is the number of descriptors. Some architectures have
// no SYS_poll, hence the #ifdef.
bool polling(pid_t task, uint64_t descriptors) {
  const auto call = asleep_in(task);
  if (!call || call->args[1] != descriptors) return false;
#ifdef SYS_poll
  if (call->number == SYS_poll) return true;
#endif
  return call->number == SYS_ppoll;
}

// Grows whenever the task gives up the processor by blocking, so two readings show whether it
// slept between them. An unreadable field reads as 0.
uint64_t sleeps(pid_t task) {
  return std::strtoull(proc_field(task, "status", "voluntary_ctxt_switches:").c_str(), nullptr, 10);
}

uint64_t bytes_written(pid_t pid) {
  return std::strtoull(proc_field(pid, "io", "wchar:").c_str(), nullptr, 10);
}

bool catches(pid_t pid, int signal) {
  return in_mask(proc_field(pid, "status", "SigCgt:"), signal);
}

// SigPnd holds signals sent to the one thread, ShdPnd those sent to the whole process, as by
// kill().
bool signal_pending(pid_t pid, int signal) {
  return in_mask(proc_field(pid, "status", "SigPnd:"), signal) ||
         in_mask(proc_field(pid, "status", "ShdPnd:"), signal);
}

// Gives offsets just past each newline, fit for Feeder's cuts: "a\nbc\n" gives 2 and 5.
std::vector<size_t> after_each_line(const std::string& text) {
  std::vector<size_t> cuts;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    cuts.push_back(at + 1);
  }
  return cuts;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed on return.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TempDir::TempDir(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name into `name` itself. Resolving symbolic links lets `path` match
  // paths that a program reports in resolved form.
  path = std::filesystem::canonical(mkdtemp(name.data())).string();
}

TempDir::~TempDir() { std::filesystem::remove_all(path); }

std::string describe(const Outcome& outcome) {
  return "exit " + std::to_string(outcome.exit_code) + ", signal " +
         std::to_string(outcome.signal) + ", stderr: " + outcome.err;
}

// Rounds a string of decimal digits to `digits` significant ones, at least 1, with ties going to
// the even digit. For two digits, 1250 gives 1.2e+3 and 1350 gives 1.4e+3; a number that already
// fits is returned unchanged.
std::string rounded_by_hand(const std::string& exact, size_t digits) {
  if (exact.size() <= digits) return exact;
  std::string head = exact.substr(0, digits);
  const std::string rest = exact.substr(digits);
  const bool past_half =
      rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
  const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
  size_t exponent = exact.size() - 1;
  if (past_half || (half && (head.back() - '0') % 2 == 1)) {
    size_t at = head.size();
    while (at > 0 && head[at - 1] == '9') head[--at] = '0';
    // The carry ran through all the digits: 996 to two digits turns 99 into 00, then 10 with the
    // exponent raised to 3, giving 1.0e+3.
    if (at == 0) {
      head = "1" + head.substr(0, digits - 1);
      ++exponent;
    } else {
      ++head[at - 1];
    }
  }
  if (digits > 1) head.insert(1, ".");
  return head + "e+" + std::to_string(exponent);
}

}  // namespace ringwalk::testing
