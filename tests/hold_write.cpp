// Preloaded into a run (LD_PRELOAD), holds it inside its output: the first
// write to a regular file goes through, and at the second the run makes
// the file named by RINGWALK_HOLD (its process id in it) and waits there
// until it is killed. A test that must kill a run part of the way through
// its file waits for that file and then kills, however slow the machine:
// the file then holds exactly the run's first write, never all of it.
// A signal that ends a process (SIGTERM, SIGKILL) ends it there.
// Without RINGWALK_HOLD, or where no next write() is found, writes go
// straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

std::atomic<int> regular_writes{0};

bool is_regular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the process id into MARKER.tmp, renamed to MARKER, so that
// whoever sees MARKER sees it whole; then waits for a signal that ends a
// process and ends by it, as if the program had not caught it: the file
// keeps exactly the first write, whatever the program would have done on
// the signal. SIGCONT and other signals that end nothing are waited past.
[[noreturn]] void hold(const char* marker, WriteFunction next) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  char temporary[4096];
  const int length = std::snprintf(temporary, sizeof temporary, "%s.tmp", marker);
  const int fd = length > 0 && static_cast<size_t>(length) < sizeof temporary
                     ? open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                     : -1;
  if (fd >= 0) {
    char pid[32];
    const int size = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (size > 0) next(fd, pid, static_cast<size_t>(size));
    close(fd);
    rename(temporary, marker);
  }
  for (;;) {
    const int signal = sigwaitinfo(&all, nullptr);
    if (signal <= 0 || signal == SIGCONT || signal == SIGCHLD || signal == SIGWINCH ||
        signal == SIGURG) {
      continue;
    }
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
  }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* marker = std::getenv("RINGWALK_HOLD");
  if (marker != nullptr && *marker != '\0' && is_regular(fd) && ++regular_writes == 2) {
    hold(marker, next);
  }
  return next(fd, bytes, size);
}
