// Whether a file's locks reach other machines: on a file system that keeps
// them on each client (FUSE file systems such as sshfs, but for the few
// whose daemons share them, as ceph-fuse and GlusterFS's; NFS mounted
// nolock or with local POSIX locks), a run on another machine takes its
// own lock on the same file and does not wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ringwalk {

// For the file open on `fd`: the name of its file system ("fuse.sshfs",
// "nfs4 mounted local_lock=all") where that file system keeps locks to
// this machine, else "" (locks that reach every client, or nothing known:
// a system without statfs's f_type or /proc/self/mountinfo).
std::string local_lock_file_system(int fd);

// The same from what the system says: statfs's `f_type` for the file, the
// text of /proc/self/mountinfo, and the file's device (st_dev's major and
// minor numbers), which names its mount there.
std::string local_locks_in(int64_t f_type, std::string_view mountinfo, uint32_t major,
                           uint32_t minor);

}  // namespace ringwalk
