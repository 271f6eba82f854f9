#include "walk_product.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"

namespace ringwalk {
namespace {

constexpr size_t kPairs = 3;

// The three pairs of opposite faces of a cube, numbered by their least
// face: pair_of[face] for face 1..6.
using PairIndex = std::array<uint8_t, 8>;

PairIndex pairs_of(const CubeTable& ring, int32_t cube) {
  PairIndex index{};
  uint8_t next = 0;
  for (int32_t face = 1; face <= kFaces; ++face) {
    const int32_t other = ring.opposite(cube, face);
    if (other > face) index[static_cast<size_t>(face)] = index[static_cast<size_t>(other)] = next++;
  }
  return index;
}

// A three-by-three matrix of small numbers: a stretch of cubes multiplied
// out while its entries fit. Across j cubes an entry is at most 2^j, every
// row of a cube's matrix summing to 2.
using Small = std::array<uint64_t, kPairs * kPairs>;
constexpr int32_t kCubesInSmall = 60;
static_assert(kCubesInSmall < 64, "entries of a small product stay below 2^64");

// The same with numbers of any size.
using Big = std::array<mpz_class, kPairs * kPairs>;

Small identity() {
  Small one{};
  for (size_t i = 0; i < kPairs; ++i) one[i * kPairs + i] = 1;
  return one;
}

// U_k^T U_{k+1}: how many faces pair i of cube k and pair j of cube k + 1 share.
Small between(const PairIndex& here, const PairIndex& next) {
  Small shared{};
  for (size_t face = 1; face <= kFaces; ++face) ++shared[here[face] * kPairs + next[face]];
  return shared;
}

Small times(const Small& a, const Small& b) {
  Small c{};
  for (size_t i = 0; i < kPairs; ++i) {
    for (size_t l = 0; l < kPairs; ++l) {
      for (size_t j = 0; j < kPairs; ++j)
        c[i * kPairs + j] += a[i * kPairs + l] * b[l * kPairs + j];
    }
  }
  return c;
}

// What the multiplying threads share with the one that watches them.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};  // leaves' worth of products made
  std::mutex mutex;               // guards failure
  std::exception_ptr failure;     // the first exception a thread met (out of memory)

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

// The number of threads worth starting for products of numbers this wide.
constexpr size_t kBitsWorthAThread = size_t{1} << 16;

// Entry e (row e / 3, column e % 3) of a b.
void entry(const Big& a, const Big& b, Big& c, size_t e) {
  const size_t i = e / kPairs, j = e % kPairs;
  mpz_mul(c[e].get_mpz_t(), a[i * kPairs].get_mpz_t(), b[j].get_mpz_t());
  for (size_t l = 1; l < kPairs; ++l) {
    mpz_addmul(c[e].get_mpz_t(), a[i * kPairs + l].get_mpz_t(), b[l * kPairs + j].get_mpz_t());
  }
}

// a b, its nine entries shared among up to `threads` threads when the
// numbers are wide enough to be worth it.
Big times(const Big& a, const Big& b, unsigned threads, Shared& shared) {
  Big c;
  const size_t bits = mpz_sizeinbase(a[0].get_mpz_t(), 2) + mpz_sizeinbase(b[0].get_mpz_t(), 2);
  const unsigned helpers = bits < kBitsWorthAThread ? 0 : std::min<unsigned>(threads, 9) - 1;
  // Declared before the helpers, which use it until they are joined.
  std::atomic<size_t> next{0};
  std::vector<std::jthread> running;
  // A stop is looked for between entries: one entry of the widest products
  // takes a good part of a second.
  const auto work = [&] {
    for (size_t e;
         !shared.stop.load(std::memory_order_relaxed) && (e = next.fetch_add(1)) < c.size();) {
      entry(a, b, c, e);
    }
  };
  try {
    for (unsigned t = 0; t < helpers; ++t) running.emplace_back(shared.guarded(work));
  } catch (const std::system_error&) {
    // No more threads to be had: those started, and this one, will do.
  }
  work();
  running.clear();  // joins the helpers: their entries are in c
  return c;
}

// The product of `leaves` in order, as a balanced tree: the two halves on
// threads of their own while `threads` allows, each product's entries shared
// among the threads its subtree has.
Big product(std::span<const Small> leaves, unsigned threads, Shared& shared) {
  assert(!leaves.empty());
  if (leaves.size() == 1) {
    Big one;
    for (size_t e = 0; e < one.size(); ++e) mpz_set_ui(one[e].get_mpz_t(), leaves[0][e]);
    return one;
  }
  const auto left_leaves = leaves.first(leaves.size() / 2);
  const auto right_leaves = leaves.subspan(leaves.size() / 2);
  Big left, right;
  const unsigned left_threads = threads / 2;
  std::jthread helper;
  if (left_threads > 0) {
    try {
      helper =
          std::jthread(shared.guarded([&] { left = product(left_leaves, left_threads, shared); }));
    } catch (const std::system_error&) {
      // No thread to be had: this one takes both halves.
    }
  }
  right = product(right_leaves, threads - (helper.joinable() ? left_threads : 0), shared);
  if (helper.joinable()) {
    helper.join();
  } else {
    left = product(left_leaves, 1, shared);
  }
  if (shared.stop.load(std::memory_order_relaxed)) return left;  // unused
  Big both = times(left, right, threads, shared);
  shared.done.fetch_add(leaves.size(), std::memory_order_relaxed);
  return both;
}

// The leaves' worth of products that product() makes in all.
uint64_t product_work(size_t leaves) {
  if (leaves <= 1) return 0;
  return leaves + product_work(leaves / 2) + product_work(leaves - leaves / 2);
}

}  // namespace

Pace count_every_walk(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts) {
  assert(ring.n >= 1);
  const int32_t n = ring.n;
  if (n == 1) {
    // No choice to make: each walk stands on its start face and closes so.
    for (mpz_class& count : counts) count = 1;
    return Pace::kGoOn;
  }
  // The matrices between cubes 1..n-1, multiplied out kCubesInSmall at a time.
  std::vector<Small> leaves;
  leaves.reserve(static_cast<size_t>(n / kCubesInSmall) + 1);
  PairIndex here = pairs_of(ring, 1);
  const PairIndex first = here;
  Small run = identity();
  int32_t in_run = 0;
  // A long ring takes a while to multiply out even so: the pacer is told
  // now and then, so that a stop is seen here too.
  TickBudget budget;
  for (int32_t k = 1; k + 1 < n; ++k) {
    if (budget.spend(1)) {
      const Tally tally{.cubes = 0};
      if (const Pace pace = pacer.tick(tally); pace != Pace::kGoOn) return pace;
    }
    const PairIndex next = pairs_of(ring, k + 1);
    run = times(run, between(here, next));
    here = next;
    if (++in_run == kCubesInSmall) {
      leaves.push_back(run);
      run = identity();
      in_run = 0;
    }
  }
  if (in_run > 0 || leaves.empty()) leaves.push_back(run);
  const PairIndex& last = here;  // cube n - 1's pairs

  Shared shared;
  Big q;
  std::mutex mutex;
  std::condition_variable woken;
  bool finished = false;
  const unsigned threads = usable_cores();
  const auto multiply = [&](unsigned with) {
    Big made;
    shared.guarded([&] { made = product(leaves, with, shared); })();
    std::lock_guard lock(mutex);
    q = std::move(made);
    finished = true;
    woken.notify_all();
  };
  std::jthread worker;
  try {
    worker = std::jthread(multiply, threads);
  } catch (const std::system_error&) {
    // No thread to be had (a memory limit, say): multiply here, unwatched.
    multiply(1);
  }
  const double total = static_cast<double>(std::max<uint64_t>(product_work(leaves.size()), 1));
  Pace pace = Pace::kGoOn;
  {
    std::unique_lock lock(mutex);
    while (!finished) {
      if (woken.wait_for(lock, kWatchInterval, [&] { return finished; })) break;
      lock.unlock();
      const double share = static_cast<double>(shared.done.load()) / total;
      const Tally tally{.cubes = static_cast<uint64_t>(share * kFaces * n)};
      if ((pace = pacer.tick(tally)) != Pace::kGoOn) shared.stop = true;
      lock.lock();
      if (pace != Pace::kGoOn) break;
    }
  }
  if (worker.joinable()) worker.join();
  if (shared.failure) std::rethrow_exception(shared.failure);
  if (pace != Pace::kGoOn) return pace;

  // Walks from a to b across cubes 1..n-1: entry (pair of a at cube 1, pair
  // of b at cube n - 1) of q. Those from s that end on s close as they
  // stand, those that end on the face whose opposite at cube n is s by a flip.
  for (int32_t s = 1; s <= kFaces; ++s) {
    const size_t row = first[static_cast<size_t>(s)] * kPairs;
    const size_t as_is = last[static_cast<size_t>(s)];
    const size_t by_flip = last[static_cast<size_t>(ring.opposite(n, s))];
    counts[static_cast<size_t>(s - 1)] = q[row + as_is] + q[row + by_flip];
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
