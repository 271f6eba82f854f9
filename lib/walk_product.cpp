#include "walk_product.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"
#include "shared_work.h"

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

// The number of threads worth starting for products of numbers this wide.
constexpr size_t kBitsWorthAThread = size_t{1} << 16;

// Entry e (row e / 3, column e % 3) of a b, added to c[e].
void add_entry(const Big& a, const Big& b, Big& c, size_t e) {
  const size_t i = e / kPairs, j = e % kPairs;
  for (size_t l = 0; l < kPairs; ++l) {
    mpz_addmul(c[e].get_mpz_t(), a[i * kPairs + l].get_mpz_t(), b[l * kPairs + j].get_mpz_t());
  }
}

// Runs task(0) .. task(tasks - 1), shared among up to `threads` threads when
// the numbers (`bits` wide) are wide enough to be worth it. A task's failure
// is kept in `shared`, not thrown, and stops the tasks not yet begun.
template <typename Task>
void share_out(size_t tasks, size_t bits, unsigned threads, SharedWork& shared, Task task) {
  const unsigned helpers =
      bits < kBitsWorthAThread ? 0 : std::min<unsigned>(threads, static_cast<unsigned>(tasks)) - 1;
  std::atomic<size_t> next{0};
  std::vector<std::jthread> running;
  // A stop is looked for between tasks: one entry of the widest products
  // takes a good part of a second.
  const auto work = [&] {
    for (size_t t;
         !shared.stop.load(std::memory_order_relaxed) && (t = next.fetch_add(1)) < tasks;) {
      task(t);
    }
  };
  try {
    for (unsigned t = 0; t < helpers; ++t) running.emplace_back(shared.guarded(work));
  } catch (const std::system_error&) {
    // No more threads to be had: those started, and this one, will do.
  }
  shared.guarded(work)();  // a failure here stops the helpers, as theirs do
  running.clear();         // joins them, however this thread's share ended
}

size_t bits_of(const Big& a, const Big& b) {
  return mpz_sizeinbase(a[0].get_mpz_t(), 2) + mpz_sizeinbase(b[0].get_mpz_t(), 2);
}

// a b, its nine entries shared among up to `threads` threads.
Big times(const Big& a, const Big& b, unsigned threads, SharedWork& shared) {
  Big c;
  share_out(c.size(), bits_of(a, b), threads, shared, [&](size_t e) { add_entry(a, b, c, e); });
  return c;
}

Big lift(const Small& small) {
  Big big;
  for (size_t e = 0; e < big.size(); ++e) mpz_set_ui(big[e].get_mpz_t(), small[e]);
  return big;
}

// A stretch of the chain of pair matrices that also carries, for the flips'
// sum, the chains in which one cube's basis U (a pair's sum e_a + e_b) is
// its V instead (the pair's difference e_a - e_b, a the lesser face):
// `p` all U; `lv` V at the stretch's first cube; `rv` V at its last; `mv` V
// at one of the cubes between, summed over them. Two stretches meet at the
// cube they share, so that a V there is the first's rv times the second's lv.
template <typename Number>
struct Chains {
  std::array<Number, kPairs * kPairs> p{}, lv{}, rv{}, mv{};
};
using SmallChains = Chains<int64_t>;
using BigChains = Chains<mpz_class>;
// Across j cubes an entry of each is at most j 2^j in size, every row of a
// factor's absolute values summing to 2.
constexpr int32_t kCubesInSmallChains = 56;
static_assert(kCubesInSmallChains * (int64_t{1} << kCubesInSmallChains) <
                  std::numeric_limits<int64_t>::max() / 2,
              "entries of small chains stay well inside 64 bits");

std::array<int64_t, kPairs * kPairs> times(const std::array<int64_t, kPairs * kPairs>& a,
                                           const std::array<int64_t, kPairs * kPairs>& b) {
  std::array<int64_t, kPairs * kPairs> c{};
  for (size_t i = 0; i < kPairs; ++i) {
    for (size_t l = 0; l < kPairs; ++l) {
      for (size_t j = 0; j < kPairs; ++j)
        c[i * kPairs + j] += a[i * kPairs + l] * b[l * kPairs + j];
    }
  }
  return c;
}

