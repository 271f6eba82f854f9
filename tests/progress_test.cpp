// The status line: what it says, how wide it gets, how it draws and erases.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "progress.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using std::chrono::milliseconds;

std::string drain(int fd) { return testing::read_for(fd, milliseconds(0)); }

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

// What matters most comes first: how much is done and how long is left,
// where the run's size is known; then the start face, and the counts in SI
// units.
TEST(Progress, SaysWhereTheRunIs) {
  const auto now = Progress::Clock::now();
  Progress listing(-1, Progress::Kind::kListing, Progress::Style::kEscapes, now, milliseconds(0));
  EXPECT_EQ(listing.status(2, {.lines = 1234, .bytes = 5000000}, 200),
            "ringwalk: start face 1/6, 1.23 k lines, 5.00 MB, 2.50 MB/s");
  listing.set_start(2);
  listing.set_expected(60);
  EXPECT_EQ(listing.status(10, {.lines = 15, .bytes = 999}, 200),
            "ringwalk: 25% done, 0:30 left, start face 2/6, 15 lines, 999 B, 100 B/s");
  listing.set_start(6);
  EXPECT_EQ(listing.status(0, {}, 200), "ringwalk: 0% done, start face 6/6, 0 lines, 0 B");
  // An estimate too long to show as a time is not shown as one.
  EXPECT_EQ(listing.status(1e9, {.lines = 1, .bytes = 1}, 200),
            "ringwalk: 1% done, > 100 years left, start face 6/6, 1 lines, 1 B, 0 B/s");
  // More lines than expected (an estimate a little short) stay at 100%.
  EXPECT_TRUE(
      listing.status(10, {.lines = 90, .bytes = 999}, 200).starts_with("ringwalk: 100% done, "));

  // Three start faces done and three halfway: 5/6 of 36 cubes counted in a
  // minute, so a fifth of that is left.
  Progress counting(-1, Progress::Kind::kCounting, Progress::Style::kEscapes, now, milliseconds(0));
  counting.set_cubes(1000);
  EXPECT_EQ(counting.status(60, {.cubes = 4500, .faces_done = 3}, 200),
            "ringwalk: counting, 75% done, 0:20 left, 3/6 start faces done, "
            "cube 750 of 1.00 k on average");
}

// Counts take three digits and a prefix of a thousand's powers, rounded
// where the digits run out.
TEST(Progress, ScalesItsCounts) {
  struct Case {
    uint64_t lines, bytes;
    const char* lines_shown;
    const char* bytes_shown;
    const char* rate_shown;  // of the bytes in one second
  } cases[] = {
      {0, 0, "0 lines", "0 B", "0 B/s"},
      {999, 999, "999 lines", "999 B", "999 B/s"},
      {1000, 1000, "1.00 k lines", "1.00 kB", "1.00 kB/s"},
      {9994, 9995, "9.99 k lines", "10.0 kB", "10.0 kB/s"},
      {99949, 99950, "99.9 k lines", "100 kB", "100 kB/s"},
      {999499, 999500, "999 k lines", "1.00 MB", "1.00 MB/s"},
      {1065339016, 32100000000, "1.07 G lines", "32.1 GB", "32.1 GB/s"},
      {UINT64_MAX, UINT64_MAX, "18.4 E lines", "18.4 EB", "18.4 EB/s"},
  };
  Progress listing(-1, Progress::Kind::kListing, Progress::Style::kEscapes, Progress::Clock::now(),
                   milliseconds(0));
  for (const Case& c : cases) {
    EXPECT_EQ(listing.status(1, {.lines = c.lines, .bytes = c.bytes}, 200),
              std::string("ringwalk: start face 1/6, ") + c.lines_shown + ", " + c.bytes_shown +
                  ", " + c.rate_shown);
  }
}

