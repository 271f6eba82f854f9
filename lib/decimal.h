// Counts in decimal, exact or cut to their leading digits. GMP turns a
// number of millions of digits into text on one thread, in about the time it
// took to count it; many counts are turned side by side.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gmpxx.h>

namespace ringwalk {

// `value` in decimal: exact where `digits` <= 0 or `value` has at most
// `digits` digits; otherwise its first `digits` significant digits,
// rounded to nearest (a tie, the digits dropped being 5 and then zeros
// only, to the even last digit, as printf's %e rounds), in the form
// "9.90065622929e+301029": one digit, a point, the other digits - 1 of
// them, "e+" and the exponent, without leading zeros. With `digits` = 1
// there is no point ("1e+6"). A rounding up to 10^digits carries into the
// exponent ("9.99e+5" to 3 digits is "1.00e+6"). Costs a division of
// `value` by a power of ten, not its whole conversion. Running out of
// memory throws std::bad_alloc or ends the process inside GMP, as its
// allocation functions say.
// REQUIRES: value >= 0 where digits > 0 (counts are never negative).
std::string in_digits(const mpz_class& value, int32_t digits);

// in_digits() of each of `numbers`, in order, on threads of their own where
// the numbers are long (a run of short ones to a thread), as many at once as
// this process has cores (on this thread where no thread can be had).
// Running out of memory throws std::bad_alloc (from whichever conversion ran
// out), or ends the process inside GMP as its allocation functions say.
// REQUIRES: every number >= 0 where digits > 0.
std::vector<std::string> in_decimal(std::span<const mpz_class> numbers, int32_t digits = 0);

}  // namespace ringwalk
