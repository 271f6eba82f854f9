#include "ring_count.h"

#include <algorithm>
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

template <class Number>
Pace counts(const CubeTable& ring, Pacer* pacer, std::array<Number, 6>& result) {
  result = {};
  const int32_t n = ring.n;
  const Grouping grouping = grouping_for(ring);
  if (grouping.last < 0) return Pace::kGoOn;
  const size_t groups = static_cast<size_t>(grouping.last) + 1;
  TickBudget budget;

  for (int32_t start = 1; start <= kFaces; ++start) {
    if (pacer != nullptr) pacer->set_start(start);
    // walks[x - 1][g]: partial walks standing on face x in group g.
    std::array<std::vector<Number>, kFaces> walks;
    for (auto& by_group : walks) by_group.assign(groups, Number(0));
    walks[start - 1][0] = 1;
    Number spare(0);

    for (int32_t k = 1; k < n; ++k) {
      // After cube k a walk has made at most k choices, so the groups above
      // k are still empty and need no work.
      const size_t top = std::min<size_t>(groups - 1, static_cast<size_t>(k));
      for (int32_t x = 1; x <= kFaces; ++x) {
        const int32_t y = ring.opposite(k, x);
        if (y < x) continue;  // each opposite pair once
        if (grouping.by_keeps) {
          step_by_keeps(walks[x - 1], walks[y - 1], top, spare);
        } else {
          step_by_flips(walks[x - 1], walks[y - 1], top, spare);
        }
      }
      if (pacer != nullptr && budget.spend(static_cast<int64_t>(top) * 3 + 1)) {
        if (Pace pace = pacer->tick(k); pace != Pace::kGoOn) return pace;
      }
    }

    // The walks that close on the start face at cube n, and count there.
    Number& total = result[start - 1];
    for (int32_t x = 1; x <= kFaces; ++x) {
      const Closing closing = ring.closing(start, x);
      if (closing == Closing::kNever) continue;
      const std::vector<Number>& by_group = walks[x - 1];
      for (size_t g = 0; g < groups; ++g) {
        // By keeps, n - 1 - g flips were made before cube n; by flips, g or
        // (in the last group) more.
        const int64_t flips =
            grouping.by_keeps ? n - 1 - static_cast<int64_t>(g) : static_cast<int64_t>(g);
        if (flips + closing_flips(closing) >= grouping.m) total += by_group[g];
      }
    }
  }
  return Pace::kGoOn;
}

}  // namespace

Pace exact_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts_out) {
  return counts<mpz_class>(ring, &pacer, counts_out);
}

std::array<double, 6> estimated_counts(const CubeTable& ring) {
  std::array<double, 6> result;
  counts<double>(ring, nullptr, result);
  return result;
}

double counting_work(const CubeTable& ring) {
  return 36.0 * ring.n * static_cast<double>(std::max<int64_t>(grouping_for(ring).last + 1, 0));
}

}  // namespace ringwalk
