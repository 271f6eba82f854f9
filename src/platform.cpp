/*
 * Hides two system calls that differ between Linux and elsewhere.
 */
#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

namespace ringwalk {

void ask_pipe_to_hold(int fd, size_t bytes) {
#ifdef RINGWALK_LINUX
  // The result is ignored: on anything but a pipe this fails.
  fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

int sync_data(int fd) {
#ifdef RINGWALK_LINUX
  return fdatasync(fd);
#else
  return fsync(fd);
#endif
}

}  // namespace ringwalk
