// A status line on a terminal while a long listing goes elsewhere.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ringwalk {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kRefresh = std::chrono::milliseconds(200);

  // Shows progress on `fd`, a terminal the caller owns. `expected` holds the
  // number of path lines each start face will write, when known cheaply; then
  // the line also shows percent done and time left.
  Progress(int fd, std::optional<std::array<double, 6>> expected, Clock::time_point now);

  // Redraws the line if kRefresh has passed since it was last drawn. `lines`
  // path lines, `bytes` bytes and `numbers` count lines have been written
  // so far; the count lines tell which start face is under way.
  void update(Clock::time_point now, uint64_t lines, uint64_t bytes, uint64_t numbers);

  // Erases the line, if one was drawn.
  void erase();

  // The text of the line for the given state; for tests.
  std::string status(double seconds, uint64_t lines, uint64_t bytes, uint64_t numbers) const;

 private:
  int fd_;
  std::optional<std::array<double, 6>> expected_;
  Clock::time_point started_;
  Clock::time_point drawn_;
  bool shown_ = false;
};

}  // namespace ringwalk
