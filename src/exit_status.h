// The process's exit statuses, as the README, the manual and --help give
// them, and which failures of a system call are the file system's (worth
// running again) rather than a refusal of what the command names.
#pragma once

#include <cerrno>

namespace ringwalk {

enum ExitStatus : int {
  kStatusDone = 0,
  // The input, FILE's contents, the memory or a file that cannot be opened
  // as asked: running again would refuse again.
  kStatusRefused = 1,
  kStatusUsage = 2,  // the command line is wrong
  // A read, write, sync, close or lock failed, the disk is full, or FILE
  // left its name during the run: running again may succeed.
  kStatusIoFailure = 3,
};

// The status for a file that could not be opened (or read as the ring)
// with `error`: the file system's failure (no room, an I/O or network
// error, no locks to be had) is worth running again; a name that is
// missing, not allowed, a directory or a loop of links is not.
inline int status_for_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EROFS:
    case ETXTBSY:
      return kStatusRefused;
    default:
      return kStatusIoFailure;
  }
}

}  // namespace ringwalk
