#include "ring_count.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ringwalk {
namespace {

// Groups kept for each face, and what they count.
struct Grouping {
  int64_t m;      // the threshold as it acts
  bool by_keeps;  // else by flips, the last group holding every walk with m or more
  int64_t last;   // index of the last group; below 0 when no walk can count
};

Grouping grouping_for(const CubeTable& ring) {
  const int64_t n = ring.n;
  const int64_t m = ring.threshold();
  // A walk that counts keeps its face at no more than n - m of cubes 1..n-1;
  // when m > n (at most n flips) that is below 0: nothing counts.
  if (m > n - m) return {m, true, n - m};
  return {m, false, m};
}

// One cube's step for the pair of opposite faces whose walks are `a` and
// `b`, groups 0 .. top in use. Keep leaves a walk on its face, flip moves it
// to the opposite one. Groups are updated from the top down, so that each
// reads the old values of the group below it; `spare` holds an old value
// where one is overwritten before its last use, and swapping it in reuses
// its storage instead of allocating.

// By keeps: a keep moves a walk up a group (past the last it is dropped); a
// flip leaves its group alone.
template <class Number>
void step_by_keeps(std::vector<Number>& a, std::vector<Number>& b, size_t top, Number& spare) {
  for (size_t g = top; g >= 1; --g) {
    std::swap(spare, a[g]);
    a[g] = b[g] + a[g - 1];
    b[g] = spare + b[g - 1];
  }
  std::swap(a[0], b[0]);
}

// By flips: a flip moves a walk up a group; the last group holds every walk
// with that many flips or more, and so takes flips from itself.
template <class Number>
void step_by_flips(std::vector<Number>& a, std::vector<Number>& b, size_t top, Number& spare) {
  const size_t last = a.size() - 1;
  size_t g = top;
  if (top == last) {
    spare = a[last] + b[last];
    if (last == 0) {
      a[0] = spare;
      b[0] = spare;
      return;
    }
    a[last] = spare + b[last - 1];
    b[last] = spare + a[last - 1];
    --g;
  }
  for (; g >= 1; --g) {
    a[g] += b[g - 1];
    b[g] += a[g - 1];
  }
}

// Where one start face's pass stands, shared between the thread that runs
// it and the one that watches: the cube it has reached, and what to ask
// now and then whether to go on.
struct PassState {
  std::atomic<int32_t> cube{0};
  std::function<bool()> keep_going;
};

// One cube's step for every opposite pair, over groups 0..top.
template <class Number>
void step_cube(const CubeTable& ring, const Grouping& grouping, int32_t k, size_t top,
               std::array<std::vector<Number>, kFaces>& walks, Number& spare) {
  for (int32_t x = 1; x <= kFaces; ++x) {
    const int32_t y = ring.opposite(k, x);
    if (y < x) continue;  // each opposite pair once
    if (grouping.by_keeps) {
      step_by_keeps(walks[x - 1], walks[y - 1], top, spare);
    } else {
      step_by_flips(walks[x - 1], walks[y - 1], top, spare);
    }
  }
}

// The count for one start face, met in the middle. A forward pass over cubes
// 1..h gives the partial walks standing on each face on arrival at cube
// h + 1, by group; a backward pass from cube n down to h + 1 gives, for each
// face there, the completions that close on `start`, by the group they add
// (flips, the closing flip included; or keeps, plus one for closing without
// a flip, which leaves one flip fewer). Each half works on numbers half as
// wide over half the cubes, and one product a group joins them. The two
// passes are the same step: keep and flip move a walk between groups alike
// whichever way it is read. Returns false, leaving `total` unspecified, if
// `state` says to stop first.
template <class Number>
bool count_start(const CubeTable& ring, const Grouping& grouping, int32_t start, PassState* state,
                 Number& total) {
  const int32_t n = ring.n;
  const size_t groups = static_cast<size_t>(grouping.last) + 1;
  const size_t last = groups - 1;
  const int32_t h = (n - 1) / 2;  // forward over cubes 1..h, backward over n-1..h+1
  Number spare(0);
  TickBudget budget;
  int32_t cubes_done = 0;
  const auto keep_going = [&](size_t top) {
    ++cubes_done;
    if (state == nullptr || !budget.spend(static_cast<int64_t>(top) * 3 + 1)) return true;
    state->cube.store(cubes_done, std::memory_order_relaxed);
    return state->keep_going();
  };

  // forward[x - 1][g]: partial walks standing on face x in group g.
  std::array<std::vector<Number>, kFaces> forward;
  for (auto& by_group : forward) by_group.assign(groups, Number(0));
  forward[start - 1][0] = 1;
  for (int32_t k = 1; k <= h; ++k) {
    // After cube k a walk has made at most k choices, so the groups above k
    // are still empty and need no work.
    const size_t top = std::min<size_t>(last, static_cast<size_t>(k));
    step_cube(ring, grouping, k, top, forward, spare);
    if (!keep_going(top)) return false;
  }

  // backward[x - 1][g]: completions from face x that close, in group g.
  std::array<std::vector<Number>, kFaces> backward;
  for (auto& by_group : backward) by_group.assign(groups, Number(0));
  for (int32_t x = 1; x <= kFaces; ++x) {
    const Closing closing = ring.closing(start, x);
    if (closing == Closing::kNever) continue;
    const size_t g = grouping.by_keeps ? static_cast<size_t>(1 - closing_flips(closing))
                                       : static_cast<size_t>(closing_flips(closing));
    if (g <= last) {
      backward[x - 1][g] = 1;
    } else if (!grouping.by_keeps) {
      backward[x - 1][last] = 1;  // flips past the last group count as the last
    }                             // by keeps, past the last group is too many keeps: dropped
  }
  for (int32_t k = n - 1; k > h; --k) {
    // Completions from cube k have made at most n - k choices and a closing.
    const size_t top = std::min<size_t>(last, static_cast<size_t>(n - k + 1));
    step_cube(ring, grouping, k, top, backward, spare);
    if (!keep_going(top)) return false;
  }

  // Join: walks in group g with completions in the groups that make them
  // count, summed from the far end so that each face takes one pass.
  total = 0;
  for (int32_t x = 1; x <= kFaces; ++x) {
    const std::vector<Number>& f = forward[x - 1];
    const std::vector<Number>& b = backward[x - 1];
    if (grouping.by_keeps) {
      // Keeps in all at most `last`: g with completions of 0..last-g.
      Number within(0);
      for (size_t i = 0; i <= last; ++i) {
        within += b[i];
        total += f[last - i] * within;
      }
    } else {
      // Flips in all at least m (the last group): g with completions of
      // m-g or more.
      Number beyond(0);
      for (size_t g = 0; g <= last; ++g) {
        beyond += b[last - g];
        total += f[g] * beyond;
      }
    }
  }
  if (state != nullptr) state->cube.store(n, std::memory_order_relaxed);
  return true;
}

// The cores this process may run on.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// How often the watching thread wakes to tick the pacer.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

}  // namespace

