/*
 * Runs one piece of work on a worker thread while the calling thread sleeps on a condition
 * variable, waking at intervals to tick the pacer and pass any stop on through the shared flag.
 */
#include "shared_work.h"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace ringwalk {

Pace run_watched(Pacer& pacer, SharedWork& shared, const std::function<Tally()>& tally,
                 const std::function<void(bool on_a_thread)>& work) {
  std::mutex mutex;
  std::condition_variable woken;
  bool finished = false;
  const auto run = [&](bool on_a_thread) {
    shared.guarded([&] { work(on_a_thread); })();
    std::lock_guard lock(mutex);
    finished = true;
    woken.notify_all();
  };
  std::jthread worker;
  try {
    worker = std::jthread(run, true);
  } catch (const std::system_error&) {
    // No thread to be had (a memory limit, say): work here, unwatched.
    run(false);
  }
  Pace pace = Pace::kGoOn;
  {
    std::unique_lock lock(mutex);
    while (!finished) {
      if (woken.wait_for(lock, kWatchInterval, [&] { return finished; })) break;
      // Unlocked during the tick, so a worker that ends meanwhile can set `finished` without
      // waiting for the pacer.
      lock.unlock();
      if ((pace = pacer.tick(tally())) != Pace::kGoOn) shared.stop = true;
      lock.lock();
      if (pace != Pace::kGoOn) break;
    }
  }
  if (worker.joinable()) worker.join();
  // Read without its mutex, which the join() above allows: the worker has ended.
  if (shared.failure) std::rethrow_exception(shared.failure);
  return pace;
}

}  // namespace ringwalk
