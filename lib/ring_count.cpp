#include "ring_count.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"
#include "group_pass.h"
#include "memory_room.h"

namespace ringwalk {
namespace {

// The address space a thread's stack takes.
uint64_t stack_bytes() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return limit.rlim_cur;
  }
  return uint64_t{8} << 20;
}

// Counts the walks `grouping` groups, each start face by its two passes.
Pace count_grouped(const CubeTable& ring, const Grouping& grouping, Pacer& pacer,
                   std::array<mpz_class, 6>& counts, TooBig* too_big) {
  counts = {};
  if (grouping.last < 0) return Pace::kGoOn;

  // As many workers as there are cores and room for: each holds the pass it
  // runs, and may leave one done beside it until its face's other half is.
  constexpr int32_t kPasses = 2 * kFaces;
  const uint64_t pass = columns_bytes(ring, grouping);
  const uint64_t room = memory_room();
  unsigned workers = std::min<unsigned>(kPasses, usable_cores());
  const auto fits = [&](unsigned w) {
    const uint64_t held = std::min<uint64_t>(kPasses, std::max(2u, 2 * w)) * pass;
    return held + w * stack_bytes() <= room;
  };
  while (workers > 0 && !fits(workers)) --workers;
  if (workers == 0 && 2 * pass > room) {
    if (too_big != nullptr) *too_big = {2 * pass, room};
    return Pace::kFailed;
  }

  // Twelve passes, two a start face, all independent: each runs on a thread
  // of its own, `workers` at once, while this thread ticks the pacer and
  // passes a stop on to them. The thread that ends a face's second pass
  // joins the two halves and lets their numbers go.
  std::atomic<bool> stop{false};
  std::array<PassState, kPasses> states;
  std::array<Pass<Limbs>, kPasses> passes;
  std::array<std::atomic<int32_t>, kFaces> halves_done{};
  std::mutex mutex;  // guards done and failure, and goes with `woken`
  std::condition_variable woken;
  int32_t done = 0;  // start faces with both passes done
  std::exception_ptr failure;
  const auto tally = [&] {
    Tally t{.faces_done = done};
    for (const PassState& state : states) t.cubes += static_cast<uint64_t>(state.cube.load());
    return t;
  };
  Pace pace = Pace::kGoOn;
  std::atomic<int32_t> next{0};
  auto work = [&] {
    for (int32_t i; (i = next.fetch_add(1)) < kPasses;) {
      const size_t face = static_cast<size_t>(i / 2);
      try {
        if (!run_pass(ring, grouping, static_cast<int32_t>(face) + 1, i % 2 == 1,
                      &states[static_cast<size_t>(i)], passes[static_cast<size_t>(i)])) {
          return;
        }
        if (halves_done[face].fetch_add(1) == 0) continue;  // the other half is still out
        counts[face] = join(grouping, passes[2 * face], passes[2 * face + 1]);
      } catch (...) {  // out of memory: handed to the caller below
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        woken.notify_all();
        return;
      }
      passes[2 * face] = {};
      passes[2 * face + 1] = {};
      std::lock_guard lock(mutex);
      ++done;
      woken.notify_all();
    }
  };

  for (PassState& state : states) state.keep_going = [&] { return !stop.load(); };
  std::vector<std::jthread> threads;
  try {
    while (threads.size() < workers) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had (a memory limit, say): those started will do.
  }
  if (threads.empty()) {
    // Not even one: count here, ticking the pacer from inside the passes.
    for (PassState& state : states) {
      state.keep_going = [&] { return (pace = pacer.tick(tally())) == Pace::kGoOn; };
    }
    work();
  } else {
    std::unique_lock lock(mutex);
    while (done < kFaces && !stop) {
      woken.wait_for(lock, kWatchInterval, [&] { return done == kFaces || stop.load(); });
      const Tally now = tally();
      lock.unlock();
      if (done < kFaces && (pace = pacer.tick(now)) != Pace::kGoOn) stop = true;
      lock.lock();
    }
    lock.unlock();
    threads.clear();  // joins them
  }
  if (failure) std::rethrow_exception(failure);
  return pace;
}

}  // namespace

uint64_t passes_bytes(const CubeTable& ring) {
  return 2 * columns_bytes(ring, fewer_flips_are_cheaper(ring) ? fewer_flips_grouping(ring)
                                                               : grouping_for(ring));
}

Pace count_by_passes(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                     TooBig* too_big) {
  return count_grouped(ring, grouping_for(ring), pacer, counts, too_big);
}

Pace count_fewer_flips(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                       TooBig* too_big) {
  return count_grouped(ring, fewer_flips_grouping(ring), pacer, counts, too_big);
}

bool fewer_flips_are_cheaper(const CubeTable& ring) {
  const int64_t m = ring.threshold();
  if (m <= 0 || m > ring.n) return false;
  // The product of every walk that comes first costs some log2(n)^2 / 400
  // limbs a step, next to nothing beside the passes' own.
  return limbs_a_step(ring, fewer_flips_grouping(ring)) < limbs_a_step(ring, grouping_for(ring));
}

std::array<double, 6> estimated_counts(const CubeTable& ring) {
  std::array<double, 6> counts{};
  const Grouping grouping = grouping_for(ring);
  if (grouping.last < 0) return counts;
  for (int32_t start = 1; start <= kFaces; ++start) {
    counts[static_cast<size_t>(start - 1)] = count_start<Doubles>(ring, grouping, start);
  }
  return counts;
}

double counting_work(const CubeTable& ring) {
  return 36.0 * ring.n * static_cast<double>(std::max<int64_t>(grouping_for(ring).last + 1, 0));
}

}  // namespace ringwalk
