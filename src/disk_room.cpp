/*
 * Measures free space and file length through an open descriptor, for regular files only.
 */
#include "disk_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace ringwalk {

std::optional<uint64_t> room_on_disk(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  struct statvfs system {};
  if (fstatvfs(fd, &system) != 0 || system.f_frsize == 0) return std::nullopt;
  // f_bavail counts units of f_frsize, not f_bsize: 1000 free at 4096 give 4096000 bytes. Widening
  // first keeps the product from overflowing narrower types.
  return static_cast<uint64_t>(system.f_bavail) * static_cast<uint64_t>(system.f_frsize);
}

uint64_t bytes_held(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return 0;
  // This is the file's length, so holes in a sparse file count too.
  return static_cast<uint64_t>(file.st_size);
}

}  // namespace ringwalk
