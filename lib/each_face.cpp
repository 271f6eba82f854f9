/*
 * Runs the caller's work for start faces 1 to 6 on threads that draw faces from a shared counter,
 * or in order on the calling thread when it has no threads. With threads, only the calling thread
 * ticks the caller's pacer, with the sum of the faces' cube counters. One stop flag, raised by a
 * worker or by the pacer's answer, ends the drawing of faces.
 */
#include "each_face.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"
#include "cube_table.h"
#include "tally.h"

namespace ringwalk {

Pace each_face(Pacer& pacer, const FaceWork& face) {
  std::array<Pace, kFaces> paces{};
  std::array<std::atomic<uint64_t>, kFaces> cubes{};
  std::atomic<bool> stop{false};
  std::atomic<bool> ended_early{false};  // a face set `enough`
  std::atomic<int32_t> next{1};
  std::atomic<int32_t> done{0};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    for (int32_t start; !stop.load() && (start = next.fetch_add(1)) <= kFaces;) {
      const size_t at = static_cast<size_t>(start - 1);
      bool enough = false;
      try {
        Pacer ticks = Pacer::watched(&cubes[at], &stop);
        paces[at] = face(start, ticks, enough);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        // Counts as enough, so that the other faces stop too.
        enough = true;
      }
      if (enough) ended_early = true;
      if (enough || paces[at] != Pace::kGoOn) stop = true;
      ++done;
    }
  };
  Pace pace = Pace::kGoOn;
  {
    std::vector<std::jthread> threads;
    // May be 0 where address space is limited, which leads to the loop on this thread below.
    const unsigned wanted = std::min<unsigned>(kFaces, threads_for_small_work(usable_cores()));
    try {
      while (threads.size() < wanted) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Those started will do.
    }
    if (threads.empty()) {
      for (int32_t start = 1; start <= kFaces; ++start) {
        bool enough = false;
        if ((pace = face(start, pacer, enough)) != Pace::kGoOn || enough) return pace;
      }
    }
    // A stop ends the wait early; the threads are still joined at the end of this block, so paces
    // and failure are read only after every worker has ended.
    while (!threads.empty() && done.load() < kFaces && !stop.load()) {
      std::this_thread::sleep_for(kWatchInterval);
      Tally tally{.faces_done = done.load()};
      for (const auto& c : cubes) tally.cubes += c.load(std::memory_order_relaxed);
      if ((pace = pacer.tick(tally)) != Pace::kGoOn) stop = true;
    }
  }
  // Must precede the return below, since a failure sets ended_early too.
  if (failure) std::rethrow_exception(failure);
  // The faces stopped because one had enough answer kStop: not a stop.
  if (pace != Pace::kGoOn || ended_early) return pace;
  for (Pace answer : paces) {
    if (answer != Pace::kGoOn) return answer;
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
