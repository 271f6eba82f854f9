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

// `value` in SI units: its number to three digits, and the prefix taken
// where it reaches a thousand: {"999", ""}, {"1.07", "G"}, {"32.1", "k"}.
struct Scaled {
  std::string number;
  std::string prefix;
};
Scaled scaled(double value) {
  static constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P", "E", "Z", "Y"};
  size_t prefix = 0;
  // Compared with where three digits round up, so 999.7 k shows as "1.00 M".
  while (prefix + 1 < std::size(kPrefixes) && value >= 999.5) {
    value /= 1000;
    ++prefix;
  }
  const int decimals = prefix == 0 || value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return {text, kPrefixes[prefix]};
}

// A count: "15", "1.07 G"; with a noun after it: "1.07 G lines".
std::string count_text(double value, const std::string& noun = "") {
  const Scaled s = scaled(value);
  std::string text = s.number;
  if (!s.prefix.empty()) text += " " + s.prefix;
  if (!noun.empty()) text += " " + noun;
  return text;
}

// Bytes, or bytes a second: "999 B", "32.1 GB", "1.20 GB/s".
std::string bytes_text(double value, const char* unit) {
  const Scaled s = scaled(value);
  return s.number + " " + s.prefix + unit;
}

// "P% done, T left, " for a fraction `done` of the work after `seconds`.
std::string done_and_left(double done, double seconds) {
  done = std::clamp(done, 0.0, 1.0);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f%%", std::floor(100 * done));
  std::string text = percent;
  text += " done, ";
  if (done > 0 && seconds > 0) {
    text += time_left(seconds * (1 - done) / done);
    text += " left, ";
  }
  return text;
}

// `text` cut to fewer than `width` characters, whole fields (", "
// separated) dropped from the end while any is left to drop.
std::string fit(std::string text, size_t width) {
  // One column short of the width, so the cursor never wraps to a new row.
  const size_t most = width > 0 ? width - 1 : 0;
  if (text.size() <= most) return text;
  const size_t cut = text.rfind(", ", most);
  text.resize(cut != std::string::npos && cut > 0 ? cut : most);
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
  std::string text = "ringwalk: ";
  if (expected_ && *expected_ > 0 && std::isfinite(*expected_)) {
    text += done_and_left(static_cast<double>(tally.lines) / *expected_, seconds);
  }
  text += "start face " + std::to_string(start_) + "/6, ";
  text += count_text(static_cast<double>(tally.lines), "lines") + ", ";
  text += bytes_text(static_cast<double>(tally.bytes), "B");
  if (seconds > 0) text += ", " + bytes_text(static_cast<double>(tally.bytes) / seconds, "B/s");
  return text;
}

std::string Progress::counting_status(double seconds, const Tally& tally) const {
  std::string text = "ringwalk: counting, ";
  if (cubes_ > 0) text += done_and_left(static_cast<double>(tally.cubes) / (6.0 * cubes_), seconds);
  text += std::to_string(tally.faces_done) + "/6 start faces done";
  if (cubes_ > 0) {
    text += ", cube " + count_text(static_cast<double>(tally.cubes / 6)) + " of " +
            count_text(cubes_) + " on average";
  }
  return text;
}

std::string Progress::status(double seconds, const Tally& tally, size_t width) const {
  return fit(
      kind_ == Kind::kCounting ? counting_status(seconds, tally) : listing_status(seconds, tally),
      width);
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
