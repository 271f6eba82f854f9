// What an output file already holds, for --continue: how many whole lines,
// and the first and last of them, so that the run can check them against
// the report and append what comes after. A torn last line (bytes after the
// last newline, as a run killed in a write leaves) is not kept.
#pragma once

#include <cstdint>
#include <string>

namespace ringwalk {

struct KeptLines {
  uint64_t lines = 0;  // whole lines, each ended by '\n'
  uint64_t bytes = 0;  // the bytes they take, from the start; a torn line follows
  std::string first;   // the first whole line, without its '\n'
  std::string last;    // the last whole line, without its '\n'
};

// Reads the file open on `fd` from its start to its end, in blocks, without
// moving its offset. Returns "" with `kept` filled in, or the reason the
// file could not be read (strerror's text).
std::string read_kept_lines(int fd, KeptLines& kept);

}  // namespace ringwalk
