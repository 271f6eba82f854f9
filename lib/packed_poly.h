// A polynomial with signed integer coefficients packed into one GMP integer
// (Kronecker substitution): coefficient k sits in slot k, a run of `limbs`
// whole limbs (w = 64 * limbs bits), as a balanced digit of magnitude
// below 2^(w-1), so that the integer is the polynomial's value at
// x = 2^w. Sums and products of packed polynomials are then sums and
// products of integers, which GMP's fast multiplication makes, and they
// stay exact as long as every coefficient of the result fits its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gmp.h>
#include <gmpxx.h>

namespace ringwalk {

// The least whole limbs a slot needs for coefficients of at most `bits`
// bits each (in magnitude), with the sign's bit besides.
constexpr size_t slot_limbs(uint64_t bits) { return static_cast<size_t>(bits / 64 + 1); }
static_assert(slot_limbs(63) == 1 && slot_limbs(64) == 2, "a slot keeps a bit for the sign");

// Reads the coefficients of a packed polynomial in order, from x^0 up.
class DigitReader {
 public:
  // Reads `packed`, which must outlive the reader unchanged.
  // REQUIRES: limbs >= 1.
  DigitReader(mpz_srcptr packed, size_t limbs);

  // The next coefficient: its magnitude in magnitude() (limbs() limbs, the
  // high ones possibly zero; all zero for 0) and its sign. Past the packed
  // number's last slot every coefficient is 0.
  void next();
  const mp_limb_t* magnitude() const { return digit_.data(); }
  bool negative() const { return negative_; }
  size_t limbs() const { return digit_.size(); }
  // The coefficient just read, as a number.
  void get(mpz_t out) const;
  // Its magnitude's bit length (0 for 0).
  uint64_t bits() const;

 private:
  const mp_limb_t* source_;
  size_t size_;  // limbs of the packed number's magnitude
  bool packed_negative_;
  size_t at_ = 0;  // limb at which the next slot starts
  bool carry_ = false;
  bool negative_ = false;
  std::vector<mp_limb_t> digit_;
};

// Writes a packed polynomial, a coefficient at a time from x^0 up.
class DigitWriter {
 public:
  // Starts `out` as a polynomial of `count` coefficients in slots of
  // `limbs` limbs. `out` must outlive the writer and not be read before
  // finish().
  // REQUIRES: limbs >= 1.
  DigitWriter(mpz_ptr out, size_t count, size_t limbs);

  // Appends a coefficient of magnitude {magnitude, size} (size <= limbs,
  // below 2^(64 limbs - 1)) and the given sign.
  void put(const mp_limb_t* magnitude, size_t size, bool negative);
  void put(int64_t value);
  void put(mpz_srcptr value);
  // Ends the polynomial: coefficients not put are 0.
  void finish();

 private:
  mpz_ptr out_;
  mp_limb_t* limbs_;
  size_t count_;
  size_t slot_;
  size_t put_ = 0;
  bool borrow_ = false;  // the slots so far stand for one less than their value
};

// The coefficients 0..count-1 of a packed polynomial.
std::vector<mpz_class> unpacked(mpz_srcptr packed, size_t limbs, size_t count);
// `coefficients` packed in slots of `limbs` limbs.
// REQUIRES: each coefficient fits such a slot.
mpz_class packed(const std::vector<mpz_class>& coefficients, size_t limbs);

// The sizes of a packed polynomial's coefficients, to size the slots of a
// product: the bit lengths of the largest magnitude and of the sum of the
// magnitudes.
struct DigitSizes {
  uint64_t widest = 0;  // bits of max |c_k|
  uint64_t sum = 0;     // bits of the sum of |c_k|
};
DigitSizes digit_sizes(mpz_srcptr packed, size_t limbs, size_t count);

// The same polynomial in slots of `limbs` limbs (wider or narrower) in
// `out`, which may not be `packed`.
// REQUIRES: every coefficient fits the new slots.
void repack(mpz_srcptr packed, size_t from_limbs, size_t count, size_t limbs, mpz_ptr out);

}  // namespace ringwalk
