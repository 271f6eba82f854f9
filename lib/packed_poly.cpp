/*
 * Turns signed coefficients into slots of one GMP integer and back, in a single pass from the
 * lowest slot up. A negative coefficient is stored as its complement to 2^w, which takes one from
 * the slot above; the writer carries that debt in borrow_ and the reader gives it back through
 * carry_, so slots can't be visited out of order. The free functions drive a reader, a writer or
 * one feeding the other.
 */
#include "packed_poly.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace ringwalk {
namespace {

constexpr mp_limb_t kTopBit = mp_limb_t{1} << (GMP_NUMB_BITS - 1);
static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "slots are whole 64-bit limbs");

// The bit length of {p, n}, high limbs possibly zero.
uint64_t bit_length(const mp_limb_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  // Keeps n - 1 below from wrapping when all limbs are zero.
  if (n == 0) return 0;
  return 64 * (n - 1) + static_cast<uint64_t>(std::bit_width(p[n - 1]));
}

}  // namespace

DigitReader::DigitReader(mpz_srcptr packed, size_t limbs)
    : source_(mpz_limbs_read(packed)),
      size_(mpz_size(packed)),
      packed_negative_(mpz_sgn(packed) < 0),
      digit_(limbs) {
  assert(limbs >= 1);
}

void DigitReader::next() {
  const size_t limbs = digit_.size();
  mp_limb_t* d = digit_.data();
  // The comparison comes first because size_ - at_ would wrap once at_ has passed the end.
  const size_t have = at_ < size_ ? std::min(limbs, size_ - at_) : 0;
  std::copy_n(source_ + at_, have, d);
  std::fill(d + have, d + limbs, 0);
  at_ += limbs;
  negative_ = false;
  // The slot below that held a negative digit lent one to this one.
  if (carry_ && mpn_add_1(d, d, static_cast<mp_size_t>(limbs), 1) != 0) return;  // 2^w: 0, lend on
  // A set top bit marks a negative digit. With one limb, a slot of 2^64 - 3 reads as magnitude 3,
  // negative, and a 4 in the next slot becomes 5.
  carry_ = (d[limbs - 1] & kTopBit) != 0;
  if (carry_) {
    mpn_neg(d, d, static_cast<mp_size_t>(limbs));
    negative_ = true;
  }
  // The slots hold the number's magnitude, so a negative number flips each digit's sign, except
  // that zero stays non-negative.
  if (packed_negative_ && bits() > 0) negative_ = !negative_;
}

void DigitReader::get(mpz_t out) const {
  const size_t limbs = digit_.size();
  mp_limb_t* p = mpz_limbs_write(out, static_cast<mp_size_t>(limbs));
  std::copy_n(digit_.data(), limbs, p);
  mpz_limbs_finish(out, negative_ ? -static_cast<mp_size_t>(limbs) : static_cast<mp_size_t>(limbs));
}

uint64_t DigitReader::bits() const { return bit_length(digit_.data(), digit_.size()); }

// The size is at least 1 because mpz_limbs_write needs a positive count, even for a polynomial
// with no coefficients.
DigitWriter::DigitWriter(mpz_ptr out, size_t count, size_t limbs)
    : out_(out),
      limbs_(mpz_limbs_write(out, static_cast<mp_size_t>(std::max<size_t>(count * limbs, 1)))),
      count_(count),
      slot_(limbs) {
  assert(limbs >= 1);
}

