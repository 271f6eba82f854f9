// What the threads of one long piece of work (a product tree's
// multiplications) share with each other and with the thread that watches
// them, and that watching: the work on a thread of its own while the
// caller's thread ticks the pacer, stops it and ends with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "pacer.h"
#include "tally.h"

namespace ringwalk {

struct SharedWork {
  std::atomic<bool> stop{false};  // set by the watcher or a failing thread
  std::atomic<uint64_t> done{0};  // work made so far, in units the work chooses
  std::mutex mutex;               // guards failure
  std::exception_ptr failure;     // the first exception a thread met (out of memory)

  bool stopped() const { return stop.load(std::memory_order_relaxed); }

  // `work` as a thread's body: an exception it throws is kept for the
  // caller, which rethrows it once every thread has ended, and stops the
  // rest, rather than ending the process as an escaped one would.
  template <typename Work>
  auto guarded(Work work) {
    return [this, work] {
      try {
        work();
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
    };
  }
};

// Runs work(true) on a thread of its own while this thread ticks `pacer`
// every kWatchInterval with tally(); where the pacer answers other than
// kGoOn, sets shared.stop, which `work` must heed, and waits for it to end.
// Where no thread can be had, runs work(false) here, unwatched. An exception
// from `work` is kept in `shared` as guarded() keeps it. Returns what the
// pacer said; rethrows shared.failure once `work` has ended.
Pace run_watched(Pacer& pacer, SharedWork& shared, const std::function<Tally()>& tally,
                 const std::function<void(bool on_a_thread)>& work);

}  // namespace ringwalk
