#include "output_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "stop_signals.h"

namespace ringwalk {

Delivery delivery_for(int fd) { return isatty(fd) ? Delivery::kEachLine : Delivery::kBlocks; }

OutputSink::OutputSink(int fd, Delivery delivery, size_t capacity)
    : fd_(fd), delivery_(delivery), buffer_(capacity), last_flush_(Clock::now()) {
  // Fails harmlessly on anything but a pipe, or past the system's limit.
  if (delivery_ == Delivery::kBlocks) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(capacity));
}

OutputSink::OutputSink(std::string* capture)
    : capture_(capture), buffer_(size_t{1} << 16), last_flush_(Clock::now()) {}

void OutputSink::write_number(uint64_t value) {
  constexpr size_t kLongest = 21;  // 20 digits and the newline
  if (buffer_.size() - used_ < kLongest) make_room(kLongest);
  char* at = buffer_.data() + used_;
  char* end = std::to_chars(at, at + kLongest, value).ptr;
  *end++ = '\n';
  used_ += static_cast<size_t>(end - at);
  ++numbers_;
  if (delivery_ == Delivery::kEachLine) flush();
}

void OutputSink::make_room(size_t size) {
  flush();
  if (buffer_.size() < size) buffer_.resize(size);
}

void OutputSink::write_all(const char* at, size_t size) {
  while (size > 0 && error_ == 0) {
    ssize_t wrote = ::write(fd_, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error_ = wrote < 0 ? errno : EIO;
      return;
    }
    at += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

void OutputSink::flush() {
  last_flush_ = Clock::now();
  if (used_ == 0) return;
  const char* at = buffer_.data();
  if (capture_ != nullptr) {
    capture_->append(at, used_);
  } else if (delivery_ == Delivery::kEachLine) {
    // One write per line, even for lines that arrived together.
    const char* end = at + used_;
    while (at < end) {
      const char* line_end = static_cast<const char*>(std::memchr(at, '\n', end - at)) + 1;
      write_all(at, static_cast<size_t>(line_end - at));
      at = line_end;
    }
  } else {
    write_all(at, used_);
  }
  // After a failed write the output is lost either way; dropping it keeps the
  // buffer from growing while the caller winds down.
  flushed_bytes_ += used_;
  used_ = 0;
}

bool OutputSink::tick(Clock::time_point now) {
  if (int signal = pending_stop_signal()) {
    flush();
    if (progress_ != nullptr) progress_->erase();
    die_by_signal(signal);
  }
  if (used_ > 0 && now - last_flush_ >= kHoldLimit) flush();
  if (progress_ != nullptr) progress_->update(now, lines_, bytes(), numbers_);
  return error_ == 0;
}

bool OutputSink::finish() {
  flush();
  return error_ == 0;
}

}  // namespace ringwalk
