// The file that -o names, opened and closed so that a run cannot end with
// status 0 over a wrong file: the ring's own file is never written over,
// one process at a time writes a file (another waits for it to end), and a
// run ends well only once the file's bytes are on disk.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ringwalk {

// What the file is opened for.
enum class OutputUse {
  kWriting,     // -o: emptied once it is ours, then written
  kContinuing,  // -o --continue: kept as it is, read, then cut and appended to
  kChecking,    // --check: only read
};

struct OutputFile {
  int fd = -1;
  bool regular = false;  // a regular file: locked, emptied, synced
  bool created = false;  // made by this run: the folder that holds it is synced too
  std::string path;
};

// The outcome of open_output().
enum class Opening { kOpen, kRefused, kStopped };

// Opens `path` for `use` into `file`. Refuses (with `refusal` set, nothing
// changed) a file that is the ring's own (same device and inode as `ring`,
// when given: a hard link included), a file that cannot be opened or locked,
// and, to continue or check, anything but a regular file. Takes a lock on a
// regular file for as long as it stays open, a lock NFS honours: exclusive
// to write or continue, shared to check. While another process holds it,
// says once on standard error "waiting for another process writing FILE"
// and waits; a stop signal caught while it waits gives kStopped. Only once
// the lock is held is a file for kWriting emptied, so that a waiting run
// never destroys what the running one writes.
Opening open_output(const std::string& path, OutputUse use, const struct stat* ring,
                    const std::string& ring_name, OutputFile& file, std::string& refusal);

// Ends a run that wrote to `file`: a regular file's data is synced to disk
// (and, for one this run created, the folder's entry for it), then the file
// is closed. Returns "" when all of that succeeded, else the reason.
std::string close_output(OutputFile& file);

// Closes standard output, as a run that wrote its report there ends:
// returns "" or the reason its last bytes could not be written (a file
// system that reports an error only at close).
std::string close_standard_output();

}  // namespace ringwalk
