#include "lock_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef RINGWALK_LINUX
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <vector>

namespace ringwalk {
namespace {

// statfs's f_type of every FUSE file system (linux/magic.h).
constexpr int64_t kFuseMagic = 0x65735546;

// FUSE file systems whose daemons take POSIX locks to the cluster, rather
// than leaving them to this kernel as sshfs and most others do.
constexpr std::string_view kFuseWithSharedLocks[] = {"fuse.ceph-fuse", "fuse.glusterfs"};

// The words of one line, split at spaces.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    if (space != 0) words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

// Whether the comma-separated `options` hold one that keeps NFS's POSIX
// locks (which open file description locks are, to NFS) on this client:
// nolock, local_lock=posix or local_lock=all; its text, or "".
std::string_view local_nfs_option(std::string_view options) {
  while (!options.empty()) {
    const size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    if (option == "nolock" || option == "local_lock=posix" || option == "local_lock=all") {
      return option;
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return {};
}

}  // namespace

std::string local_locks_in(int64_t f_type, std::string_view mountinfo, uint32_t major,
                           uint32_t minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  // A line: ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
  std::string_view type, options, super_options;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    const std::vector<std::string_view> words = words_of(mountinfo.substr(0, end));
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    if (words.size() < 6 || words[2] != device) continue;
    size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (dash + 1 >= words.size()) continue;
    type = words[dash + 1];
    options = words[5];
    super_options = dash + 3 < words.size() ? words[dash + 3] : std::string_view{};
  }
  if (f_type == kFuseMagic) {
    for (std::string_view shared : kFuseWithSharedLocks) {
      if (type == shared) return "";
    }
    return type.empty() ? "a FUSE file system" : std::string(type);
  }
  if (type == "nfs" || type == "nfs4") {
    std::string_view option = local_nfs_option(super_options);
    if (option.empty()) option = local_nfs_option(options);
    if (!option.empty()) return std::string(type) + " mounted " + std::string(option);
  }
  return "";
}

std::string local_lock_file_system(int fd) {
#ifdef RINGWALK_LINUX
  struct statfs fs {};
  struct stat st {};
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return "";
  std::string mountinfo;
  const int info = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (info >= 0) {
    char block[1 << 16];
    ssize_t got;
    while ((got = read(info, block, sizeof block)) > 0) {
      mountinfo.append(block, static_cast<size_t>(got));
    }
    close(info);
  }
  return local_locks_in(static_cast<int64_t>(fs.f_type), mountinfo, major(st.st_dev),
                        minor(st.st_dev));
#else
  (void)fd;
  return "";
#endif
}

}  // namespace ringwalk
