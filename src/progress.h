// A status line on a terminal while a long run goes elsewhere: which start
// face is under way, how far it has got, and, where the size of the run is
// known, how much is done and how long the rest will take.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tally.h"

namespace ringwalk {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kRefresh = std::chrono::milliseconds(200);

  // Where there is no terminal, a whole line is written this often.
  static constexpr Clock::duration kLogInterval = std::chrono::seconds(5);

  enum class Kind { kListing, kCounting };

  // How the line is drawn.
  enum class Style {
    kEscapes,  // on a terminal that takes the escape that clears to the end of the line
    kPadded,   // on a terminal without it: a shorter line is padded with spaces
    kLog,      // not on a terminal (a batch job's log): a whole line, ended by a
               // newline, every kLogInterval, and never erased
  };

  // Shows progress on `fd`, which the caller owns; on a terminal the line
  // never grows wider than it. The first line is drawn once `delay` has
  // passed, and at the pace its style has.
  Progress(int fd, Kind kind, Style style, Clock::time_point now, Clock::duration delay);
  // Erases the line, if one is shown: however the run unwinds, the screen
  // is left clean.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The listing has moved on to start face `start` (1..6).
  void set_start(int32_t start) { start_ = start; }
  // While listing: the run will write `lines` path lines in all.
  void set_expected(double lines) { expected_ = lines; }
  // While counting: the ring has `n` cubes.
  void set_cubes(int32_t n) { cubes_ = n; }

  // Redraws the line if kRefresh has passed since it was last drawn (and
  // the delay since the start).
  void update(Clock::time_point now, const Tally& tally);

  // Erases the line, if one is shown.
  void erase();

  // The text of the line after `seconds`, at most `width` characters; for tests.
  std::string status(double seconds, const Tally& tally, size_t width) const;

 private:
  std::string counting_status(double seconds, const Tally& tally) const;
  std::string listing_status(double seconds, const Tally& tally) const;
  void show(const std::string& text);

  int fd_;
  Kind kind_;
  Style style_;
  Clock::time_point started_;
  Clock::time_point next_;  // the earliest time of the next redraw
  int32_t start_ = 1;
  int32_t cubes_ = 0;
  std::optional<double> expected_;
  size_t shown_ = 0;    // characters on the screen, 0 if none
  std::string eraser_;  // what takes them off again
};

// The time left as the line shows it: "M:SS", "H:MM:SS", or "> 100 years"
// when the estimate is longer than that (or not a number).
std::string time_left(double seconds);

}  // namespace ringwalk
