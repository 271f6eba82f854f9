// The file -o names in the ways a shell, a job runner or a person may hand
// it over: through links, as a FIFO, socket or device, moved or removed
// while a run holds it, on a file system that fails its close or sync, and
// with standard descriptors closed. Expected reports come from the brute
// force; expected statuses from the README: 1 refused, 3 an I/O failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lock_scope.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::describe;
using testing::kPlainCube;
using testing::Outcome;
using testing::read_file;
using testing::ring_text;
using testing::run_ringwalk;
using testing::write_file;

// A folder of this file's tests.
struct TempDir : testing::TempDir {
  TempDir() : testing::TempDir("ringwalk-output") {}
};

std::vector<testing::Cube> plain(int n) {
  return std::vector<testing::Cube>(static_cast<size_t>(n), kPlainCube);
}

const std::string& small_ring() {
  static const std::string ring = ring_text(2, plain(5));
  return ring;
}
const std::string& small_report() {
  static const std::string report = brute_report(2, plain(5));
  return report;
}

bool died_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// Waits until the run sleeps in one of the system calls that wait (a poll,
// a sleep, an open that blocks): it has reached a wait, not still reading
// its ring. False if it ends first.
bool waits_in_a_call(testing::Piped& run) {
  // x86-64 and aarch64 numbers: poll, ppoll, nanosleep, clock_nanosleep, openat.
#if defined(__x86_64__)
  const std::vector<int> waiting = {7, 271, 35, 230, 257};
#else
  const std::vector<int> waiting = {73, 101, 115, 56};
#endif
  const std::string path = "/proc/" + std::to_string(run.pid) + "/syscall";
  while (run.running()) {
    // The call's number, or "running" while it runs.
    std::ifstream in(path);
    std::string word;
    in >> word;
    for (int w : waiting) {
      if (word == std::to_string(w)) return true;
    }
    usleep(1000);
  }
  return false;
}

// -o through a link writes the file the link names, making it as a
// shell's '>' does; a link that cannot lead to a file is refused at once,
// saying why. (The run's alarm ends a run that retries for ever, which the
// test then sees as a signal.)
TEST(OutputFile, ThroughLinks) {
  TempDir dir;
  const std::string link = dir.path + "/link.txt", target = dir.path + "/out.txt";
  struct Case {
    const char* what;
    std::string points_to;  // relative to the folder
    std::vector<std::string> options;
    std::string message;  // "" for status 0 with the report in `target`
  } cases[] = {
      {"a link to a missing file", "out.txt", {}, ""},
      {"the same, continued", "out.txt", {"--continue"}, ""},
      {"a link into a missing folder", "missing/out.txt", {}, "No such file or directory"},
      {"the same, continued", "missing/out.txt", {"--continue"}, "No such file or directory"},
      {"a link to itself", "link.txt", {}, "Too many levels of symbolic links"},
      {"the same, continued", "link.txt", {"--continue"}, "Too many levels of symbolic links"},
      {"a link to a missing file, checked", "out.txt", {"--check"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    unlink(link.c_str());
    unlink(target.c_str());
    ASSERT_EQ(symlink(c.points_to.c_str(), link.c_str()), 0);
    std::vector<std::string> args = {"-o", link};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome got = run_ringwalk({.input = small_ring(), .args = args, .timeout_seconds = 20});
    if (c.message.empty()) {
      EXPECT_EQ(got.exit_code, 0) << c.what << ": " << describe(got);
      EXPECT_TRUE(read_file(target) == small_report()) << c.what;
      struct stat st {};
      EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << c.what;
    } else {
      EXPECT_EQ(got.exit_code, 1) << c.what << ": " << describe(got);
      EXPECT_EQ(got.err, "ringwalk: cannot open '" + link + "': " + c.message + "\n") << c.what;
    }
  }
}

// Every loop that retries ends at a stop signal, by that signal: here the
// open that creates FILE, which another process beats every time (a
// preloaded library makes each O_EXCL open fail with EEXIST).
TEST(OutputFile, ARetriedOpenEndsAtAStopSignal) {
  TempDir dir;
  const std::string file = dir.path + "/out.txt", mark = dir.path + "/retrying";
  testing::Piped run({.input = small_ring(),
                      .args = {"-o", file},
                      .in_child =
                          [&] {
                            setenv("LD_PRELOAD", RINGWALK_IO_FAULTS, 1);
                            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                            setenv("RINGWALK_EXCL_RACE", mark.c_str(), 1);
                          },
                      .timeout_seconds = 20});
  struct stat st {};
  while (stat(mark.c_str(), &st) != 0 && run.running()) usleep(1000);
  ASSERT_TRUE(run.running()) << "the run ended before it retried";
  kill(run.pid, SIGTERM);
  EXPECT_TRUE(died_by(run.wait_status(), SIGTERM));
}

// --check and --continue never wait in open() for a FIFO's writer: a FIFO,
// a socket or a device is refused at once. -o waits for a FIFO's reader,
// as '>' does, and a stop signal ends that wait by the signal; once a
// reader comes, the report goes through.
TEST(OutputFile, FifosSocketsAndDevices) {
  TempDir dir;
  const std::string fifo = dir.path + "/fifo", socket_path = dir.path + "/socket";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string file;
    const char* option;
    std::string message;
  } cases[] = {
      {fifo, "--check", "cannot check '" + fifo + "': not a regular file"},
      {fifo, "--continue", "cannot continue '" + fifo + "': not a regular file"},
      {"/dev/null", "--check", "cannot check '/dev/null': not a regular file"},
      {socket_path, "--check", "cannot open '" + socket_path + "': No such device or address"},
      {socket_path, "--continue", "cannot open '" + socket_path + "': No such device or address"},
  };
  for (const Case& c : cases) {
    const Outcome got = run_ringwalk(
        {.input = small_ring(), .args = {"-o", c.file, c.option}, .timeout_seconds = 20});
    EXPECT_EQ(got.exit_code, 1) << c.file << " " << c.option << ": " << describe(got);
    EXPECT_EQ(got.err, "ringwalk: " + c.message + "\n");
  }
  close(listener);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    testing::Piped run({.input = small_ring(), .args = {"-o", fifo}, .timeout_seconds = 20});
    ASSERT_TRUE(waits_in_a_call(run)) << "the run ended without a reader";
    kill(run.pid, signal);
    EXPECT_TRUE(died_by(run.wait_status(), signal)) << strsignal(signal);
  }
  testing::Piped run({.input = small_ring(), .args = {"-o", fifo}, .timeout_seconds = 20});
  ASSERT_TRUE(waits_in_a_call(run));
  const int reader = open(fifo.c_str(), O_RDONLY);
  std::string got;
  char block[4096];
  for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) got.append(block, n);
  close(reader);
  const int status = run.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, small_report());
}

