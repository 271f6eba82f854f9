// A library preloaded into the program (LD_PRELOAD) to make the file
// system fail where a test asks, by environment variables naming a file:
//   RINGWALK_FAIL_CLOSE=PATH  close() of a descriptor on PATH closes it and
//                             then fails with EIO, as a network file system
//                             reporting a lost write at close does;
//   RINGWALK_FAIL_SYNC=PATH   fdatasync() and fsync() on PATH fail with EIO;
//   RINGWALK_FAIL_READ=PATH   pread() on PATH fails with EIO, as a disk's
//                             bad block does;
//   RINGWALK_EXCL_RACE=MARK   every open() with O_CREAT | O_EXCL fails with
//                             EEXIST, as if another process made the file
//                             each time and removed it again; the first
//                             such failure creates the file MARK, so that
//                             the test knows the retrying has begun.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether `fd` is open on the file `variable` names.
bool on_named_file(int fd, const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size < 0) return false;
  target[size] = '\0';
  return std::strcmp(target, path) == 0;
}

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

int failed_sync(int fd, const char* name) {
  if (on_named_file(fd, "RINGWALK_FAIL_SYNC")) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(int)>(name)(fd);
}

}  // namespace

extern "C" {

int close(int fd) {
  const bool fail = on_named_file(fd, "RINGWALK_FAIL_CLOSE");
  const int closed = next<int (*)(int)>("close")(fd);
  if (closed != 0 || !fail) return closed;
  errno = EIO;
  return -1;
}

int fdatasync(int fd) { return failed_sync(fd, "fdatasync"); }

ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  if (on_named_file(fd, "RINGWALK_FAIL_READ")) {
    errno = EIO;
    return -1;
  }
  return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, size, at);
}
int fsync(int fd) { return failed_sync(fd, "fsync"); }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
  }
  const char* mark = std::getenv("RINGWALK_EXCL_RACE");
  if (mark != nullptr && (flags & O_CREAT) && (flags & O_EXCL)) {
    static bool marked = false;
    if (!marked) {
      marked = true;
      const long made = syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT, 0644);
      if (made >= 0) syscall(SYS_close, made);
    }
    errno = EEXIST;
    return -1;
  }
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

}  // extern "C"
