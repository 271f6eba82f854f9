/*
 * Splits whitespace-separated input into tokens and judges each as a 32-bit integer, reading
 * either from a file descriptor in blocks or from text already in memory. next() walks pos_
 * towards end_ and calls refill() only when the two meet, so a token may straddle blocks. Once
 * refill() has failed it keeps failing, and later calls to next() repeat the same end or read
 * error.
 */
#include "token_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ringwalk {
namespace {

constexpr size_t kBlockSize = 1 << 16;

constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string Token::shown() const {
  std::string out = "'";
  for (uint8_t i = 0; i < head_size; ++i) {
    // Unsigned, so that a byte from 0x80 up prints as two hex digits rather than sign-extended.
    // Quote and backslash are escaped too, which keeps the shown text unambiguous.
    unsigned char c = static_cast<unsigned char>(head[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (head_truncated)
    out += "...";
  out += "'";
  return out;
}

TokenReader::TokenReader(int fd) : fd_(fd), block_(kBlockSize) {
  pos_ = end_ = block_.data();
}

TokenReader::TokenReader(std::string_view text)
    : pos_(text.data()), end_(text.data() + text.size()) {}

// Overwrites the block, so call it only when pos_ == end_. On failure both pointers stay as they
// were, still equal.
bool TokenReader::refill() {
  if (exhausted_ || fd_ < 0) {
    exhausted_ = true;
    return false;
  }
  for (;;) {
    ssize_t got = ::read(fd_, block_.data(), block_.size());
    if (got > 0) {
      pos_ = block_.data();
      end_ = pos_ + got;
      return true;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      read_error_ = errno;
    exhausted_ = true;
    return false;
  }
}

Token TokenReader::next() {
  Token token;
  // Skip whitespace, counting lines.
  for (;;) {
    if (pos_ == end_ && !refill()) {
      token.kind = read_error_ ? Token::Kind::kReadError : Token::Kind::kEnd;
      token.error = read_error_;
      // The end is reported at the last token's line, not after trailing blank lines.
      token.line = last_token_line_;
      return token;
    }
    char c = *pos_;
    if (!is_space(c))
      break;
    if (c == '\n')
      ++line_;
    ++pos_;
  }
  token.line = last_token_line_ = line_;

  // The token runs to the next whitespace or the end of input; it is parsed as
  // it streams past, so a token of any length needs no buffer of its own.
  bool first = true, negative = false, bad = false, too_big = false;
  uint64_t digits = 0;
  uint64_t magnitude = 0;
  for (;;) {
    if (pos_ == end_ && !refill()) {
      // A token cut short by a read error is dropped, since its remaining digits are unknown; at a
      // plain end of input it stands as complete.
      if (read_error_) {
        token.kind = Token::Kind::kReadError;
        token.error = read_error_;
        return token;
      }
      break;
    }
    char c = *pos_;
    if (is_space(c))
      break;
    ++pos_;
    if (token.head_size < token.head.size()) {
      token.head[token.head_size++] = c;
    } else {
      token.head_truncated = true;
    }
    if (c >= '0' && c <= '9') {
      ++digits;
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      // Anything past 2^31 is out of range whatever follows; stop growing.
      if (magnitude > (uint64_t{1} << 31)) {
        too_big = true;
        // Still above 2^31 after the next multiplication by 10, and far from overflowing 64 bits,
        // so each further digit lands here again.
        magnitude = uint64_t{1} << 32;
      }
    } else if (first && (c == '+' || c == '-')) {
      negative = c == '-';
    } else {
      bad = true;
    }
    first = false;
  }

  // A lone sign has no digits and is not an integer. The negative range reaches one further:
  // -2147483648 passes, 2147483648 does not.
  if (bad || digits == 0) {
    token.kind = Token::Kind::kNotInteger;
  } else if (too_big || magnitude > (negative ? (uint64_t{1} << 31) : (uint64_t{1} << 31) - 1)) {
    token.kind = Token::Kind::kOutOfRange;
  } else {
    token.kind = Token::Kind::kInteger;
    int64_t v = static_cast<int64_t>(magnitude);
    token.value = static_cast<int32_t>(negative ? -v : v);
  }
  return token;
}

}  // namespace ringwalk
