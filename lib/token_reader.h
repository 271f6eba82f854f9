// Splits a byte stream into whitespace-separated tokens and reads each one as
// a decimal integer, remembering where it stood for error messages.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ringwalk {

// Whitespace, which separates tokens: space, tab, newline, vertical tab,
// form feed and carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One token of the input, or the end of it.
struct Token {
  enum class Kind : uint8_t {
    kInteger,     // an optional sign and digits whose value fits in 32 bits
    kNotInteger,  // anything else that is not whitespace
    kOutOfRange,  // an integer whose value does not fit in 32 bits
    kEnd,         // no more tokens
    kReadError,   // the underlying read failed; see `error`
  };
  Kind kind = Kind::kEnd;
  int32_t value = 0;  // for kInteger
  // Line on which the token starts, counting from 1. For kEnd and
  // kReadError, the line of the last token read (1 if none).
  uint64_t line = 1;
  int error = 0;  // errno, for kReadError
  // The first bytes of the token as it stood, for messages; see shown().
  // Only the first head_size bytes are set.
  std::array<char, 24> head;
  uint8_t head_size = 0;
  bool head_truncated = false;

  // The token quoted for a message (see quoted()), long ones cut short.
  std::string shown() const;
};

// Reads tokens from a file descriptor in large blocks, or from memory. It
// reads no further ahead than one block past the last token asked for, so a
// caller that stops asking leaves the rest of a stream unread.
class TokenReader {
 public:
  // Reads from `fd`, which the caller keeps open and owns. A descriptor set
  // non-blocking by another process is waited on with poll(), not failed.
  explicit TokenReader(int fd);
  // Reads from `text`, which must outlive the reader.
  explicit TokenReader(std::string_view text);

  // The next token. After kEnd or kReadError every further call returns the same.
  // A token with more than 64 characters past its sign and leading zeros is
  // given as kOutOfRange (digits) or kNotInteger (anything else) without
  // reading it to its end, so that input with no whitespace fails fast.
  Token next();

  // The bytes read but not yet taken, for a caller that parses a layout of
  // its own straight from the buffer; empty until the first next().
  std::string_view buffered() const { return {pos_, static_cast<size_t>(end_ - pos_)}; }
  // The line the next byte of buffered() is on.
  uint64_t line() const { return line_; }
  // Takes the first `bytes` of buffered(), whose last token began on line
  // `token_line` and after which the next byte is on line `line`.
  // REQUIRES: bytes <= buffered().size(), and lines counted from line().
  void consume(size_t bytes, uint64_t token_line, uint64_t line);

  // How many bytes are left to read, if that can be known without reading
  // them (a regular file, or text in memory); otherwise 0.
  uint64_t size_hint() const { return size_hint_; }

  // errno of the read that failed, once next() has given kReadError; else 0.
  int read_error() const { return read_error_; }

 private:
  // Makes more bytes available; false at end of input or on a read error.
  bool refill();
  // Skips whitespace, counting lines. False at end of input or on a read error.
  bool skip_space();

  int fd_ = -1;
  // Left unfilled when made: read() writes what is read, and a short input
  // touches only the pages it needs.
  std::unique_ptr<char[]> block_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  uint64_t line_ = 1;
  uint64_t last_token_line_ = 1;
  int read_error_ = 0;
  bool exhausted_ = false;
  uint64_t size_hint_ = 0;
};

}  // namespace ringwalk
