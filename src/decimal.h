// Counts in decimal. GMP turns a number of millions of digits into text on
// one thread, in about the time it took to count it; six such counts and
// their total are turned side by side.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <gmpxx.h>

namespace ringwalk {

// The decimal text of each of `numbers`, in order, the long ones converted
// on threads of their own, as many at once as this process has cores (on
// this thread where no thread can be had). Running out of memory throws
// std::bad_alloc (from whichever conversion ran out), or ends the process
// inside GMP as its allocation functions say.
std::vector<std::string> in_decimal(std::span<const mpz_class> numbers);

}  // namespace ringwalk
