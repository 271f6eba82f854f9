/*
 * Keeps the Linux-only calls behind RINGWALK_LINUX; the two that merely ask for speed drop their
 * results, while sync_data hands its result back.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ringwalk {

void ask_pipe_to_hold(int fd, size_t bytes) {
#ifdef RINGWALK_LINUX
  fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

void advise_huge_pages(void* data, size_t bytes) {
#ifdef RINGWALK_LINUX
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inward to page bounds, since madvise needs an aligned start; with 4096-byte pages, 100
  // bytes at address 100 give begin 4096 and end 0, so the test below also keeps end - begin from
  // wrapping.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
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
