#include "face_counts.h"

#include <algorithm>
#include <cassert>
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

// Below this many cubes a face's count takes less than starting a thread.
constexpr int32_t kCubesWorthAThread = 1 << 14;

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

FacesAhead::FacesAhead(const CubeTable& ring) : ring_(ring) {
  if (ring.n < kCubesWorthAThread) return;
  const unsigned cores = usable_cores();
  // This thread works on the faces before; the others count what is left.
  const unsigned helpers = threads_for_small_work(std::min<unsigned>(kFaces - 1, cores - 1));
  faces_ = helpers > 0 ? kFaces - 1 : 0;
  try {
    while (threads_.size() < helpers) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No more threads to be had: those started count every face.
  }
  if (threads_.empty()) faces_ = 0;
}

FacesAhead::~FacesAhead() {
  // Must come before the join, which would otherwise last until the remaining faces were counted.
  stop_ = true;
  threads_.clear();  // joins them
}

void FacesAhead::work() {
  for (int32_t face; (face = next_.fetch_add(1)) <= faces_ + 1;) {
    const size_t at = static_cast<size_t>(face - 1);
    Pace pace = Pace::kGoOn;
    uint64_t total = kSaturated;
    std::exception_ptr failure;
    try {
      CompletionCounts counts;
      Pacer ticks = Pacer::watched(&cubes_[at], &stop_);
      pace = counts.count(ring_, face, ticks);
      total = counts.total();
    } catch (...) {  // out of memory: handed to whoever waits for this face
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    finished_[at] = true;
    paces_[at] = pace;
    totals_[at] = total;
    failures_[at] = failure;
    done_.notify_all();
    if (pace != Pace::kGoOn) return;
  }
}

Pace FacesAhead::wait_for(int32_t start, Pacer& pacer, uint64_t& total) {
  assert(counting(start));
  const size_t at = static_cast<size_t>(start - 1);
  std::unique_lock lock(mutex_);
  while (!done_.wait_for(lock, kWatchInterval, [&] { return finished_[at]; })) {
    lock.unlock();
    const Pace pace = pacer.tick();
    lock.lock();
    if (pace != Pace::kGoOn) return pace;
  }
  if (failures_[at]) std::rethrow_exception(failures_[at]);
  total = totals_[at];
  return paces_[at];
}

}  // namespace ringwalk
