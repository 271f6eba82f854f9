// A clock that a test sets going for a run of the program: loaded into the
// run (LD_PRELOAD) by the library that stepped_clock.cpp builds, it stands
// in for the run's monotonic clock, so that what the run does "after a
// second" happens after a known amount of its work, however fast or loaded
// the machine is. The test and the run share this page through a file.
#pragma once

#include <atomic>
#include <cstdint>

namespace ringwalk::testing {

// The environment variable that names the page's file, for the library.
constexpr const char* kClockPageVariable = "RINGWALK_TEST_CLOCK_PAGE";

// The page, as the test writes it before the run starts and reads it while
// the run goes on. The run's clock stands still except when its main thread
// reads it, which moves it on by `step_ns` first; another thread's read
// waits until the main thread has read the clock since that thread's last
// read (or is joining a thread, whose end must not wait for it), so that no
// worker gets more than a read ahead of the thread that watches it. A wait
// for a time on that clock lasts as long in real time as it would from where
// the clock stands, or a millisecond if that is less.
struct ClockPage {
  int64_t step_ns = 0;     // set by the test: how far each read by the main thread moves the clock
  int32_t no_threads = 0;  // set by the test: nonzero makes every new thread fail to start
  std::atomic<int64_t> start_ns{0};        // the clock when the run began
  std::atomic<int64_t> now_ns{0};          // the clock as it stands
  std::atomic<int64_t> first_error_ns{0};  // the clock at the first write to standard error, or 0
  std::atomic<uint32_t> looks{0};          // reads by the main thread (and joins): the gate's word
  std::atomic<uint32_t> joining{0};        // nonzero while the main thread joins a thread
};
static_assert(std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the page is shared between processes");

}  // namespace ringwalk::testing
