// The one writer of the report: every path line and number line goes through
// it, in order, to a file descriptor or to memory. It buffers and writes and
// does nothing else; when to flush a held buffer is its caller's to say.
#pragma once

#include <sys/types.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ringwalk {

enum class Delivery {
  kEachLine,  // write every line as soon as it is finished
  kBlocks,    // gather lines into large writes, none held back for long
};

// kEachLine when `fd` is a terminal, so that a person watching sees each
// line at once; kBlocks otherwise, where a system call per line would cost
// far more than the search.
Delivery delivery_for(int fd);

// Where a sink's bytes go when they go neither to a descriptor nor into a
// string: a receiver that takes them in order, a flush at a time, and may
// refuse to take more (a comparison that found a difference).
class ByteReceiver {
 public:
  // Takes the next `bytes`; false to take no more.
  virtual bool take(std::string_view bytes) = 0;

 protected:
  ~ByteReceiver() = default;
};

class OutputSink {
 public:
  using Clock = std::chrono::steady_clock;
  // With kBlocks, the longest a finished line may wait in the buffer while
  // the run goes on, once the caller asks often enough (flush_if_held).
  static constexpr Clock::duration kHoldLimit = std::chrono::milliseconds(50);

  // Writes to `fd`, which the caller keeps open and owns. With kBlocks, a
  // pipe on `fd` is asked to hold `capacity` bytes, so that one write of the
  // buffer does not stall on a reader that takes a little at a time. A
  // descriptor set non-blocking by someone else is waited on, not failed.
  OutputSink(int fd, Delivery delivery, size_t capacity = size_t{1} << 20);
  // Appends everything to `*capture`; for tests and fuzzing.
  explicit OutputSink(std::string* capture);
  // Hands everything to `*receiver`, a 1 MiB block or a held stretch at a
  // time. Once it refuses, error() is ECANCELED and the rest is dropped.
  explicit OutputSink(ByteReceiver* receiver);

  // Learns afresh where this run's bytes start in a regular file, for a
  // caller that cut the file or moved its offset after making the sink (as
  // --continue does), so that a torn line is still cut off after a failed
  // write.
  // REQUIRES: nothing written or held yet.
  void restart_here();

  // Appends one path line, which must end with '\n' and hold no other. A
  // line longer than the buffer makes the buffer grow, so no line is ever
  // written in pieces.
  // REQUIRES: line ends with its only '\n'.
  void write_line(std::string_view line) {
    assert(!line.empty() && line.find('\n') == line.size() - 1);
    append(line);
    ++lines_;
  }

  // Appends whole lines that are not path lines (counts, help text).
  // REQUIRES: text is empty or ends with '\n'.
  void append(std::string_view text) {
    assert(text.empty() || text.back() == '\n');
    std::memcpy(reserve(text.size()), text.data(), text.size());
    used_ += text.size();
    if (delivery_ == Delivery::kEachLine) flush();
  }

  // Room for `size` more bytes in one piece, for a caller that writes many
  // whole path lines at once; commit() then says how far it wrote. Bytes
  // past that point may be scribbled on freely.
  char* reserve(size_t size) {
    if (static_cast<size_t>(buffer_.size() - used_) < size) make_room(size);
    return buffer_.data() + used_;
  }
  // Takes the `lines` whole path lines written from reserve()'s pointer up
  // to `end`.
  // REQUIRES: end lies within the room the last reserve() gave.
  void commit(const char* end, uint64_t lines) {
    used_ = static_cast<size_t>(end - buffer_.data());
    lines_ += lines;
    if (delivery_ == Delivery::kEachLine) flush();
  }

  // Appends `value` in decimal and a newline: a count line.
  void write_number(uint64_t value);

  // Writes out what is held if it has waited kHoldLimit since the last write.
  // Returns false once a write has failed.
  bool flush_if_held(Clock::time_point now) {
    if (used_ > 0 && now - last_flush_ >= kHoldLimit) flush();
    return error_ == 0;
  }

  // Writes out everything held. Returns false if any write failed.
  bool finish();

  // errno of the first failed write, or 0. After a failure on a regular
  // file the file has been cut back to the last whole line this run wrote,
  // where nothing else had written to it meanwhile (see restart_here).
  int error() const { return error_; }
  // Path lines taken by write_line() and commit(), and bytes taken, so far.
  uint64_t lines() const { return lines_; }
  uint64_t bytes() const { return flushed_bytes_ + used_; }

 private:
  void make_room(size_t size);
  void flush();
  // Writes [at, at + size) to fd_, retrying short and interrupted writes and
  // waiting out a full non-blocking descriptor; records a failure.
  void write_all(const char* at, size_t size);
  // After a failed write to a regular file, cuts the `torn` bytes of a line
  // written in part off its end, if its size is still where this run's
  // writes left it.
  void cut_torn_line(uint64_t torn);

  int fd_ = -1;
  std::string* capture_ = nullptr;
  ByteReceiver* receiver_ = nullptr;
  Delivery delivery_ = Delivery::kBlocks;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint64_t lines_ = 0;
  uint64_t flushed_bytes_ = 0;
  int error_ = 0;
  Clock::time_point last_flush_;
  // For a regular file: where this run's bytes start (-1 otherwise), and
  // how many it has written.
  off_t file_start_ = -1;
  uint64_t written_ = 0;
};

}  // namespace ringwalk
