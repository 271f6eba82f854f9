#include "poly_matrix.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace ringwalk {

uint64_t work_units(size_t a, size_t b) {
  // Measured on GMP 6.2: about 3.5 s^1.5 units for operands of s limbs
  // below its FFT, 23 s log2(2 s) above, a unit being about what adding
  // one limb costs.
  const double s = std::max(1.0, (static_cast<double>(a) + static_cast<double>(b)) / 2);
  return static_cast<uint64_t>(std::min(3.5 * s * std::sqrt(s), 23 * s * std::log2(2 * s))) + 1;
}

void Team::multiply(mpz_ptr c, mpz_srcptr a, mpz_srcptr b) {
  const size_t la = mpz_size(a), lb = mpz_size(b);
  mpz_mul(c, a, b);
  done.fetch_add(work_units(la, lb), std::memory_order_relaxed);
  if (watch) watch(la, lb);
}

void Team::share(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto run = guarded([&] {
    for (size_t i; !stopped() && (i = next.fetch_add(1)) < count;) work(i);
  });
  std::vector<std::jthread> helpers;
  try {
    for (unsigned t = 1; t < std::min<size_t>(threads, count); ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: those started, and this one, will do.
  }
  run();
}

PolyMatrix identity_matrix() {
  PolyMatrix one;
  for (size_t i = 0; i < kSide; ++i) {
    one.entries[i * kSide + i] = 1;
    one.sizes[i * kSide + i] = {.widest = 1, .sum = 1};
  }
  return one;
}

void measure(PolyMatrix& m, Team& team, unsigned threads) {
  const size_t count = static_cast<size_t>(m.degree) + 1;
  team.share(kEntries, threads, [&](size_t e) {
    m.sizes[e] = digit_sizes(m.entries[e].get_mpz_t(), m.limbs, count);
    team.passed(count * m.limbs);
  });
}

size_t product_limbs(const PolyMatrix& a, const PolyMatrix& b) {
  // Each term of the bound is below 2^(sum bits of a_il + widest bits of
  // b_lj); their sum for entry (i, j) is below 2^(top + t) where 2^t is
  // at least the sum of those powers scaled down by 2^top.
  uint64_t bits = 0;
  for (size_t i = 0; i < kSide; ++i) {
    for (size_t j = 0; j < kSide; ++j) {
      std::array<uint64_t, kSide> term{};
      bool any = false;
      for (size_t l = 0; l < kSide; ++l) {
        const DigitSizes& x = a.sizes[i * kSide + l];
        const DigitSizes& y = b.sizes[l * kSide + j];
        if (x.sum == 0 || y.widest == 0) continue;
        term[l] = x.sum + y.widest;
        any = true;
      }
      if (!any) continue;
      const uint64_t top = *std::max_element(term.begin(), term.end());
      uint64_t scaled = 0;  // the sum of 2^(term - top + 3), in eighths of 2^top
      for (const uint64_t t : term) {
        if (t > 0 && top - t <= 3) scaled += uint64_t{8} >> (top - t);
        if (t > 0 && top - t > 3) scaled += 1;  // at most an eighth each
      }
      bits = std::max<uint64_t>(bits, top + static_cast<uint64_t>(std::bit_width(scaled - 1)) - 3);
    }
  }
  return slot_limbs(bits);
}

namespace {

// x + y into out, either possibly empty.
void add(mpz_class& out, const mpz_class& x, const mpz_class& y) {
  mpz_add(out.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
}

}  // namespace

PolyMatrix times(PolyMatrix& a, PolyMatrix& b, Team& team, unsigned threads) {
  PolyMatrix c;
  c.degree = a.degree + b.degree;
  c.limbs = product_limbs(a, b);
  const size_t ca = static_cast<size_t>(a.degree) + 1, cb = static_cast<size_t>(b.degree) + 1;
  // Both factors in the product's slots.
  team.share(2 * kEntries, threads, [&](size_t e) {
    PolyMatrix& m = e < kEntries ? a : b;
    const size_t count = e < kEntries ? ca : cb;
    mpz_class& entry = m.entries[e % kEntries];
    mpz_class wide;
    repack(entry.get_mpz_t(), m.limbs, count, c.limbs, wide.get_mpz_t());
    entry = std::move(wide);
    team.passed(count * (m.limbs + c.limbs));
  });
  if (team.stopped()) return c;
  a.limbs = b.limbs = c.limbs;
  // c_ij = sum over the pairs (0, 1), (2, 3) of (a_i0 + b_1j)(a_i1 + b_0j),
  // plus a_i4 b_4j, less xi_i = a_i0 a_i1 + a_i2 a_i3 and eta_j = b_0j b_1j
  // + b_2j b_3j: the products within a row of a or a column of b are made
  // once for all.
  std::array<mpz_class, kSide> xi, eta;
  team.share(2 * kSide, threads, [&](size_t t) {
    const size_t r = t % kSide;
    const auto at = [&](size_t x) -> mpz_srcptr {
      return t < kSide ? a.entries[r * kSide + x].get_mpz_t()
                       : b.entries[x * kSide + r].get_mpz_t();
    };
    mpz_class& out = t < kSide ? xi[r] : eta[r];
    mpz_class second;
    team.multiply(out.get_mpz_t(), at(0), at(1));
    team.multiply(second.get_mpz_t(), at(2), at(3));
    out += second;
  });
  if (team.stopped()) return c;
  team.share(kEntries, threads, [&](size_t e) {
    const size_t i = e / kSide, j = e % kSide;
    const auto A = [&](size_t l) -> const mpz_class& { return a.entries[i * kSide + l]; };
    const auto B = [&](size_t l) -> const mpz_class& { return b.entries[l * kSide + j]; };
    mpz_class& out = c.entries[e];
    mpz_class left, right, made;
    team.multiply(out.get_mpz_t(), A(4).get_mpz_t(), B(4).get_mpz_t());
    for (size_t p = 0; p < 4; p += 2) {
      add(left, A(p), B(p + 1));
      add(right, A(p + 1), B(p));
      team.multiply(made.get_mpz_t(), left.get_mpz_t(), right.get_mpz_t());
      out += made;
    }
    out -= xi[i];
    out -= eta[j];
    c.sizes[e] = digit_sizes(out.get_mpz_t(), c.limbs, static_cast<size_t>(c.degree) + 1);
    team.passed(static_cast<size_t>(c.degree + 1) * c.limbs);
  });
  a = {};
  b = {};
  return c;
}

}  // namespace ringwalk
