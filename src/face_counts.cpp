#include "face_counts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"

namespace ringwalk {
namespace {

// How often the watching thread wakes to tick the pacer.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

}  // namespace

Pace count_faces(const CubeTable& ring, Pacer& pacer, std::array<uint64_t, kFaces>& totals,
                 bool give_up_when_saturated) {
  totals.fill(kSaturated);
  std::array<std::atomic<uint64_t>, kFaces> cubes{};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> next{0};
  std::mutex mutex;  // guards done, failure and stopped_by, and goes with `woken`
  std::condition_variable woken;
  int32_t done = 0;
  bool gave_up = false;  // a face saturated, and that was enough
  std::exception_ptr failure;
  Pace stopped_by = Pace::kGoOn;  // what a pacer said: a stop signal, or a failed write
  // Each worker takes the next face left; `face_pacer` gives the pacer a
  // face's pass ticks.
  const auto work = [&](auto face_pacer) {
    for (int32_t face; (face = next.fetch_add(1)) < kFaces;) {
      const size_t at = static_cast<size_t>(face);
      Pace pace = Pace::kGoOn;
      uint64_t total = kSaturated;
      try {
        CompletionCounts counts;
        Pacer face_ticks = face_pacer(at);
        pace = counts.count(ring, face + 1, face_ticks);
        total = counts.total();
      } catch (...) {  // out of memory: handed to the caller below
        pace = Pace::kFailed;
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (pace != Pace::kGoOn) {
        // Told to stop after another face gave up, that is no stop of the run's.
        if (!gave_up && stopped_by == Pace::kGoOn) stopped_by = pace;
        stop = true;
        woken.notify_all();
        return;
      }
      totals[at] = total;
      ++done;
      if (give_up_when_saturated && total == kSaturated) gave_up = stop = true;
      woken.notify_all();
      if (stop) return;
    }
  };
  const auto watched = [&](size_t at) { return Pacer::watched(&cubes[at], &stop); };
  const auto tally = [&] {
    Tally t{.faces_done = done};
    for (const auto& c : cubes) t.cubes += c.load(std::memory_order_relaxed);
    return t;
  };

  std::vector<std::jthread> threads;
  const unsigned wanted = threads_for_small_work(std::min<unsigned>(kFaces, usable_cores()));
  try {
    while (threads.size() < wanted) threads.emplace_back(work, watched);
  } catch (const std::system_error&) {
    // No more threads to be had (a memory limit, say): those started will do.
  }
  if (threads.empty()) {
    // Not even one: count here, the faces one after another, each face's
    // ticks told after those of the faces before it.
    work([&](size_t at) {
      return pacer.for_stage(static_cast<uint64_t>(at) * static_cast<uint64_t>(ring.n), 1, true);
    });
  } else {
    std::unique_lock lock(mutex);
    const auto finished = [&] { return done == kFaces || stop.load(); };
    while (!finished()) {
      woken.wait_for(lock, kWatchInterval, finished);
      const Tally now = tally();
      lock.unlock();
      if (Pace pace = pacer.tick(now); pace != Pace::kGoOn) {
        lock.lock();
        if (stopped_by == Pace::kGoOn) stopped_by = pace;
        stop = true;
        break;
      }
      lock.lock();
    }
    lock.unlock();
    threads.clear();  // joins them
  }
  if (failure) std::rethrow_exception(failure);
  return stopped_by;
}

}  // namespace ringwalk
