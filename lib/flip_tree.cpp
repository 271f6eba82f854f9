#include "flip_tree.h"

// The tree's leaves, its balanced product and the two answers taken from
// its halves. The cuts into leaves and halves, and what each product takes,
// are the plan's (flip_tree_plan.h), which build() and halves() follow.

#include <algorithm>
#include <cassert>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"
#include "memory_room.h"
#include "poly_matrix.h"
#include "shared_work.h"

namespace ringwalk {
namespace {

// Products above this many limbs share their multiplications among the
// threads; below it, the threads take subtrees of their own.
constexpr size_t kSharedLimbs = size_t{1} << 14;

// The walks across a leaf by their flips, as a 5x5 matrix: entry (i, t) is
// the walks from face i + 1 to t + 1 less those from i + 1 to 6.
PolyMatrix leaf(const CubeTable& ring, LeafSpan span, Team& team) {
  const size_t cubes = static_cast<size_t>(span.cubes());
  assert(cubes >= 1 && cubes <= kLeafCubes);
  constexpr size_t kRow = kLeafCubes + 1;
  // walks[a][v][k]: from face a + 1, standing on v + 1, with k flips.
  std::vector<int64_t> walks(kFaces * kFaces * kRow, 0);
  const auto at = [&](size_t a, size_t v) { return walks.data() + (a * kFaces + v) * kRow; };
  for (size_t a = 0; a < kFaces; ++a) at(a, a)[0] = 1;
  for (size_t c = 0; c < cubes; ++c) {
    const auto& row = kOpposite[ring.A[static_cast<size_t>(span.first) + c]];
    for (size_t a = 0; a < kFaces; ++a) {
      for (size_t v = 1; v <= kFaces; ++v) {
        const size_t w = row[v];
        if (w < v) continue;
        int64_t* x = at(a, v - 1);
        int64_t* y = at(a, w - 1);
        for (size_t k = c + 1; k >= 1; --k) {
          x[k] += y[k - 1];
          y[k] += x[k - 1];
        }
      }
    }
  }
  PolyMatrix m;
  m.degree = static_cast<int32_t>(cubes);
  m.limbs = 1;
  for (size_t i = 0; i < kSide; ++i) {
    for (size_t t = 0; t < kSide; ++t) {
      const size_t e = i * kSide + t;
      DigitWriter writer(m.entries[e].get_mpz_t(), cubes + 1, 1);
      for (size_t k = 0; k <= cubes; ++k) writer.put(at(i, t)[k] - at(i, kFaces - 1)[k]);
      writer.finish();
      m.sizes[e] = digit_sizes(m.entries[e].get_mpz_t(), 1, cubes + 1);
    }
  }
  team.passed(kFaces * kFaces * cubes * cubes);
  return m;
}

// The leaves' matrices, and the bits a cube adds to their widest
// coefficient: the growth the plan expects of the products above them.
struct Leaves {
  std::vector<PolyMatrix> matrices;
  double bits_a_cube = 1;
};

Leaves made_leaves(const CubeTable& ring, const std::vector<LeafSpan>& spans, Team& team) {
  Leaves leaves;
  // The leaves' widest coefficients, over all their cubes: the top ones
  // of products above grow much as their leaves' do on average, a bit a
  // leaf more (the walks' spread over their flips, which narrows the
  // widest coefficient by half the logarithm of the length, is shared).
  uint64_t bits = 0, cubes = 0;
  for (const LeafSpan& span : spans) {
    leaves.matrices.push_back(leaf(ring, span, team));
    uint64_t widest = 0;
    for (const DigitSizes& sizes : leaves.matrices.back().sizes) {
      widest = std::max(widest, sizes.widest);
    }
    bits += widest + 1;
    cubes += static_cast<uint64_t>(span.cubes());
  }
  if (cubes > 0) leaves.bits_a_cube = static_cast<double>(bits) / static_cast<double>(cubes);
  return leaves;
}

// The product of `leaves` in order, as a balanced tree; they are emptied.
PolyMatrix build(std::span<PolyMatrix> leaves, unsigned threads, Team& team) {
  if (leaves.empty()) return identity_matrix();
  if (leaves.size() == 1) return std::move(leaves[0]);
  const auto left_leaves = leaves.first(leaves.size() / 2);
  const auto right_leaves = leaves.subspan(leaves.size() / 2);
  int64_t cubes = 0;
  for (const PolyMatrix& m : leaves) cubes += m.degree;
  const bool shared = static_cast<uint64_t>(cubes * cubes) / 64 >= kSharedLimbs;
  PolyMatrix left, right;
  if (threads >= 2 && !shared) {
    std::jthread helper;
    try {
      helper = std::jthread(team.guarded([&] { left = build(left_leaves, threads / 2, team); }));
    } catch (const std::system_error&) {
      // No thread to be had: this one takes both halves.
    }
    right = build(right_leaves, threads - (helper.joinable() ? threads / 2 : 0), team);
    if (helper.joinable()) {
      helper.join();
    } else {
      left = build(left_leaves, 1, team);
    }
  } else {
    left = build(left_leaves, threads, team);
    if (team.stopped()) return {};
    right = build(right_leaves, threads, team);
  }
  if (team.stopped()) return {};
  return times(left, right, team, shared ? threads : 1);
}

// The two halves: cubes 1..h and h+1..n-1 (the second the identity where
// there is at most one leaf).
struct Halves {
  PolyMatrix left, right;
};

Halves halves(std::vector<PolyMatrix>& leaves, unsigned threads, Team& team) {
  Halves h;
  const std::span<PolyMatrix> all(leaves);
  const size_t split = halves_split(leaves.size());
  h.left = build(all.first(split), threads, team);
  if (team.stopped()) return h;
  h.right = build(all.subspan(split), threads, team);
  return h;
}

// (1 + x)^(n-1)'s coefficients from k up, summed: the walks all of whose
// choices are free, by flips.
mpz_class binomials_from(int64_t n1, int64_t k) {
  mpz_class sum = 0, term;
  if (k < 0) k = 0;
  if (k > n1) return sum;
  mpz_bin_uiui(term.get_mpz_t(), static_cast<unsigned long>(n1), static_cast<unsigned long>(k));
  for (int64_t j = k;; ++j) {
    sum += term;
    if (j == n1) break;
    term *= static_cast<unsigned long>(n1 - j);
    mpz_divexact_ui(term.get_mpz_t(), term.get_mpz_t(), static_cast<unsigned long>(j + 1));
  }
  return sum;
}

// The share of `total` that `team` has done, as the status line shows it:
// never all until the work has ended, the plan's total being an estimate.
double shown_share(const Team& team, double total) {
  constexpr double kMostBeforeTheEnd = 0.99;
  return std::min(kMostBeforeTheEnd, static_cast<double>(team.done.load()) / total);
}

// Runs `work` on a thread of its own while this one ticks `pacer` with the
// share of `total` that `team` has done.
Pace watched(Pacer& pacer, Team& team, double total, int32_t n, const std::function<void()>& work) {
  const auto tally = [&] {
    return Tally{.cubes = static_cast<uint64_t>(shown_share(team, total) * kFaces * n)};
  };
  return run_watched(pacer, team, tally, [&](bool) { work(); });
}

// The team for `settings`, its watcher told the share of `total`.
void enlist(Team& team, const TreeSettings& settings, double total) {
  team.threads = settings.threads > 0 ? settings.threads : usable_cores();
  if (settings.watch) {
    team.watch = [&team, &settings, total](size_t a, size_t b) {
      settings.watch(a, b, shown_share(team, total));
    };
  }
}

// The right half's row j as suffix sums: s[t][q] = sum of R_jt's
// coefficients from q up (t = 5: the row's sum), q = 0..degree.
using Suffixes = std::array<std::vector<mpz_class>, kSide + 1>;

Suffixes suffixes(const PolyMatrix& right, size_t j, Team& team) {
  Suffixes s;
  const size_t count = static_cast<size_t>(right.degree) + 1;
  for (size_t t = 0; t < kSide; ++t) {
    s[t] = unpacked(right.entries[j * kSide + t].get_mpz_t(), right.limbs, count);
    for (size_t q = count - 1; q-- > 0;) s[t][q] += s[t][q + 1];
  }
  s[kSide].assign(count, 0);
  for (size_t q = 0; q < count; ++q) {
    for (size_t t = 0; t < kSide; ++t) s[kSide][q] += s[t][q];
  }
  team.passed(count * right.limbs * kFaces);
  return s;
}

// What both answers do first: the memory they may need checked against the
// room (false, and `too_big` set, where it does not fit), the leaves made,
// and the plan of the halves with the growth the leaves show.
struct Started {
  Leaves leaves;
  LeafGrowth growth;
  HalvesPlan plan;
};

bool start(const CubeTable& ring, const TreeSettings& settings,
           uint64_t (*bytes)(const CubeTable&, unsigned), TooBig* too_big, Team& team,
           Started& started) {
  const unsigned threads = settings.threads > 0 ? settings.threads : usable_cores();
  if (const uint64_t needed = bytes(ring, threads), room = memory_room(); needed > room) {
    if (too_big != nullptr) *too_big = {needed, room};
    return false;
  }
  const std::vector<LeafSpan> spans = leaves_of(ring, settings.leaf_cubes);
  started.leaves = made_leaves(ring, spans, team);
  team.done = 0;  // the leaves' share is too small to show
  started.growth = {.bits_a_cube = started.leaves.bits_a_cube};
  started.plan = plan_halves(spans, started.growth, threads);
  return true;
}

}  // namespace

Pace tree_counts(const CubeTable& ring, Pacer& pacer, std::array<mpz_class, 6>& counts,
                 TooBig* too_big, const TreeSettings& settings) {
  assert(ring.n >= 1 && ring.threshold() >= 1 && ring.threshold() <= ring.n);
  Team team;
  Started started;
  if (!start(ring, settings, tree_count_bytes, too_big, team, started)) return Pace::kFailed;
  Leaves& leaves = started.leaves;
  const HalvesPlan& plan = started.plan;
  const double total = static_cast<double>(plan.left.work + plan.right.work + dot_work(plan));
  enlist(team, settings, total);
  const int64_t m = ring.threshold();
  std::array<mpz_class, kFaces> sums;
  const auto work = [&] {
    Halves h = halves(leaves.matrices, team.threads, team);
    if (team.stopped()) return;
    const PolyMatrix& L = h.left;
    const size_t left_count = static_cast<size_t>(L.degree) + 1;
    const int64_t right_degree = h.right.degree;
    for (size_t j = 0; j < kSide && !team.stopped(); ++j) {
      const Suffixes s = suffixes(h.right, j, team);
      const auto suffix = [&](size_t t, int64_t q) -> const mpz_class* {
        if (q > right_degree) return nullptr;
        return &s[t][static_cast<size_t>(std::max<int64_t>(q, 0))];
      };
      // Face f + 1: 6 times the walks from it with at least m flips, less
      // the free walks' share, is the sum over a of L_fj[a] G(a), with
      //   G(a) = 6 S_fj(m - a) + 6 S_oj(m - 1 - a) - S_j(m - a) - S_j(m - 1 - a),
      // S the suffix sums of R_jt (none for face 6) and of R's row j, o + 1
      // the face opposite f + 1 on cube n. Where m - a <= 0, G is the same
      // for every a: L's coefficients from there are summed first.
      team.share(kFaces, team.threads, [&](size_t f) {
        const size_t o =
            static_cast<size_t>(ring.opposite(ring.n, static_cast<int32_t>(f + 1))) - 1;
        std::vector<DigitReader> readers;
        for (size_t i = 0; i < kSide; ++i) {
          if (f == i || f == kSide)
            readers.emplace_back(L.entries[i * kSide + j].get_mpz_t(), L.limbs);
        }
        mpz_class coefficient, digit, g, tail_sum = 0, sum = 0;
        for (size_t a = 0; a < left_count; ++a) {
          coefficient = 0;
          for (DigitReader& r : readers) {
            r.next();
            r.get(digit.get_mpz_t());
            coefficient += digit;
          }
          if (f == kSide) coefficient = -coefficient;  // L_6j = -(L_1j + ... + L_5j)
          const int64_t q = m - static_cast<int64_t>(a);
          if (q <= 0) {
            tail_sum += coefficient;
            continue;
          }
          if (q - 1 > right_degree) continue;
          g = 0;
          const auto add = [&](size_t t, int64_t at, long times) {
            if (const mpz_class* x = suffix(t, at)) {
              if (times == 1) {
                g += *x;
              } else {
                mpz_addmul_ui(g.get_mpz_t(), x->get_mpz_t(), 6);
              }
            }
          };
          if (f < kSide) add(f, q, 6);
          if (o < kSide) add(o, q - 1, 6);
          if (const mpz_class* x = suffix(kSide, q)) g -= *x;
          if (const mpz_class* x = suffix(kSide, q - 1)) g -= *x;
          mpz_addmul(sum.get_mpz_t(), coefficient.get_mpz_t(), g.get_mpz_t());
          team.done.fetch_add(work_units(L.limbs, h.right.limbs) + 4 * h.right.limbs,
                              std::memory_order_relaxed);
        }
        // G for a >= m: every suffix is the whole sum.
        g = 0;
        if (f < kSide) g += 6 * s[f][0];
        if (o < kSide) g += 6 * s[o][0];
        g -= 2 * s[kSide][0];
        sum += tail_sum * g;
        std::lock_guard lock(team.mutex);
        sums[f] += sum;
      });
    }
  };
  if (Pace pace = watched(pacer, team, total, ring.n, work); pace != Pace::kGoOn) return pace;
  const mpz_class free_walks = binomials_from(ring.n - 1, m) + binomials_from(ring.n - 1, m - 1);
  for (size_t f = 0; f < kFaces; ++f) {
    mpz_class six = free_walks + sums[f];
    assert(mpz_divisible_ui_p(six.get_mpz_t(), 6));
    mpz_divexact_ui(counts[f].get_mpz_t(), six.get_mpz_t(), 6);
  }
  return Pace::kGoOn;
}

Pace tree_flip_counts(const CubeTable& ring, Pacer& pacer, FlipCounts& counts, TooBig* too_big,
                      const TreeSettings& settings) {
  assert(ring.n >= 1);
  Team team;
  Started started;
  if (!start(ring, settings, tree_flip_bytes, too_big, team, started)) return Pace::kFailed;
  Leaves& leaves = started.leaves;
  const HalvesPlan& plan = started.plan;
  const double total =
      static_cast<double>(plan.left.work + plan.right.work + top_work(plan, started.growth));
  enlist(team, settings, total);
  const size_t n = static_cast<size_t>(ring.n);
  const auto work = [&] {
    Halves h = halves(leaves.matrices, team.threads, team);
    if (team.stopped()) return;
    PolyMatrix& L = h.left;
    PolyMatrix& R = h.right;
    // One slot for the top: |X coefficient| <= sum over j of (sum of
    // |L_fj|) (max |Z_j|), L_6j a sum of five entries, Z_j = 6 R_jt - R_j1
    // - ... - R_j5 at most 11 max |R_jt|.
    uint64_t left_bits = 0, right_bits = 0;
    for (size_t e = 0; e < kEntries; ++e) {
      left_bits = std::max(left_bits, L.sizes[e].sum);
      right_bits = std::max(right_bits, R.sizes[e].widest);
    }
    const size_t limbs = slot_limbs(left_bits + 3 + right_bits + 4 + 3);
    const size_t lc = static_cast<size_t>(L.degree) + 1, rc = static_cast<size_t>(R.degree) + 1;
    team.share(2 * kEntries, team.threads, [&](size_t e) {
      PolyMatrix& m = e < kEntries ? L : R;
      const size_t count = e < kEntries ? lc : rc;
      mpz_class wide;
      repack(m.entries[e % kEntries].get_mpz_t(), m.limbs, count, limbs, wide.get_mpz_t());
      m.entries[e % kEntries] = std::move(wide);
      team.passed(count * (m.limbs + limbs));
    });
    if (team.stopped()) return;
    // Row 6 of L, and each row of R summed.
    std::array<mpz_class, kSide> last_row, row_sums;
    for (size_t j = 0; j < kSide; ++j) {
      for (size_t i = 0; i < kSide; ++i) {
        last_row[j] -= L.entries[i * kSide + j];
        row_sums[j] += R.entries[j * kSide + i];
      }
    }
    const size_t top = n;  // coefficients 0..n-1 of W
    mpz_class binomial_row;
    std::vector<mpz_class> binomials(top);
    binomials[0] = 1;
    for (size_t k = 1; k < top; ++k) {
      binomials[k] = binomials[k - 1] * static_cast<unsigned long>(top - k);
      mpz_divexact_ui(binomials[k].get_mpz_t(), binomials[k].get_mpz_t(),
                      static_cast<unsigned long>(k));
    }
    // Task 2 f: face f + 1 closing as it stands (its own column); 2 f + 1:
    // closing by a flip (the column of the face opposite it on cube n).
    team.share(2 * kFaces, team.threads, [&](size_t task) {
      const size_t f = task / 2;
      const bool by_flip = task % 2 == 1;
      const size_t t =
          by_flip ? static_cast<size_t>(ring.opposite(ring.n, static_cast<int32_t>(f + 1))) - 1 : f;
      mpz_class x = 0, z, made;
      for (size_t j = 0; j < kSide; ++j) {
        z = -row_sums[j];
        if (t < kSide) z += 6 * R.entries[j * kSide + t];
        const mpz_class& l = f < kSide ? L.entries[f * kSide + j] : last_row[j];
        team.multiply(made.get_mpz_t(), l.get_mpz_t(), z.get_mpz_t());
        x += made;
      }
      std::vector<mpz_class>& out = by_flip ? counts.by_flip[f] : counts.as_is[f];
      out.assign(n + 1, 0);
      DigitReader reader(x.get_mpz_t(), limbs);
      const size_t shift = by_flip ? 1 : 0;
      mpz_class six;
      for (size_t k = 0; k < top; ++k) {
        reader.next();
        reader.get(six.get_mpz_t());
        six += binomials[k];
        assert(mpz_divisible_ui_p(six.get_mpz_t(), 6));
        mpz_divexact_ui(out[k + shift].get_mpz_t(), six.get_mpz_t(), 6);
      }
      team.passed(2 * top * limbs);
    });
  };
  return watched(pacer, team, total, ring.n, work);
}

}  // namespace ringwalk
