/*
 * Both readers go through the file in blocks with pread, at offsets they track themselves. One
 * scan finds how many newlines there are and where the last one ends. The checker is handed the
 * expected bytes in pieces of any size, and refills its block from the file whenever take() has
 * used it up.
 */
#include "kept_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ringwalk {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

std::string read_kept_lines(int fd, KeptLines& kept) {
  kept = {};
  auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  uint64_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.get(), kBlockBytes, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) break;
    // Newlines counted a block at a time (the count vectorizes); only the
    // last is looked for on its own.
    const char* p = block.get();
    const size_t size = static_cast<size_t>(got);
    const uint64_t newlines = static_cast<uint64_t>(std::count(p, p + size, '\n'));
    if (newlines > 0) {
      // The block has a newline here, so rfind() finds one; a block without any leaves the earlier
      // end standing. With `at` 1048576 and the last newline at index 9, bytes becomes 1048586.
      kept.bytes = at + std::string_view(p, size).rfind('\n') + 1;
      kept.lines += newlines;
    }
    at += static_cast<uint64_t>(got);
  }
  kept.size = at;
  return "";
}

KeptBytesCheck::KeptBytesCheck(int fd, uint64_t bytes)
    : fd_(fd), bytes_(bytes), block_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

// Called only once the block is used up, so `compared_` is the offset of the next unread byte.
// Running out of kept bytes leaves `error_` empty, unlike a failed read.
bool KeptBytesCheck::refill() {
  const uint64_t left = bytes_ - compared_;
  if (left == 0) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kBlockBytes));
  size_t got = 0;
  // pread may return less than asked, so it is repeated until the block is full.
  while (got < want) {
    const ssize_t read =
        pread(fd_, block_.get() + got, want - got, static_cast<off_t>(compared_ + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      // The file shrank under the check, or could not be read.
      error_ = read < 0 ? std::strerror(errno) : "the file shrank while it was read";
      return false;
    }
    got += static_cast<size_t>(read);
  }
  block_used_ = 0;
  block_size_ = got;
  return true;
}

bool KeptBytesCheck::take(std::string_view bytes) {
  while (!differs_ && !bytes.empty()) {
    if (block_used_ == block_size_ && !refill()) {
      differs_ = true;  // bytes past the kept ones, or a failed read
      break;
    }
    const char* file = block_.get() + block_used_;
    const size_t span = std::min(bytes.size(), block_size_ - block_used_);
    size_t same = span;
    if (std::memcmp(file, bytes.data(), span) != 0) {
      same = static_cast<size_t>(std::mismatch(file, file + span, bytes.data()).first - file);
      differs_ = true;
    }
    // Only the matching prefix is counted, before `compared_` moves past it. File "ab\ncd" against
    // "ab\ncx" gives same 4, one line and 3 line bytes.
    if (const uint64_t newlines = static_cast<uint64_t>(std::count(file, file + same, '\n'))) {
      same_lines_ += newlines;
      line_bytes_ = compared_ + std::string_view(file, same).rfind('\n') + 1;
    }
    compared_ += same;
    block_used_ += same;
    bytes.remove_prefix(same);
  }
  return !differs_;
}

}  // namespace ringwalk