// Reads `fd` until a newline has come; all that came.
std::string read_line(int fd) {
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1) {
    got += c;
    if (c == '\n') break;
  }
  return got;
}

// FILE moved or removed while one run writes it and another waits for it:
// the writer ends with status 3 and says so (its file is no longer the one
// at the name); the waiting run takes the file now at the name and ends
// with the whole report there. The writer is held stopped part-way
// (SIGSTOP) while the file is taken away.
TEST(OutputFile, MovedOrRemovedUnderARun) {
  const std::string ring = ring_text(0, plain(21));
  TempDir dir;
  const std::string want = dir.path + "/want.txt", file = dir.path + "/part.txt";
  const std::string aside = dir.path + "/aside.txt", mended = dir.path + "/mended.txt";
  ASSERT_EQ(run_ringwalk({.input = ring, .args = {"-o", want}}).exit_code, 0);
  const std::string report = read_file(want);
  enum How { kMoved, kRemoved, kMended };
  struct Case {
    const char* what;
    How how;
    std::vector<std::string> second;  // the waiting run's options
  } cases[] = {
      {"moved away", kMoved, {"--continue"}},
      {"removed", kRemoved, {}},
      // The README's mend: its whole lines copied out and moved over it.
      {"mended by head -c and mv", kMended, {"--continue"}},
  };
  for (const Case& c : cases) {
    unlink(file.c_str());
    const int null = open("/dev/null", O_WRONLY);
    int first_err[2], second_err[2];
    ASSERT_EQ(pipe(first_err), 0);
    ASSERT_EQ(pipe(second_err), 0);
    testing::Piped first({.input = ring,
                          .args = {"-o", file, "--continue"},
                          .stdout_fd = null,
                          .stderr_fd = first_err[1]});
    close(first_err[1]);
    struct stat st {};
    while (stat(file.c_str(), &st) != 0 || st.st_size < 1000000) usleep(1000);
    kill(first.pid, SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(first.pid, &stopped, WUNTRACED), first.pid);
    std::vector<std::string> args = c.second;
    args.insert(args.begin(), {"-o", file});
    testing::Piped second(
        {.input = ring, .args = args, .stdout_fd = null, .stderr_fd = second_err[1]});
    close(second_err[1]);
    close(null);
    EXPECT_EQ(read_line(second_err[0]),
              "ringwalk: waiting for another process writing " + file + "\n")
        << c.what;
    switch (c.how) {
      case kMoved:
        ASSERT_EQ(rename(file.c_str(), aside.c_str()), 0);
        break;
      case kRemoved:
        ASSERT_EQ(unlink(file.c_str()), 0);
        break;
      case kMended: {
        const std::string held = read_file(file);
        write_file(mended, held.substr(0, held.rfind('\n', held.size() / 2) + 1));
        ASSERT_EQ(rename(mended.c_str(), file.c_str()), 0);
        break;
      }
    }
    kill(first.pid, SIGCONT);
    const int first_status = first.wait_status();
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 3)
        << c.what << ": " << first_status;
    EXPECT_EQ(testing::read_for(first_err[0], std::chrono::seconds(5)),
              "ringwalk: " + file +
                  ": the file this run held there was moved or removed before it ended; run it "
                  "again\n")
        << c.what;
    const int second_status = second.wait_status();
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0)
        << c.what << ": " << second_status;
    EXPECT_EQ(testing::read_for(second_err[0], std::chrono::milliseconds(0)), "") << c.what;
    close(first_err[0]);
    close(second_err[0]);
    EXPECT_TRUE(read_file(file) == report) << c.what << ": the file at the name is not the report";
    unlink(aside.c_str());
  }
}