void add_to(std::array<int64_t, kPairs * kPairs>& sum,
            const std::array<int64_t, kPairs * kPairs>& more) {
  for (size_t e = 0; e < sum.size(); ++e) sum[e] += more[e];
}

SmallChains times(const SmallChains& a, const SmallChains& b) {
  SmallChains c;
  c.p = times(a.p, b.p);
  c.lv = times(a.lv, b.p);
  c.rv = times(a.p, b.rv);
  c.mv = times(a.mv, b.p);
  add_to(c.mv, times(a.p, b.mv));
  add_to(c.mv, times(a.rv, b.lv));
  return c;
}

BigChains times(const BigChains& a, const BigChains& b, unsigned threads, SharedWork& shared) {
  BigChains c;
  // Four matrices of nine entries; each entry of mv is three dot products.
  const size_t entries = kPairs * kPairs;
  share_out(4 * entries, bits_of(a.p, b.p), threads, shared, [&](size_t t) {
    const size_t e = t % entries;
    switch (t / entries) {
      case 0:
        return add_entry(a.p, b.p, c.p, e);
      case 1:
        return add_entry(a.lv, b.p, c.lv, e);
      case 2:
        return add_entry(a.p, b.rv, c.rv, e);
      default:
        add_entry(a.mv, b.p, c.mv, e);
        add_entry(a.p, b.mv, c.mv, e);
        add_entry(a.rv, b.lv, c.mv, e);
    }
  });
  return c;
}

BigChains lift(const SmallChains& small) {
  BigChains big;
  const auto set = [](auto& to, const auto& from) {
    for (size_t e = 0; e < to.size(); ++e) mpz_set_si(to[e].get_mpz_t(), from[e]);
  };
  set(big.p, small.p);
  set(big.lv, small.lv);
  set(big.rv, small.rv);
  set(big.mv, small.mv);
  return big;
}

// The product of `leaves` in order, as a balanced tree: the two halves on
// threads of their own while `threads` allows, each product's entries shared
// among the threads its subtree has.
template <typename Leaf>
auto product(std::span<const Leaf> leaves, unsigned threads, SharedWork& shared)
    -> decltype(lift(leaves[0])) {
  assert(!leaves.empty());
  if (leaves.size() == 1) return lift(leaves[0]);
  const auto left_leaves = leaves.first(leaves.size() / 2);
  const auto right_leaves = leaves.subspan(leaves.size() / 2);
  decltype(lift(leaves[0])) left, right;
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
  auto both = times(left, right, threads, shared);
  shared.done.fetch_add(leaves.size(), std::memory_order_relaxed);
  return both;
}

// The leaves' worth of products that product() makes in all.
uint64_t product_work(size_t leaves) {
  if (leaves <= 1) return 0;
  return leaves + product_work(leaves / 2) + product_work(leaves - leaves / 2);
}

// The product of `leaves` into `q`, on as many threads as this process has
// cores, while this thread ticks `pacer` with the share of the work done.
// Returns what the pacer said if not kGoOn; rethrows a thread's failure.
template <typename Leaf, typename Product>
Pace multiply_out(const CubeTable& ring, const std::vector<Leaf>& leaves, Pacer& pacer,
                  Product& q) {
  SharedWork shared;  // `done` counts leaves' worth of products made
  const double total = static_cast<double>(std::max<uint64_t>(product_work(leaves.size()), 1));
  const auto tally = [&] {
    const double share = static_cast<double>(shared.done.load()) / total;
    return Tally{.cubes = static_cast<uint64_t>(share * kFaces * ring.n)};
  };
  // Where no thread can be had (a memory limit, say), this one multiplies
  // alone, unwatched.
  return run_watched(pacer, shared, tally, [&](bool on_a_thread) {
    q = product(std::span<const Leaf>(leaves), on_a_thread ? usable_cores() : 1, shared);
  });
}

