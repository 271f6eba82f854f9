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
  std::string folder;  // for a file this run made: the folder it is in, links followed
  dev_t device = 0;    // the file locked, which `path` must still name at the end
  ino_t inode = 0;
};

// The outcome of open_output().
enum class Opening {
  kOpen,
  kRefused,  // running again would refuse again (status 1)
  kFailed,   // the file system failed (status 3)
  kStopped,  // a stop signal came while it waited
};

// Opens `path` for `use` into `file`, following links as a shell's '>'
// does: a link to a missing file makes that file. Never waits in open()
// for a FIFO's other end to continue or check (O_NONBLOCK, then fstat);
// to write, it waits for a FIFO's reader as '>' does, asking again every
// tenth of a second. Refuses (with `refusal` set, nothing changed) a file
// that is the ring's own (same device and inode as `ring`, when given: a
// hard link included), a file that cannot be opened or locked, and, to
// continue or check, anything but a regular file; kFailed where the file
// system is at fault (see status_for_error). Takes a lock on a regular file
// for as long as it stays open (which other machines see only where the file
// system carries locks between them): exclusive to write or
// continue, shared to check. While another process holds it, says once on
// standard error "waiting for another process writing FILE" and waits.
// Once the lock is held, `path` must still name the file locked: a file
// moved or removed while this run waited gives way to the one now at
// `path`, opened afresh. A stop signal caught while it waits or retries
// gives kStopped. Only once the lock is held is a file for kWriting
// emptied, so that a waiting run never destroys what the running one
// writes. Says once on standard error where the file system keeps locks to
// this machine (see lock_scope.h), and goes on.
Opening open_output(const std::string& path, OutputUse use, const struct stat* ring,
                    const std::string& ring_name, OutputFile& file, std::string& refusal);

// Ends a run that wrote to (or checked) `file`: a regular file's data is
// synced to disk, its name is checked to name it still, and it is closed
// (and, for one this run created, the folder's entry for it synced).
// Returns "" when all of that succeeded, else the message: a write error,
// or that the file left its name. Either is an I/O failure (status 3).
std::string close_output(OutputFile& file);

// Gives each of standard input, output and error that is closed a
// descriptor that fails every read or write with EBADF (as a closed one
// would), so that no file opened later takes its number: a report or a
// message written there would land in that file.
void hold_closed_standard_descriptors();

// Closes standard output, as a run that wrote its report there ends:
// returns "" or the message for its last bytes not written (a file system
// that reports an error only at close). Standard output closed from the
// start is no error: nothing was written to it.
std::string close_standard_output();

}  // namespace ringwalk
