// Preloaded into a run (LD_PRELOAD), holds it inside its output: the first
// write to a regular file goes through, and at the second the run makes
// the file named by RINGWALK_HOLD (its process id in it) and waits there
// until it is killed. A test that must kill a run part of the way through
// its file waits for that file and then kills, however slow the machine:
// the file then holds exactly the run's first write, never all of it.
// Signals the run catches (SIGTERM) do not end the wait; SIGKILL does.
// Without RINGWALK_HOLD, or where no next write() is found, writes go
// straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
// whoever sees MARKER sees it whole; then waits until killed.
[[noreturn]] void hold(const char* marker, WriteFunction next) {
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
  for (;;) pause();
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
