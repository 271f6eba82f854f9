#include "kept_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ringwalk {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

// Reads bytes [from, to) of `fd` into `text`. Returns 0 or an errno.
int read_span(int fd, uint64_t from, uint64_t to, std::string& text) {
  text.resize(static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t got =
        pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(from + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the file shrank while it was read
    done += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

std::string read_kept_lines(int fd, KeptLines& kept) {
  kept = {};
  auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  uint64_t at = 0;
  // Where the last two whole lines end (one past their '\n'); the last line
  // starts where the one before it ends.
  uint64_t end = 0, before = 0, first_end = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.get(), kBlockBytes, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) break;
    // Newlines counted a block at a time (the count vectorizes); only the
    // first and the last two are looked for one by one.
    const char* p = block.get();
    const size_t size = static_cast<size_t>(got);
    const uint64_t newlines = static_cast<uint64_t>(std::count(p, p + size, '\n'));
    if (newlines > 0) {
      if (kept.lines == 0) {
        first_end =
            at + static_cast<uint64_t>(static_cast<const char*>(std::memchr(p, '\n', size)) - p) +
            1;
      }
      const char* last = static_cast<const char*>(memrchr(p, '\n', size));
      before = end;
      if (newlines > 1) {
        const char* one_before =
            static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(last - p)));
        before = at + static_cast<uint64_t>(one_before - p) + 1;
      }
      end = at + static_cast<uint64_t>(last - p) + 1;
      kept.lines += newlines;
    }
    at += static_cast<uint64_t>(got);
  }
  kept.bytes = end;
  if (kept.lines == 0) return "";
  if (int error = read_span(fd, 0, first_end - 1, kept.first)) return std::strerror(error);
  if (int error = read_span(fd, before, end - 1, kept.last)) return std::strerror(error);
  return "";
}

}  // namespace ringwalk