Pace exact_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts) {
  counts = {};
  const Grouping grouping = grouping_for(ring);
  if (grouping.last < 0) return Pace::kGoOn;

  // The start faces are independent: each is counted on a thread of its
  // own, as many at once as there are cores, while this thread ticks the
  // pacer and passes a stop on to them.
  std::atomic<bool> stop{false};
  std::array<PassState, kFaces> states;
  std::mutex mutex;  // guards done and failure, and goes with `woken`
  std::condition_variable woken;
  int32_t done = 0;
  std::exception_ptr failure;
  const auto tally = [&] {
    Tally t{.faces_done = done};
    for (const PassState& state : states) t.cubes += static_cast<uint64_t>(state.cube.load());
    return t;
  };
  Pace pace = Pace::kGoOn;
  std::atomic<int32_t> next{0};
  auto work = [&] {
    for (int32_t i; (i = next.fetch_add(1)) < kFaces;) {
      try {
        if (!count_start(ring, grouping, i + 1, &states[static_cast<size_t>(i)],
                         counts[static_cast<size_t>(i)])) {
          return;
        }
      } catch (...) {  // out of memory: handed to the caller below
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        woken.notify_all();
        return;
      }
      std::lock_guard lock(mutex);
      ++done;
      woken.notify_all();
    }
  };

  for (PassState& state : states) state.keep_going = [&] { return !stop.load(); };
  std::vector<std::jthread> threads;
  const unsigned workers = std::min<unsigned>(kFaces, usable_cores());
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

std::array<double, 6> estimated_counts(const CubeTable& ring) {
  std::array<double, 6> counts{};
  const Grouping grouping = grouping_for(ring);
  if (grouping.last < 0) return counts;
  for (int32_t start = 1; start <= kFaces; ++start) {
    count_start(ring, grouping, start, nullptr, counts[static_cast<size_t>(start - 1)]);
  }
  return counts;
}

double counting_work(const CubeTable& ring) {
  return 36.0 * ring.n * static_cast<double>(std::max<int64_t>(grouping_for(ring).last + 1, 0));
}

}  // namespace ringwalk
