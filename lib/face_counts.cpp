/*
 * Counts the start faces on worker threads that each take the next face from a shared counter,
 * while the calling thread waits and ticks its pacer. Workers publish a face's result under
 * `mutex_`, and `wait_for()` collects it, so faces may finish in another order than they are asked
 * for. `count_faces()` asks in order, and does the counting itself when no worker could start.
 * Leaving it early destroys `ahead`, which stops and joins the workers.
 */
#include "face_counts.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "cores.h"

namespace ringwalk {

Pace count_faces(const CubeTable& ring, Pacer& pacer, std::array<uint64_t, kFaces>& totals,
                 bool give_up_when_saturated) {
  totals.fill(kSaturated);
  FacesAhead ahead(ring, 1, std::min<unsigned>(kFaces, usable_cores()));
  CompletionCounts counts;  // for faces counted here
  for (int32_t start = 1; start <= kFaces; ++start) {
    uint64_t& total = totals[static_cast<size_t>(start - 1)];
    Pace pace = Pace::kGoOn;
    if (ahead.counting(start)) {
      pace = ahead.wait_for(start, pacer, total);
    } else {
      // Progress carries on from the faces before: face 3 starts at 2n cubes with 2 faces done.
      const Tally before{.cubes = static_cast<uint64_t>(start - 1) * static_cast<uint64_t>(ring.n),
                         .faces_done = start - 1};
      pace = counts.count(ring, start, pacer, before);
      total = counts.total();
    }
    if (pace != Pace::kGoOn) return pace;
    // The faces after it stay kSaturated; the threads still counting them stop.
    if (give_up_when_saturated && total == kSaturated) return Pace::kGoOn;
  }
  return Pace::kGoOn;
}

FacesAhead::FacesAhead(const CubeTable& ring, int32_t first, unsigned threads)
    : ring_(ring), first_(first), next_(first) {
  assert(first >= 1 && first <= kFaces);
  const unsigned wanted = threads_for_small_work(
      std::min<unsigned>(threads, static_cast<unsigned>(kFaces - first + 1)));
  try {
    while (threads_.size() < wanted) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No more threads to be had: those started count every face.
  }
  // One thread is enough to claim every face from `first_`, since workers go on taking faces until
  // none is left.
  faces_ = threads_.empty() ? 0 : kFaces - first + 1;
}

FacesAhead::~FacesAhead() {
  // Set before the join, which would otherwise wait for whole passes to finish.
  stop_ = true;
  threads_.clear();  // joins them
}

void FacesAhead::work() {
  for (int32_t face; (face = next_.fetch_add(1)) <= kFaces;) {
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
      // An exception that left the thread's function would end the process.
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    finished_[at] = true;
    // A stopped or failed face is finished for its waiter, but not counted as done.
    faces_done_ += pace == Pace::kGoOn && !failure;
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
  // The wait is timed so that `pacer` is ticked even while no face finishes.
  while (!done_.wait_for(lock, kWatchInterval, [&] { return finished_[at]; })) {
    Tally tally{.faces_done = faces_done_};
    for (const auto& cubes : cubes_) tally.cubes += cubes.load(std::memory_order_relaxed);
    // Workers can publish during the tick; the condition is tested again before the next sleep, so
    // no finish is missed.
    lock.unlock();
    const Pace pace = pacer.tick(tally);
    lock.lock();
    if (pace != Pace::kGoOn) return pace;
  }
  if (failures_[at]) std::rethrow_exception(failures_[at]);
  total = totals_[at];
  return paces_[at];
}

}  // namespace ringwalk
