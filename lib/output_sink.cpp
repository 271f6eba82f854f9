#include "output_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform.h"

namespace ringwalk {

Delivery delivery_for(int fd) { return isatty(fd) ? Delivery::kEachLine : Delivery::kBlocks; }

OutputSink::OutputSink(int fd, Delivery delivery, size_t capacity)
    : fd_(fd), delivery_(delivery), buffer_(capacity), last_flush_(Clock::now()) {
  // Fails harmlessly on anything but a pipe, or past the system's limit.
  if (delivery_ == Delivery::kBlocks) ask_pipe_to_hold(fd, capacity);
  restart_here();
}

OutputSink::OutputSink(std::string* capture)
    : capture_(capture), buffer_(size_t{1} << 16), last_flush_(Clock::now()) {}

OutputSink::OutputSink(ByteReceiver* receiver)
    : receiver_(receiver), buffer_(size_t{1} << 20), last_flush_(Clock::now()) {}

void OutputSink::restart_here() {
  assert(used_ == 0 && written_ == 0);
  file_start_ = -1;
  struct stat st {};
  if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    // Appending writes land at the end, wherever the offset stands.
    const int flags = fcntl(fd_, F_GETFL);
    file_start_ = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd_, 0, SEEK_CUR);
  }
}

void OutputSink::write_number(uint64_t value) {
  constexpr size_t kLongest = 21;  // 20 digits and the newline
  char* at = reserve(kLongest);
  char* end = std::to_chars(at, at + kLongest, value).ptr;
  *end++ = '\n';
  used_ += static_cast<size_t>(end - at);
  if (delivery_ == Delivery::kEachLine) flush();
}

void OutputSink::make_room(size_t size) {
  flush();
  if (buffer_.size() < size) buffer_.resize(size);
}

void OutputSink::write_all(const char* at, size_t size) {
  const char* const begin = at;
  while (size > 0 && error_ == 0) {
    ssize_t wrote = ::write(fd_, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking by another process's choice: wait until there is room,
      // and leave the shared flags alone.
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (wrote <= 0) {
      error_ = wrote < 0 ? errno : EIO;
      break;
    }
    at += wrote;
    size -= static_cast<size_t>(wrote);
    written_ += static_cast<uint64_t>(wrote);
  }
  if (error_ == 0) return;
  // Every earlier write ended on a whole line; this one's bytes past its
  // last newline are a torn line.
  const char* last = at;
  while (last != begin && last[-1] != '\n') --last;
  cut_torn_line(static_cast<uint64_t>(at - last));
}

void OutputSink::cut_torn_line(uint64_t torn) {
  if (file_start_ < 0 || torn == 0) return;
  struct stat st {};
  const off_t end = file_start_ + static_cast<off_t>(written_);
  if (fstat(fd_, &st) != 0 || st.st_size != end) return;  // someone else wrote there
  if (ftruncate(fd_, end - static_cast<off_t>(torn)) == 0) written_ -= torn;
}

void OutputSink::flush() {
  last_flush_ = Clock::now();
  if (used_ == 0) return;
  const char* at = buffer_.data();
  if (capture_ != nullptr) {
    capture_->append(at, used_);
  } else if (receiver_ != nullptr) {
    if (error_ == 0 && !receiver_->take({at, used_})) error_ = ECANCELED;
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

bool OutputSink::finish() {
  flush();
  return error_ == 0;
}

}  // namespace ringwalk
