#include "token_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "quoted.h"

namespace ringwalk {
namespace {

// A read() of a regular file costs about as much as parsing a few thousand
// cubes, so blocks are large enough that the reads are lost in the parsing;
// and small enough to stay in a core's own cache, where the kernel copies
// into it faster and the scan finds it (128 KiB read ten million cubes in
// a sixth less time than 1 MiB, side by side).
constexpr size_t kBlockSize = 1 << 17;

// No valid number has more characters than this once its sign and leading
// zeros are left out; a longer token is refused without reading it to its
// end, so a stream with no whitespace (a device of zeros, say) fails fast.
constexpr uint64_t kLongestToken = 64;

}  // namespace

std::string Token::shown() const {
  return quoted(std::string_view(head.data(), head_size), head_truncated);
}

TokenReader::TokenReader(int fd)
    : fd_(fd), block_(std::make_unique_for_overwrite<char[]>(kBlockSize)) {
  pos_ = end_ = block_.get();
  // A pipe that holds a block lets its writer run ahead while a block is
  // parsed; the call fails harmlessly on anything else, or past the limit.
  ask_pipe_to_hold(fd, kBlockSize);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at) size_hint_ = static_cast<uint64_t>(st.st_size - at);
  }
}

TokenReader::TokenReader(std::string_view text)
    : pos_(text.data()), end_(text.data() + text.size()), size_hint_(text.size()) {}

void TokenReader::consume(size_t bytes, uint64_t token_line, uint64_t line) {
  assert(bytes <= static_cast<size_t>(end_ - pos_) && line >= token_line);
  pos_ += bytes;
  last_token_line_ = token_line;
  line_ = line;
}

bool TokenReader::refill() {
  if (exhausted_ || fd_ < 0) {
    exhausted_ = true;
    return false;
  }
  for (;;) {
    ssize_t got = ::read(fd_, block_.get(), kBlockSize);
    if (got > 0) {
      pos_ = block_.get();
      end_ = pos_ + got;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor another process made non-blocking: wait for input
      // rather than fail, and leave its flags as they are, since they are
      // shared with that process.
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (got < 0) read_error_ = errno;
    exhausted_ = true;
    return false;
  }
}

bool TokenReader::skip_space() {
  for (;;) {
    while (pos_ != end_ && is_space(*pos_)) {
      line_ += *pos_ == '\n';
      ++pos_;
    }
    if (pos_ != end_) return true;
    if (!refill()) return false;
  }
}

Token TokenReader::next() {
  Token token;
  if (!skip_space()) {
    token.kind = read_error_ ? Token::Kind::kReadError : Token::Kind::kEnd;
    token.error = read_error_;
    token.line = last_token_line_;
    return token;
  }
  token.line = last_token_line_ = line_;

  // Nearly every token is a face number: one digit with whitespace after it
  // in the same block.
  if (end_ - pos_ >= 2 && static_cast<unsigned>(*pos_ - '0') <= 9 && is_space(pos_[1])) {
    token.kind = Token::Kind::kInteger;
    token.value = *pos_ - '0';
    token.head[0] = *pos_++;
    token.head_size = 1;
    return token;
  }

  // The token runs to the next whitespace or the end of input. It is parsed
  // piece by piece as blocks stream past, so a token of any length needs no
  // buffer of its own.
  bool first = true, negative = false, bad = false;
  uint64_t digits = 0;
  uint64_t significant = 0;  // characters past the sign and leading zeros
  uint64_t magnitude = 0;
  constexpr uint64_t kTooBig = uint64_t{1} << 32;  // past any 32-bit value
  for (;;) {
    const char* piece = pos_;
    while (pos_ != end_ && !is_space(*pos_)) ++pos_;
    size_t size = static_cast<size_t>(pos_ - piece);
    size_t kept = std::min(size, token.head.size() - token.head_size);
    std::memcpy(token.head.data() + token.head_size, piece, kept);
    token.head_size = static_cast<uint8_t>(token.head_size + kept);
    token.head_truncated |= kept < size;
    for (const char* c = piece; c != pos_; ++c) {
      if (*c >= '0' && *c <= '9') {
        ++digits;
        significant += magnitude != 0 || *c != '0';
        magnitude = std::min(magnitude * 10 + static_cast<uint64_t>(*c - '0'), kTooBig);
      } else if (first && (*c == '+' || *c == '-')) {
        negative = *c == '-';
      } else {
        bad = true;
        ++significant;
      }
      first = false;
    }
    if (pos_ != end_ || significant > kLongestToken) break;
    if (!refill()) {
      if (read_error_) {
        token.kind = Token::Kind::kReadError;
        token.error = read_error_;
        return token;
      }
      break;
    }
  }

  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (bad || digits == 0) {
    token.kind = Token::Kind::kNotInteger;
  } else if (magnitude > limit) {
    token.kind = Token::Kind::kOutOfRange;
  } else {
    token.kind = Token::Kind::kInteger;
    int64_t v = static_cast<int64_t>(magnitude);
    token.value = static_cast<int32_t>(negative ? -v : v);
  }
  return token;
}

}  // namespace ringwalk