// A file system that fails FILE's close, sync or read (a preloaded library
// makes it so): status 3 with the error, never 0 nor a refusal. The file
// holds the report (or, where its read fails, what it held) here; only the
// file system's word is missing.
TEST(OutputFile, AFailedCloseOrSyncIsAnIOFailure) {
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  struct Case {
    const char* what;
    const char* variable;
    std::vector<std::string> options;
    bool exists;  // FILE there already, holding the first lines
    std::string message = "write error: Input/output error";
  } cases[] = {
      {"close, a new file", "RINGWALK_FAIL_CLOSE", {}, false},
      {"close, continued", "RINGWALK_FAIL_CLOSE", {"--continue"}, true},
      {"sync, a new file", "RINGWALK_FAIL_SYNC", {}, false},
      {"sync, continued", "RINGWALK_FAIL_SYNC", {"--continue"}, true},
      {"close, written over", "RINGWALK_FAIL_CLOSE", {}, true},
      {"read, continued",
       "RINGWALK_FAIL_READ",
       {"--continue"},
       true,
       "cannot read '" + file + "': Input/output error; not continuing"},
      {"read, checked",
       "RINGWALK_FAIL_READ",
       {"--check"},
       true,
       "cannot read '" + file + "': Input/output error"},
  };
  for (const Case& c : cases) {
    unlink(file.c_str());
    if (c.exists) write_file(file, testing::line_slice(small_report(), 1, 4));
    std::vector<std::string> args = {"-o", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome got = run_ringwalk({.input = small_ring(), .args = args, .in_child = [&] {
                                        setenv("LD_PRELOAD", RINGWALK_IO_FAULTS, 1);
                                        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                                        setenv(c.variable, file.c_str(), 1);
                                      }});
    EXPECT_EQ(got.exit_code, 3) << c.what << ": " << describe(got);
    EXPECT_EQ(got.err, "ringwalk: " + c.message + "\n") << c.what;
    const bool read_fails = std::string_view(c.variable) == "RINGWALK_FAIL_READ";
    EXPECT_TRUE(read_file(file) ==
                (read_fails ? testing::line_slice(small_report(), 1, 4) : small_report()))
        << c.what;
  }
  // Unmoved, the same library lets every run through.
  const Outcome plain_run =
      run_ringwalk({.input = small_ring(), .args = {"-o", file}, .in_child = [] {
                      setenv("LD_PRELOAD", RINGWALK_IO_FAULTS, 1);
                      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                    }});
  EXPECT_EQ(plain_run.exit_code, 0) << describe(plain_run);
}

// Standard output closed from the start (`ringwalk ... >&-`): a run that
// writes to it fails with a write error (status 3); one that writes
// nothing there (a range past the report's end, -o FILE, --check, a
// refusal) is not failed for it. Nor does FILE take the closed number:
// what goes to standard error never lands in it.
TEST(OutputFile, StandardOutputClosedFromTheStart) {
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  write_file(file, small_report());
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"the report", small_ring(), {}, 3, "ringwalk: write error: Bad file descriptor\n"},
      {"the counts", small_ring(), {"-c"}, 3, "ringwalk: write error: Bad file descriptor\n"},
      {"--help", "", {"--help"}, 3, "ringwalk: write error: Bad file descriptor\n"},
      {"a range past the end", small_ring(), {"--lines=1000-"}, 0, ""},
      {"--check", small_ring(), {"-o", file, "--check"}, 0, ""},
      {"-o FILE", small_ring(), {"-o", file}, 0, ""},
      {"a refused ring",
       "2 0\n1 2 3\n",
       {},
       1,
       "ringwalk: line 2: input ends in cube 1 of 2, after 3 of its 6 faces\n"},
  };
  for (const Case& c : cases) {
    const Outcome got = run_ringwalk({.input = c.input, .close_stdout = true, .args = c.args});
    EXPECT_EQ(got.exit_code, c.status) << c.what << ": " << describe(got);
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_TRUE(read_file(file) == small_report()) << c.what;
  }
  // Standard error closed, while the run waits for another's lock: its
  // "waiting" line goes nowhere, and FILE holds the report alone.
  const int holder = open(file.c_str(), O_RDWR | O_CLOEXEC);  // the run must not hold it too
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  testing::Piped run({.input = small_ring(), .args = {"-o", file, "--continue"}, .in_child = [] {
                        close(STDERR_FILENO);
                      }});
  ASSERT_TRUE(waits_in_a_call(run));
  close(holder);
  const int status = run.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(read_file(file) == small_report()) << read_file(file);
}

