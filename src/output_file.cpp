#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "quoted.h"
#include "stop_signals.h"

namespace ringwalk {
namespace {

// How often a waiting run asks for the lock again. A stop signal cuts the
// wait short; the lock, once free, is taken within this.
constexpr int kLockRetryMs = 100;

// Open file description locks belong to the open file, not to the process,
// so no other descriptor this process opens on the file can drop them;
// where they are missing, classic record locks do the same for a process
// that opens the file once.
#if defined(RINGWALK_LINUX) && defined(F_OFD_SETLK)
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// Tries for a lock on the whole file. Returns 0 when it is held, EAGAIN
// while another process holds one that conflicts, else an errno.
int try_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  while (fcntl(fd, kSetLock, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

// Opens `path`, creating it only for kWriting and kContinuing; `created`
// says whether this call made it.
int open_path(const std::string& path, OutputUse use, bool& created) {
  const int flags = (use == OutputUse::kWriting      ? O_WRONLY
                     : use == OutputUse::kContinuing ? O_RDWR
                                                     : O_RDONLY) |
                    O_CLOEXEC;
  created = false;
  for (;;) {
    // Never O_TRUNC: the file may be another run's, not yet ours to empty.
    const int fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT || use == OutputUse::kChecking) return fd;
    const int made = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (made >= 0 || errno != EEXIST) {
      created = made >= 0;
      return made;
    }
    // Another process made it between the two opens: open it as it is.
  }
}

// The folder that holds `path`: "." for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Opening open_output(const std::string& path, OutputUse use, const struct stat* ring,
                    const std::string& ring_name, OutputFile& file, std::string& refusal) {
  file = {};
  file.path = path;
  file.fd = open_path(path, use, file.created);
  if (file.fd < 0) {
    refusal = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return Opening::kRefused;
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0) {
    refusal = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return Opening::kRefused;
  }
  if (ring != nullptr && st.st_dev == ring->st_dev && st.st_ino == ring->st_ino) {
    refusal = quoted(path) + " and " + ring_name + " are the same file";
    return Opening::kRefused;
  }
  file.regular = S_ISREG(st.st_mode);
  if (!file.regular) {
    if (use == OutputUse::kWriting) return Opening::kOpen;
    refusal = std::string(use == OutputUse::kContinuing ? "cannot continue " : "cannot check ") +
              quoted(path) + ": not a regular file";
    return Opening::kRefused;
  }
  const short type = use == OutputUse::kChecking ? F_RDLCK : F_WRLCK;
  bool said = false;
  for (int error; (error = try_lock(file.fd, type)) != 0;) {
    if (error != EAGAIN) {
      refusal = "cannot lock " + quoted(path) + ": " + std::strerror(error);
      return Opening::kRefused;
    }
    if (!said) {
      std::fprintf(stderr, "ringwalk: waiting for another process writing %s\n",
                   file_name(path).c_str());
      said = true;
    }
    if (pending_stop_signal() != 0) return Opening::kStopped;
    poll(nullptr, 0, kLockRetryMs);  // a stop signal ends it early
  }
  if (use == OutputUse::kWriting && ftruncate(file.fd, 0) != 0) {
    refusal = "cannot empty " + quoted(path) + ": " + std::strerror(errno);
    return Opening::kRefused;
  }
  return Opening::kOpen;
}

std::string close_output(OutputFile& file) {
  std::string error;
  // A file system that cannot sync this kind of file says EINVAL; there is
  // nothing more to wait for then.
  if (file.regular && sync_data(file.fd) != 0 && errno != EINVAL) error = std::strerror(errno);
  if (close(file.fd) != 0 && error.empty() && errno != EINTR) error = std::strerror(errno);
  file.fd = -1;
  if (error.empty() && file.created) {
    // The new file's name must reach the disk too, or it may vanish with it.
    const int folder = open(folder_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      if (fsync(folder) != 0 && errno != EINVAL) error = std::strerror(errno);
      close(folder);
    }
  }
  return error;
}

std::string close_standard_output() {
  // Standard output closed from the start was never written to.
  if (close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) return std::strerror(errno);
  return "";
}

}  // namespace ringwalk
