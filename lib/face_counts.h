// The six start faces' 64-bit counts, side by side: where each face's
// count is one backward pass of the line index's (line_index.h), the six
// are independent and take as long as one on six cores.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cube_table.h"
#include "line_index.h"
#include "pacer.h"

namespace ringwalk {

// For each start face 1..6 (index 0..5), its count as CompletionCounts
// gives it (kSaturated where it reaches 2^64 - 1), counted on as many
// threads as this process has cores while this thread ticks `pacer` with
// the cubes passed and the faces done (on this thread alone where no thread
// can be had). With `give_up_when_saturated`, the first face found
// saturated stops the rest: the faces not finished are then left
// kSaturated too. Returns what the pacer said if that was not kGoOn, with
// `totals` then unspecified. Running out of memory throws std::bad_alloc.
Pace count_faces(const CubeTable& ring, Pacer& pacer, std::array<uint64_t, kFaces>& totals,
                 bool give_up_when_saturated);

// Counts start faces `first`..6 on threads of their own while the caller
// works its way through the faces before them (or waits), so that a seek
// past several faces finds their counts ready instead of counting each in
// turn. Starts up to `threads` threads, none where threads_for_small_work()
// says none or no thread can be had; the caller then counts for itself.
class FacesAhead {
 public:
  FacesAhead(const CubeTable& ring, int32_t first, unsigned threads);
  // Tells the threads to stop, and waits for them.
  ~FacesAhead();
  FacesAhead(const FacesAhead&) = delete;
  FacesAhead& operator=(const FacesAhead&) = delete;

  // Whether face `start`'s count is made here.
  bool counting(int32_t start) const { return faces_ > 0 && start >= first_; }

  // Waits for face `start`'s count, ticking `pacer` meanwhile with the
  // cubes the faces here have passed and how many are done, and sets
  // `total` (kSaturated where it reaches 2^64 - 1). Returns what the pacer
  // (or the face's own pass, told of a stop signal) said if not kGoOn.
  // Running out of memory in that face's pass throws std::bad_alloc here.
  // REQUIRES: counting(start).
  Pace wait_for(int32_t start, Pacer& pacer, uint64_t& total);

 private:
  void work();

  const CubeTable& ring_;
  const int32_t first_;
  int32_t faces_ = 0;  // faces first_ .. 6 are counted here, or none
  std::atomic<int32_t> next_;
  std::atomic<bool> stop_{false};
  std::array<std::atomic<uint64_t>, kFaces> cubes_{};  // each pass's ticks, unread
  std::mutex mutex_;  // guards the five below, and goes with `done_`
  std::condition_variable done_;
  int32_t faces_done_ = 0;
  std::array<bool, kFaces> finished_{};
  std::array<Pace, kFaces> paces_{};
  std::array<uint64_t, kFaces> totals_{};
  std::array<std::exception_ptr, kFaces> failures_{};
  std::vector<std::jthread> threads_;
};

}  // namespace ringwalk