// +1 where `face` is the lesser of its pair on `cube`, -1 where the greater:
// its entry in the pair's V.
int64_t sign_of(const CubeTable& ring, int32_t cube, int32_t face) {
  return face < ring.opposite(cube, face) ? 1 : -1;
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

  Big q;
  if (Pace pace = multiply_out(ring, leaves, pacer, q); pace != Pace::kGoOn) return pace;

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

Pace flips_of_every_walk(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                         std::array<mpz_class, 6>& flips) {
  assert(ring.n >= 1);
  const int32_t n = ring.n;
  if (n == 1) {
    for (size_t s = 0; s < kFaces; ++s) counts[s] = 1, flips[s] = 0;
    return Pace::kGoOn;
  }
  // With x marking a flip, a cube's matrix I + x P is, on each of its pairs,
  // (1 + x)/2 u u^T + (1 - x)/2 v v^T, u the pair's sum and v its
  // difference; its derivative at x = 1 is (u u^T - v v^T)/2. So the flips'
  // sum, the derivative of the product over cubes 1..n-1, is (n - 1)/2 times
  // the product less half the sum of the chains with one cube's U U^T made
  // V V^T: the chains below.
  std::vector<SmallChains> leaves;
  leaves.reserve(static_cast<size_t>(n / kCubesInSmallChains) + 1);
  SmallChains run;
  int32_t in_run = 0;
  TickBudget budget;
  PairIndex here = pairs_of(ring, 1);
  const PairIndex first = here;
  for (int32_t k = 1; k + 1 < n; ++k) {
    if (budget.spend(1)) {
      if (const Pace pace = pacer.tick({}); pace != Pace::kGoOn) return pace;
    }
    const PairIndex next = pairs_of(ring, k + 1);
    SmallChains step;
    for (int32_t face = 1; face <= kFaces; ++face) {
      const size_t e = here[static_cast<size_t>(face)] * kPairs + next[static_cast<size_t>(face)];
      step.p[e] += 1;
      step.lv[e] += sign_of(ring, k, face);
      step.rv[e] += sign_of(ring, k + 1, face);
    }
    run = in_run == 0 ? step : times(run, step);
    here = next;
    if (++in_run == kCubesInSmallChains - 1) {
      leaves.push_back(run);
      in_run = 0;
    }
  }
  if (in_run > 0) leaves.push_back(run);
  const PairIndex& last = here;  // cube n - 1's pairs
  BigChains q;
  if (leaves.empty()) {
    // Two cubes: cube 1 is both ends of the chain.
    for (size_t i = 0; i < kPairs; ++i) q.p[i * kPairs + i] = 1;
  } else if (Pace pace = multiply_out(ring, leaves, pacer, q); pace != Pace::kGoOn) {
    return pace;
  }
  for (int32_t s = 1; s <= kFaces; ++s) {
    // The walks from s end on s or on o, the face opposite s on cube n.
    const int32_t o = ring.opposite(n, s);
    const size_t from = first[static_cast<size_t>(s)];
    const int64_t from_v = sign_of(ring, 1, s);
    std::array<int64_t, kPairs> to_u{}, to_v{};
    for (int32_t face : {s, o}) {
      to_u[last[static_cast<size_t>(face)]] += 1;
      to_v[last[static_cast<size_t>(face)]] += sign_of(ring, n - 1, face);
    }
    mpz_class count, with_v;
    for (size_t j = 0; j < kPairs; ++j) {
      const size_t e = from * kPairs + j;
      count += q.p[e] * to_u[j];
      if (leaves.empty()) {
        with_v += from_v * q.p[e] * to_v[j];
      } else {
        with_v += from_v * q.lv[e] * to_u[j] + q.mv[e] * to_u[j] + q.rv[e] * to_v[j];
      }
    }
    const mpz_class twice = (n - 1) * count - with_v;
    assert(mpz_even_p(twice.get_mpz_t()) && twice >= 0);
    counts[static_cast<size_t>(s - 1)] = count;
    flips[static_cast<size_t>(s - 1)] = twice / 2;
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