TEST(Progress, TimeLeft) {
  struct Case {
    double seconds;
    const char* shown;
  } cases[] = {
      {0, "0:00"},
      {59.9, "0:59"},
      {3600, "1:00:00"},
      {86400 * 3 + 61, "72:01:01"},
      {100 * 365.25 * 86400, "876600:00:00"},
      {100 * 365.25 * 86400 + 1, "> 100 years"},
      {1e300, "> 100 years"},
      {1.0 / 0.0, "> 100 years"},
      {0.0 / 0.0, "> 100 years"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_left(c.seconds), c.shown) << c.seconds;
}

// A line too wide for the terminal loses whole fields from its end, and
// keeps the percent done and the time left at 80 columns.
TEST(Progress, NeverWiderThanTheTerminal) {
  Progress progress(-1, Progress::Kind::kListing, Progress::Style::kEscapes, Progress::Clock::now(),
                    milliseconds(0));
  progress.set_expected(1e12);
  const Tally tally{.lines = 125000000000, .bytes = 98765432109876};
  // An eighth done in an hour: seven hours left.
  const std::string full = progress.status(3600, tally, 1000);
  for (size_t width : {1, 10, 20, 40, 61, 80, 200}) {
    std::string line = progress.status(3600, tally, width);
    EXPECT_LT(line.size(), width) << line;  // the cursor stays on the row
    EXPECT_TRUE(full.starts_with(line)) << line;
    // Cut where a field ends, unless not even the first one fits.
    if (width > 20) {
      EXPECT_TRUE(line == full || full.substr(line.size(), 2) == ", ") << width << ": " << line;
    }
    if (width >= 80) {
      EXPECT_TRUE(line.starts_with("ringwalk: 12% done, 7:00:00 left, ")) << line;
    }
  }
}

// However the run ends, unwinding included, a line drawn is taken off.
TEST(Progress, ErasesItselfWhenDestroyed) {
  for (const auto style : {Progress::Style::kEscapes, Progress::Style::kPadded}) {
    Pipe p;
    const auto start = Progress::Clock::now();
    {
      Progress progress(p.fds[1], Progress::Kind::kListing, style, start, milliseconds(0));
      progress.update(start + std::chrono::seconds(1), {.lines = 1});
      EXPECT_FALSE(drain(p.fds[0]).empty());
    }
    const std::string left = drain(p.fds[0]);
    EXPECT_TRUE(left.starts_with("\r") &&
                left.ends_with(style == Progress::Style::kEscapes ? "\x1b[K" : "\r"))
        << left;
  }
}

// At most five redraws a second; erased once, and only if drawn.
TEST(Progress, RedrawsAtMostFiveTimesASecondAndErasesItself) {
  Pipe p;
  const auto start = Progress::Clock::now();
  Progress progress(p.fds[1], Progress::Kind::kListing, Progress::Style::kEscapes, start,
                    milliseconds(0));
  int drawn = 0;
  for (int ms = 0; ms <= 1000; ms += 10) {
    progress.update(start + milliseconds(ms), {.lines = static_cast<uint64_t>(ms)});
    std::string got = drain(p.fds[0]);
    if (got.empty()) continue;
    ++drawn;
    EXPECT_TRUE(got.starts_with("\rringwalk: start face 1/6, ")) << got;
    EXPECT_TRUE(got.ends_with("\x1b[K")) << got;
  }
  EXPECT_GE(drawn, 4);
  EXPECT_LE(drawn, 5);
  // After a long wait (a reader that stalled the run), the pace is the same,
  // with no redraws to catch up on.
  drawn = 0;
  for (int ms = 5000; ms < 5500; ms += 10) {
    progress.update(start + milliseconds(ms), {.lines = static_cast<uint64_t>(ms)});
    drawn += !drain(p.fds[0]).empty();
  }
  EXPECT_LE(drawn, 3) << "redraws in half a second after a stall";
  progress.erase();
  EXPECT_EQ(drain(p.fds[0]), "\r\x1b[K");
  progress.erase();
  EXPECT_EQ(drain(p.fds[0]), "");
}

// Without the escape (TERM=dumb), a shorter line blanks out the longer one
// before it, and erasing blanks the line.
TEST(Progress, PadsWithSpacesOnADumbTerminal) {
  Pipe p;
  const auto start = Progress::Clock::now();
  Progress progress(p.fds[1], Progress::Kind::kListing, Progress::Style::kPadded, start,
                    milliseconds(0));
  progress.update(start + milliseconds(300), {.lines = 100000, .bytes = 100000});
  const std::string first = drain(p.fds[0]);
  EXPECT_EQ(first.find('\x1b'), std::string::npos) << first;
  progress.set_start(2);
  progress.update(start + milliseconds(600), {.lines = 1, .bytes = 1});
  const std::string second = drain(p.fds[0]);
  const std::string text = "ringwalk: start face 2/6, 1 lines, 1 B, 2 B/s";
  EXPECT_EQ(second, "\r" + text + std::string(first.size() - 1 - text.size(), ' ') + "\r" + text);
  progress.erase();
  EXPECT_EQ(drain(p.fds[0]), "\r" + std::string(text.size(), ' ') + "\r");
}

// Where standard error is not a terminal (a batch job's log), a whole plain
// line every few seconds: no carriage return, no escape, never erased.
TEST(Progress, WritesPlainLinesIntoALog) {
  Pipe p;
  const auto start = Progress::Clock::now();
  Progress progress(p.fds[1], Progress::Kind::kListing, Progress::Style::kLog, start,
                    milliseconds(0));
  std::string all;
  // Lines of some 85 characters: a log takes them whole, wider than the
  // 80 columns a terminal that cannot say its width is taken to have.
  progress.set_expected(1e9);
  for (int ms = 0; ms <= 12000; ms += 100) {
    const uint64_t done = static_cast<uint64_t>(ms);
    progress.update(start + milliseconds(ms), {.lines = done, .bytes = done * 1000000});
    all += drain(p.fds[0]);
  }
  progress.erase();
  all += drain(p.fds[0]);
  EXPECT_EQ(all.find('\r'), std::string::npos) << all;
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\n');
  const auto lines = std::count(all.begin(), all.end(), '\n');
  EXPECT_GE(lines, 2) << all;  // every few seconds over twelve
  EXPECT_LE(lines, 4) << all;
  EXPECT_TRUE(all.starts_with("ringwalk: 0% done, ")) << all;
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_GT(end - at, 80u) << all;
    EXPECT_TRUE(all.substr(at, end - at).ends_with("B/s")) << all;
  }
}

// Counting shows nothing for its first second, so quick counts stay quiet.
TEST(Progress, WaitsOutItsDelay) {
  Pipe p;
  const auto start = Progress::Clock::now();
  Progress progress(p.fds[1], Progress::Kind::kCounting, Progress::Style::kEscapes, start,
                    std::chrono::seconds(1));
  progress.set_cubes(10);
  progress.update(start + milliseconds(900), {.cubes = 18});
  EXPECT_EQ(drain(p.fds[0]), "");
  progress.erase();
  EXPECT_EQ(drain(p.fds[0]), "");
  progress.update(start + milliseconds(1100), {.cubes = 18});
  EXPECT_TRUE(
      drain(p.fds[0]).starts_with("\rringwalk: counting, 30% done, 0:02 left, 0/6 start faces"));
}

}  // namespace
}  // namespace ringwalk
