// Preloaded into a run to make its file systems look nearly full: fstatvfs
// says that RINGWALK_TEST_FREE_BYTES bytes are free, in blocks of 1 KiB,
// and passes everything else through.
#include <dlfcn.h>
#include <sys/statvfs.h>

#include <cstdlib>

namespace {

void shrink(struct statvfs* info) {
  const char* free_bytes = std::getenv("RINGWALK_TEST_FREE_BYTES");
  if (free_bytes == nullptr) return;
  const unsigned long long bytes = std::strtoull(free_bytes, nullptr, 10);
  info->f_frsize = 1024;
  info->f_bsize = 1024;
  info->f_bavail = info->f_bfree = bytes / 1024;
  if (info->f_blocks < info->f_bfree) info->f_blocks = info->f_bfree;
}

}  // namespace

extern "C" int fstatvfs(int fd, struct statvfs* info) {
  using Real = int (*)(int, struct statvfs*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstatvfs"));
  const int status = real(fd, info);
  if (status == 0) shrink(info);
  return status;
}
