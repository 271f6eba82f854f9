// The one writer of the report: every path line and number line goes through
// it, in order, to a file descriptor or to memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"

namespace ringwalk {

enum class Delivery {
  kEachLine,  // write every line as soon as it is finished
  kBlocks,    // gather lines into large writes, none held back for long
};

// kEachLine when `fd` is a terminal, so that a person watching sees each
// line at once; kBlocks otherwise, where a system call per line would cost
// far more than the search.
Delivery delivery_for(int fd);

class OutputSink {
 public:
  using Clock = std::chrono::steady_clock;
  // With kBlocks, the longest a finished line waits in the buffer while the
  // run goes on, give or take one interval between calls of tick().
  static constexpr Clock::duration kHoldLimit = std::chrono::milliseconds(50);

  // Writes to `fd`, which the caller keeps open and owns. With kBlocks, a
  // pipe on `fd` is asked to hold `capacity` bytes, so that one write of the
  // buffer does not stall on a reader that takes a little at a time.
  OutputSink(int fd, Delivery delivery, size_t capacity = size_t{1} << 20);
  // Appends everything to `*capture`; for tests and fuzzing.
  explicit OutputSink(std::string* capture);

  // Appends one line, which must end with '\n'. A line longer than the
  // buffer makes the buffer grow, so no line is ever written in pieces.
  void write_line(std::string_view line) {
    if (static_cast<size_t>(buffer_.size() - used_) < line.size()) make_room(line.size());
    std::memcpy(buffer_.data() + used_, line.data(), line.size());
    used_ += line.size();
    ++lines_;
    if (delivery_ == Delivery::kEachLine) flush();
  }

  // Room for `size` more bytes in one piece, for a caller that writes many
  // whole lines at once; commit() then says how far it wrote. Bytes past
  // that point may be scribbled on freely.
  char* reserve(size_t size) {
    if (static_cast<size_t>(buffer_.size() - used_) < size) make_room(size);
    return buffer_.data() + used_;
  }
  // Takes the `lines` whole lines written from reserve()'s pointer up to `end`.
  void commit(const char* end, uint64_t lines) {
    used_ = static_cast<size_t>(end - buffer_.data());
    lines_ += lines;
    if (delivery_ == Delivery::kEachLine) flush();
  }

  // Appends `value` in decimal and a newline: a count line.
  void write_number(uint64_t value);

  // From now on tick() also redraws `progress` (which must outlive this
  // sink), or stops doing so for nullptr.
  void show_progress(Progress* progress) { progress_ = progress; }

  // Called now and then by long work. Writes out what has waited since the
  // last write for kHoldLimit, and redraws the progress line if there is one;
  // if a stop signal has arrived, writes out everything, erases the progress
  // line and ends the process by that signal. Returns false once a
  // write has failed, so the caller can give up.
  bool tick(Clock::time_point now);

  // Writes out everything held. Returns false if any write failed.
  bool finish();

  // errno of the first failed write, or 0.
  int error() const { return error_; }
  // Lines taken by write_line() and commit() (all but those of
  // write_number()), and bytes taken, so far.
  uint64_t lines() const { return lines_; }
  uint64_t bytes() const { return flushed_bytes_ + used_; }

 private:
  void make_room(size_t size);
  void flush();
  // Writes [at, at + size) to fd_, retrying short writes; records a failure.
  void write_all(const char* at, size_t size);

  int fd_ = -1;
  std::string* capture_ = nullptr;
  Delivery delivery_ = Delivery::kBlocks;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint64_t lines_ = 0;
  uint64_t numbers_ = 0;
  Progress* progress_ = nullptr;
  uint64_t flushed_bytes_ = 0;
  int error_ = 0;
  Clock::time_point last_flush_;
};

}  // namespace ringwalk
