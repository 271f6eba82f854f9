// What an output file already holds, for --continue and --check: how many
// whole lines and the bytes they take, and a check that every one of those
// bytes is what the report has there. A torn last line (bytes after the
// last newline, as a run killed in a write leaves) is not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output_sink.h"

namespace ringwalk {

struct KeptLines {
  uint64_t lines = 0;  // whole lines, each ended by '\n'
  uint64_t bytes = 0;  // the bytes they take, from the start; a torn line follows
  uint64_t size = 0;   // the file's size: bytes past `bytes` are a torn line
};

// Reads the file open on `fd` from its start to its end, in blocks, without
// moving its offset. Returns "" with `kept` filled in, or the reason the
// file could not be read (strerror's text).
std::string read_kept_lines(int fd, KeptLines& kept);

// Compares the bytes it is handed, in order, with the first `bytes` bytes of
// the file open on `fd`, reading the file a block at a time beside them (no
// more memory than one block, however long the file). The first byte that
// differs, or any byte past `bytes`, ends the comparison: take() then
// refuses more.
class KeptBytesCheck final : public ByteReceiver {
 public:
  KeptBytesCheck(int fd, uint64_t bytes);

  bool take(std::string_view bytes) override;

  // True once a difference (or a failed read: see error) was found.
  bool differs() const { return differs_; }
  // How many whole lines of the file were found the same before the first
  // difference (all that were compared, if none), and the bytes they take.
  uint64_t same_lines() const { return same_lines_; }
  uint64_t same_bytes() const { return line_bytes_; }
  // The reason a read of the file failed (strerror's text), or "".
  const std::string& error() const { return error_; }

 private:
  // Makes the block hold the file's bytes from `compared_` on; false at
  // the end of the kept bytes or on a failed read.
  bool refill();

  int fd_;
  uint64_t bytes_;
  std::unique_ptr<char[]> block_;
  size_t block_used_ = 0;    // bytes of the block compared so far
  size_t block_size_ = 0;    // bytes the block holds
  uint64_t compared_ = 0;    // the file's bytes found the same so far
  uint64_t same_lines_ = 0;  // the newlines among them
  uint64_t line_bytes_ = 0;  // one past the last of those newlines
  bool differs_ = false;
  std::string error_;
};

}  // namespace ringwalk
