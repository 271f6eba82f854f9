#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"
#include "lock_scope.h"
#include "platform.h"
#include "quoted.h"
#include "stop_signals.h"

namespace ringwalk {
namespace {

// How often a waiting run asks again for the lock, or for a FIFO's reader.
// A stop signal cuts the wait short; what it waits for, once there, is
// taken within this.
constexpr int kRetryMs = 100;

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

// Waits a tenth of a second, or less if a signal comes. True if a stop
// signal has come.
bool wait_a_little() {
  if (pending_stop_signal() != 0) return true;
  poll(nullptr, 0, kRetryMs);
  return pending_stop_signal() != 0;
}

// What open_path() did.
enum class Opened { kOpen, kFailed, kStopped };

// Opens `path` into `fd`, creating it only for kWriting and kContinuing;
// `created` says whether this call made it. Fails with errno set.
Opened open_path(const std::string& path, OutputUse use, int& fd, bool& created) {
  // Never O_TRUNC: the file may be another run's, not yet ours to empty.
  // O_NONBLOCK so that a FIFO never holds the open; it is taken off once
  // the file is open.
  const int flags = (use == OutputUse::kWriting      ? O_WRONLY
                     : use == OutputUse::kContinuing ? O_RDWR
                                                     : O_RDONLY) |
                    O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  created = false;
  for (;;) {
    if (pending_stop_signal() != 0) return Opened::kStopped;
    fd = open(path.c_str(), flags);
    if (fd >= 0) return Opened::kOpen;
    if (errno == EINTR) continue;
    struct stat st {};
    if (errno == ENXIO && use == OutputUse::kWriting && stat(path.c_str(), &st) == 0 &&
        S_ISFIFO(st.st_mode)) {
      // A FIFO that no process reads yet: wait for its reader, as '>' does.
      if (wait_a_little()) return Opened::kStopped;
      continue;
    }
    if (errno != ENOENT || use == OutputUse::kChecking) return Opened::kFailed;
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      return Opened::kOpen;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Opened::kFailed;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A link to a file that does not exist (O_EXCL never follows a link):
      // make the file it names, as '>' does. Into a missing folder, or
      // through links that loop, this fails, and says why.
      fd = open(path.c_str(), flags | O_CREAT, 0666);
      if (fd >= 0) {
        created = true;
        return Opened::kOpen;
      }
      if (errno == EINTR) continue;
      return Opened::kFailed;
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

// The folder that holds the file `path` names, its links followed.
std::string real_folder_of(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return folder_of(path);
  std::string folder = folder_of(real);
  std::free(real);
  return folder;
}

// Whether `path` names the file with `st`'s device and inode.
bool names(const std::string& path, const struct stat& st) {
  struct stat now {};
  return stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The refusal, and how it counts, for a call on `path` that failed with
// `error`.
Opening refused(std::string& refusal, const char* doing, const std::string& path, int error) {
  refusal = std::string(doing) + " " + quoted(path) + ": " + std::strerror(error);
  return status_for_error(error) == kStatusRefused ? Opening::kRefused : Opening::kFailed;
}

}  // namespace

Opening open_output(const std::string& path, OutputUse use, const struct stat* ring,
                    const std::string& ring_name, OutputFile& file, std::string& refusal) {
  bool said = false;
  file = {};
  for (;;) {
    file.path = path;
    switch (open_path(path, use, file.fd, file.created)) {
      case Opened::kStopped:
        return Opening::kStopped;
      case Opened::kFailed:
        return refused(refusal, "cannot open", path, errno);
      case Opened::kOpen:
        break;
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return refused(refusal, "cannot open", path, errno);
    if (ring != nullptr && st.st_dev == ring->st_dev && st.st_ino == ring->st_ino) {
      refusal = quoted(path) + " and " + ring_name + " are the same file";
      return Opening::kRefused;
    }
    file.regular = S_ISREG(st.st_mode);
    if (!file.regular && use != OutputUse::kWriting) {
      refusal = std::string(use == OutputUse::kContinuing ? "cannot continue " : "cannot check ") +
                quoted(path) + ": not a regular file";
      return Opening::kRefused;
    }
    // Ours now: a FIFO or a device is written as any other descriptor,
    // waited on where it is full.
    const int flags = fcntl(file.fd, F_GETFL);
    if (flags < 0 || fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return refused(refusal, "cannot open", path, errno);
    }
    if (!file.regular) return Opening::kOpen;
    const short type = use == OutputUse::kChecking ? F_RDLCK : F_WRLCK;
    for (int error; (error = try_lock(file.fd, type)) != 0;) {
      if (error != EAGAIN) return refused(refusal, "cannot lock", path, error);
      if (!said) {
        std::fprintf(stderr, "ringwalk: waiting for another process writing %s\n",
                     file_name(path).c_str());
        said = true;
      }
      if (wait_a_little()) return Opening::kStopped;
    }
    // The lock is on the file opened; a run that waited for it may find
    // that file moved or removed meanwhile (a mend, another run's rm), and
    // then the file now at the name is the one to write or check.
    if (names(path, st)) {
      file.device = st.st_dev;
      file.inode = st.st_ino;
      break;
    }
    close(file.fd);
    file = {};
  }
  if (use == OutputUse::kWriting && ftruncate(file.fd, 0) != 0) {
    return refused(refusal, "cannot empty", path, errno);
  }
  if (file.created) file.folder = real_folder_of(path);
  if (const std::string local = local_lock_file_system(file.fd); !local.empty()) {
    std::fprintf(stderr,
                 "ringwalk: warning: %s is on %s, which keeps locks to this machine: a run on "
                 "another machine would not wait for this one\n",
                 file_name(path).c_str(), local.c_str());
  }
  return Opening::kOpen;
}

std::string close_output(OutputFile& file) {
  std::string error;
  // A file system that cannot sync this kind of file says EINVAL; there is
  // nothing more to wait for then.
  if (file.regular && sync_data(file.fd) != 0 && errno != EINVAL) error = std::strerror(errno);
  // Checked while the lock is still held: no run of ours writes the file
  // at the name meanwhile, but a person's mv or rm may have taken it away.
  struct stat st {};
  st.st_dev = file.device;
  st.st_ino = file.inode;
  const bool named = !file.regular || names(file.path, st);
  if (close(file.fd) != 0 && error.empty() && errno != EINTR) error = std::strerror(errno);
  file.fd = -1;
  if (error.empty() && file.created) {
    // The new file's name must reach the disk too, or it may vanish with it.
    const int folder = open(file.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      if (fsync(folder) != 0 && errno != EINVAL) error = std::strerror(errno);
      close(folder);
    }
  }
  if (!error.empty()) return "write error: " + error;
  if (!named) {
    return file_name(file.path) +
           ": the file this run held there was moved or removed before it ended; run it again";
  }
  return "";
}

void hold_closed_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Open the wrong way round, /dev/null fails each read or write with EBADF.
    const int held = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

std::string close_standard_output() {
  if (close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
    return std::string("write error: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace ringwalk
