#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace ringwalk {
namespace {

std::string human_bytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string clock_time(double seconds) {
  auto s = static_cast<long long>(seconds);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

void write_text(int fd, const std::string& text) {
  // A status line that cannot be drawn is no reason to stop the listing.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

}  // namespace

Progress::Progress(int fd, std::optional<std::array<double, 6>> expected, Clock::time_point now)
    : fd_(fd), expected_(expected), started_(now), drawn_(now) {}

std::string Progress::status(double seconds, uint64_t lines, uint64_t bytes,
                             uint64_t numbers) const {
  const uint64_t face = numbers < 6 ? numbers + 1 : 6;
  std::string text = "ringwalk: start face ";
  text += std::to_string(face);
  text += "/6, ";
  text += std::to_string(lines);
  text += " lines, ";
  text += human_bytes(static_cast<double>(bytes));
  if (seconds > 0) {
    text += ", ";
    text += human_bytes(static_cast<double>(bytes) / seconds);
    text += "/s";
  }
  if (expected_) {
    double total = 0;
    for (double e : *expected_) total += e;
    if (total > 0 && std::isfinite(total)) {
      double done = std::min(1.0, static_cast<double>(lines) / total);
      char percent[16];
      std::snprintf(percent, sizeof percent, "%.0f%%", 100 * done);
      text += ", ";
      text += percent;
      text += " done";
      if (done > 0 && seconds > 0) {
        text += ", ";
        text += clock_time(seconds * (1 - done) / done);
        text += " left";
      }
    }
  }
  return text;
}

void Progress::update(Clock::time_point now, uint64_t lines, uint64_t bytes, uint64_t numbers) {
  if (now - drawn_ < kRefresh) return;
  drawn_ = now;
  double seconds = std::chrono::duration<double>(now - started_).count();
  // Back to the start of the line, the text, then clear what is left of an
  // older, longer one.
  std::string line = "\r";
  line += status(seconds, lines, bytes, numbers);
  line += "\x1b[K";
  write_text(fd_, line);
  shown_ = true;
}

void Progress::erase() {
  if (shown_) write_text(fd_, "\r\x1b[K");
  shown_ = false;
}

}  // namespace ringwalk
