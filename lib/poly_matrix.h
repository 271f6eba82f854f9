// Five-by-five matrices whose entries are polynomials in x with integer
// coefficients, each entry packed into one GMP integer (packed_poly.h), and
// their products, on as many threads as are given.
//
// A cube's matrix I + x P (x marks a flip) fixes the all-ones vector, so it
// maps the faces' vectors that sum to zero to themselves; on the basis
// e_f - e_6 (f = 1..5) of those it is a 5x5 matrix, and so is a product of
// cubes' matrices. Its entries may be negative.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <gmpxx.h>

#include "packed_poly.h"
#include "shared_work.h"

namespace ringwalk {

constexpr size_t kSide = 5;
constexpr size_t kEntries = kSide * kSide;

struct PolyMatrix {
  int32_t degree = 0;                       // no entry has a coefficient past x^degree
  size_t limbs = 1;                         // the slot of every entry
  std::array<mpz_class, kEntries> entries;  // row by row
  std::array<DigitSizes, kEntries> sizes;   // each entry's, as measured
};

// What the threads of a product share with each other and with the one that
// watches them; `done` counts work units (see work_units).
struct Team : SharedWork {
  unsigned threads = 1;
  // For tests: told of every multiplication, its operands' limbs, once
  // `done` counts it; called from the multiplying threads.
  std::function<void(size_t, size_t)> watch;

  // Multiplies a by b into c, counting the work in `done`.
  void multiply(mpz_ptr c, mpz_srcptr a, mpz_srcptr b);
  // Counts the work of a pass over `limbs` limbs.
  void passed(size_t limbs) { done.fetch_add(limbs, std::memory_order_relaxed); }
  // Runs `work(i)` for i = 0..count-1 on up to `threads` threads (this one
  // among them); an exception stops the rest and is kept in `failure`.
  void share(size_t count, unsigned threads, const std::function<void(size_t)>& work);
};

// The work units of a multiplication of numbers of a and b limbs: about
// what GMP's multiplication costs, in units of a pass over one limb.
uint64_t work_units(size_t a, size_t b);

// The identity matrix (degree 0).
PolyMatrix identity_matrix();

// Sets every entry's sizes from its digits.
void measure(PolyMatrix& m, Team& team, unsigned threads);

// The slot, in limbs, that a b needs: its entry (i, j) is at most
// sum over l of (sum of |a_il|'s coefficients) * (max |b_lj|'s coefficient)
// in each coefficient, plus the sign's bit.
size_t product_limbs(const PolyMatrix& a, const PolyMatrix& b);

// a b, its entries measured, on up to `threads` threads of `team` (by
// Winograd's pairing of the inner index: 95 multiplications, not 125, the
// entries commuting). a and b are emptied as they are used. On a stop, or a
// failure kept in `team`, the result is unspecified.
PolyMatrix times(PolyMatrix& a, PolyMatrix& b, Team& team, unsigned threads);

}  // namespace ringwalk