// Which file systems keep locks to one machine, from statfs's type and
// /proc/self/mountinfo as Linux writes them.
TEST(OutputFile, FileSystemsThatKeepLocksLocal) {
  constexpr int64_t kFuse = 0x65735546, kNfs = 0x6969, kExt4 = 0xef53;
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "40 22 0:45 / /mnt/sshfs rw,nosuid,nodev,relatime shared:20 - fuse.sshfs "
      "user@host:/data rw,user_id=0,group_id=0\n"
      "41 22 0:46 / /mnt/nfs3 rw,relatime - nfs server:/export "
      "rw,vers=3,rsize=1048576,nolock,proto=tcp,local_lock=all\n"
      "42 22 0:47 / /mnt/nfs4 rw,relatime - nfs4 server:/ "
      "rw,vers=4.2,hard,proto=tcp,local_lock=none,addr=10.0.0.1\n"
      "43 22 0:48 / /mnt/flock rw,relatime - nfs4 server:/ rw,vers=4.1,local_lock=flock\n"
      "44 22 0:49 / /mnt/posix rw,relatime - nfs4 server:/ rw,vers=4.1,local_lock=posix\n"
      "45 22 0:50 / /mnt/bare rw,relatime - nfs server:/export rw,vers=3,nolock\n"
      "46 22 0:51 /sub /mnt/bind rw shared:5 master:3 - fuse.rclone remote: rw\n"
      "47 22 0:52 / /mnt/ceph rw,relatime - fuse.ceph-fuse ceph-fuse rw,allow_other\n";
  struct Case {
    int64_t type;
    uint32_t major, minor;
    std::string want;
  } cases[] = {
      {kExt4, 8, 1, ""},
      {kFuse, 0, 45, "fuse.sshfs"},
      {kFuse, 0, 51, "fuse.rclone"},  // optional fields before the dash
      {kFuse, 0, 99, "a FUSE file system"},
      {kFuse, 0, 52, ""},  // ceph-fuse takes locks to the cluster
      {kNfs, 0, 46, "nfs mounted nolock"},
      {kNfs, 0, 47, ""},  // locks go to the server
      {kNfs, 0, 48, ""},  // only flock() locks stay local
      {kNfs, 0, 49, "nfs4 mounted local_lock=posix"},
      {kNfs, 0, 50, "nfs mounted nolock"},
      // A type that says no FUSE is not taken for one by its name.
      {kExt4, 0, 45, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_locks_in(c.type, mountinfo, c.major, c.minor), c.want)
        << c.major << ":" << c.minor;
  }
}

}  // namespace
}  // namespace ringwalk