void DigitWriter::put(const mp_limb_t* magnitude, size_t size, bool negative) {
  assert(put_ < count_ && size <= slot_);
  mp_limb_t* s = limbs_ + put_ * slot_;
  const auto n = static_cast<mp_size_t>(slot_);
  ++put_;
  std::copy_n(magnitude, size, s);
  std::fill(s + size, s + slot_, 0);
  // A zero flagged negative must not borrow: its complement is 0 again, and the slot above would
  // lose one for nothing.
  const bool zero = bit_length(s, slot_) == 0;
  assert(bit_length(s, slot_) < 64 * slot_);  // below 2^(w-1)
  // With one limb, -3 then 5 are stored as 2^64 - 3 and 4.
  if (negative && !zero) {
    // 2^w - |c|, and one less for the slot below; the slots above owe one.
    mpn_neg(s, s, n);
    if (borrow_) mpn_sub_1(s, s, n, 1);
    borrow_ = true;
  } else if (borrow_) {
    // c - 1: a zero stays owing, as all ones.
    if (zero) {
      std::fill(s, s + slot_, ~mp_limb_t{0});
    } else {
      mpn_sub_1(s, s, n, 1);
      borrow_ = false;
    }
  }
}

void DigitWriter::put(int64_t value) {
  // Negating as unsigned gives INT64_MIN its magnitude 2^63 without overflow; that needs a slot of
  // two limbs or more.
  const mp_limb_t magnitude =
      value < 0 ? mp_limb_t{0} - static_cast<mp_limb_t>(value) : static_cast<mp_limb_t>(value);
  put(&magnitude, 1, value < 0);
}

void DigitWriter::put(mpz_srcptr value) {
  put(mpz_limbs_read(value), mpz_size(value), mpz_sgn(value) < 0);
}

void DigitWriter::finish() {
  const size_t total = count_ * slot_;
  std::fill(limbs_ + put_ * slot_, limbs_ + total, 0);
  // Still owing one past the top: the number is negative, its magnitude
  // 2^(total bits) less what the slots hold.
  if (borrow_) mpn_neg(limbs_, limbs_, static_cast<mp_size_t>(total));
  const auto size = static_cast<mp_size_t>(total);
  mpz_limbs_finish(out_, borrow_ ? -size : size);
}

std::vector<mpz_class> unpacked(mpz_srcptr packed, size_t limbs, size_t count) {
  std::vector<mpz_class> out(count);
  DigitReader reader(packed, limbs);
  for (mpz_class& c : out) {
    reader.next();
    reader.get(c.get_mpz_t());
  }
  return out;
}

mpz_class packed(const std::vector<mpz_class>& coefficients, size_t limbs) {
  mpz_class out;
  DigitWriter writer(out.get_mpz_t(), coefficients.size(), limbs);
  for (const mpz_class& c : coefficients) writer.put(c.get_mpz_t());
  writer.finish();
  return out;
}

DigitSizes digit_sizes(mpz_srcptr packed, size_t limbs, size_t count) {
  DigitSizes sizes;
  DigitReader reader(packed, limbs);
  // The sum of the magnitudes, a few limbs wider than a slot.
  std::vector<mp_limb_t> sum(limbs + 2, 0);
  for (size_t k = 0; k < count; ++k) {
    reader.next();
    sizes.widest = std::max(sizes.widest, reader.bits());
    mpn_add(sum.data(), sum.data(), static_cast<mp_size_t>(sum.size()), reader.magnitude(),
            static_cast<mp_size_t>(limbs));
    // Keeps the top limb zero before each addition, so the carry that mpn_add returns is always 0
    // and can be ignored.
    if (sum.back() != 0) sum.push_back(0);
  }
  sizes.sum = bit_length(sum.data(), sum.size());
  return sizes;
}

void repack(mpz_srcptr packed, size_t from_limbs, size_t count, size_t limbs, mpz_ptr out) {
  // The writer overwrites or reallocates the limbs of `out` while the reader still points into
  // `packed`.
  assert(packed != out);
  DigitReader reader(packed, from_limbs);
  DigitWriter writer(out, count, limbs);
  for (size_t k = 0; k < count; ++k) {
    reader.next();
    // When narrowing, just the low limbs are passed on; the dropped ones must be zero, as the next
    // assertion checks.
    writer.put(reader.magnitude(), std::min(from_limbs, limbs), reader.negative());
    assert(from_limbs <= limbs || reader.bits() < 64 * limbs);
  }
  writer.finish();
}

}  // namespace ringwalk
