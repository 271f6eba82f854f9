#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stop_signals.h"

namespace ringwalk {
namespace {

// Used when the descriptor cannot say how wide it is.
constexpr size_t kDefaultWidth = 80;
constexpr double kLongestShown = 100 * 365.25 * 24 * 3600;  // a hundred years, in seconds

std::string human_bytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 6) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// ", P% done, T left" for a fraction `done` of the work after `seconds`.
std::string done_and_left(double done, double seconds) {
  done = std::clamp(done, 0.0, 1.0);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f%%", std::floor(100 * done));
  std::string text = ", ";
  text += percent;
  text += " done";
  if (done > 0 && seconds > 0) {
    text += ", ";
    text += time_left(seconds * (1 - done) / done);
    text += " left";
  }
  return text;
}

size_t width_of(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
  return size.ws_col;
}

void write_text(int fd, const std::string& text) {
  // A status line that cannot be drawn is no reason to stop the run.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

}  // namespace

std::string time_left(double seconds) {
  if (!(seconds <= kLongestShown)) return "> 100 years";
  auto s = static_cast<long long>(std::max(seconds, 0.0));
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

Progress::Progress(int fd, Kind kind, Style style, Clock::time_point now, Clock::duration delay)
    : fd_(fd),
      kind_(kind),
      style_(style),
      started_(now),
      next_(now + std::max(delay, style == Style::kLog ? kLogInterval : kRefresh)) {}

Progress::~Progress() {
  erase();
  set_erase_text(nullptr, 0);
}

std::string Progress::listing_status(double seconds, const Tally& tally) const {
  std::string text = "ringwalk: start face " + std::to_string(start_) + "/6, " +
                     std::to_string(tally.lines) + " lines, " +
                     human_bytes(static_cast<double>(tally.bytes));
  if (seconds > 0) text += ", " + human_bytes(static_cast<double>(tally.bytes) / seconds) + "/s";
  if (expected_ && *expected_ > 0 && std::isfinite(*expected_)) {
    text += done_and_left(static_cast<double>(tally.lines) / *expected_, seconds);
  }
  return text;
}

std::string Progress::counting_status(double seconds, const Tally& tally) const {
  std::string text =
      "ringwalk: counting, " + std::to_string(tally.faces_done) + "/6 start faces done";
  if (cubes_ > 0) {
    const double all = 6.0 * cubes_;
    text += ", cube " + std::to_string(static_cast<uint64_t>(tally.cubes / 6)) + " of " +
            std::to_string(cubes_) + " on average";
    text += done_and_left(static_cast<double>(tally.cubes) / all, seconds);
  }
  return text;
}

std::string Progress::status(double seconds, const Tally& tally, size_t width) const {
  std::string text =
      kind_ == Kind::kCounting ? counting_status(seconds, tally) : listing_status(seconds, tally);
  // One column short of the width, so the cursor never wraps to a new row.
  if (text.size() >= width) text.resize(width > 0 ? width - 1 : 0);
  return text;
}

void Progress::show(const std::string& text) {
  if (style_ == Style::kLog) {
    write_text(fd_, text + '\n');
    return;
  }
  // The handler of a second stop signal reads the eraser: unset it while it
  // changes. (Lines are built by appending: g++ 12 warns falsely on
  // "literal" + string, GCC bug 105651.)
  set_erase_text(nullptr, 0);
  std::string line(1, '\r');
  line += text;
  eraser_.assign(1, '\r');
  if (style_ == Style::kEscapes) {
    line += "\x1b[K";
    eraser_ += "\x1b[K";
  } else {
    // Blanks over what is left of a longer line, then back to its end.
    if (shown_ > text.size()) {
      line.append(shown_ - text.size(), ' ');
      line += '\r';
      line += text;
    }
    eraser_.append(text.size(), ' ');
    eraser_ += '\r';
  }
  write_text(fd_, line);
  shown_ = std::max<size_t>(text.size(), 1);
  set_erase_text(eraser_.data(), eraser_.size());
}

void Progress::update(Clock::time_point now, const Tally& tally) {
  if (now < next_) return;
  const bool log = style_ == Style::kLog;
  next_ = now + (log ? kLogInterval : kRefresh);
  const double seconds = std::chrono::duration<double>(now - started_).count();
  show(status(seconds, tally, log ? std::string::npos : width_of(fd_)));
}

void Progress::erase() {
  if (shown_ == 0) return;
  set_erase_text(nullptr, 0);
  write_text(fd_, eraser_);
  shown_ = 0;
}

}  // namespace ringwalk
