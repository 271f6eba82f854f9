#include "decimal.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cores.h"

namespace ringwalk {
namespace {

// Below this many bits a conversion takes less than a thread costs to start:
// shorter numbers go to a thread in runs of at least this many bits.
constexpr size_t kBitsWorthAThread = size_t{1} << 18;

// 10^e.
mpz_class power_of_ten(size_t e) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, e);
  return p;
}

// The number of decimal digits of `value` > 0: mpz_sizeinbase says that
// many or one more, and the smaller power of ten tells which.
size_t decimal_digits(const mpz_class& value) {
  const size_t estimate = mpz_sizeinbase(value.get_mpz_t(), 10);
  return estimate > 1 && value < power_of_ten(estimate - 1) ? estimate - 1 : estimate;
}

}  // namespace

std::string in_digits(const mpz_class& value, int32_t digits) {
  if (digits <= 0 || value == 0) return value.get_str();
  assert(value > 0);
  const size_t wanted = static_cast<size_t>(digits);
  // At most one digit too many, by the estimate: exact.
  const size_t estimate = mpz_sizeinbase(value.get_mpz_t(), 10);
  if (estimate <= wanted) return value.get_str();
  // Drop all but the wanted digits, a guard digit and (where the estimate
  // is one too high) one more, remembering whether anything dropped was
  // not 0: head holds wanted + 1 or wanted + 2 digits.
  const size_t dropped = estimate - std::min(estimate, wanted + 2);
  mpz_class head = value, rest;
  if (dropped > 0) {
    mpz_tdiv_qr(head.get_mpz_t(), rest.get_mpz_t(), value.get_mpz_t(),
                power_of_ten(dropped).get_mpz_t());
  }
  size_t head_digits = decimal_digits(head);
  const size_t exponent = dropped + head_digits - 1;
  if (head_digits <= wanted) return value.get_str();  // exactly `digits` digits, or fewer
  bool inexact = rest != 0;
  if (head_digits == wanted + 2) {
    inexact = inexact || mpz_fdiv_ui(head.get_mpz_t(), 10) != 0;
    head /= 10;
  }
  const unsigned long guard = mpz_fdiv_ui(head.get_mpz_t(), 10);
  head /= 10;
  const bool odd = mpz_odd_p(head.get_mpz_t()) != 0;
  size_t shown_exponent = exponent;
  if (guard > 5 || (guard == 5 && (inexact || odd))) {
    ++head;
    // 99..9 rounded up: 10^wanted, one digit too many, which is 1.00..0
    // times ten to the next power.
    if (decimal_digits(head) > wanted) {
      head /= 10;
      ++shown_exponent;
    }
  }
  std::string text = head.get_str();
  assert(text.size() == wanted);
  if (wanted > 1) text.insert(1, 1, '.');
  return text + "e+" + std::to_string(shown_exponent);
}

std::vector<std::string> in_decimal(std::span<const mpz_class> numbers, int32_t digits) {
  std::vector<std::string> texts(numbers.size());
  // The numbers in runs, each of one long number or of short ones that add
  // up to a thread's worth, or to the end.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t begin = 0, bits = 0, i = 0; i < numbers.size(); ++i) {
    bits += mpz_sizeinbase(numbers[i].get_mpz_t(), 2);
    if (bits >= kBitsWorthAThread || i + 1 == numbers.size()) {
      runs.emplace_back(begin, i + 1);
      begin = i + 1;
      bits = 0;
    }
  }
  // Each worker takes the next run left; a failure is handed back here,
  // once every worker has ended.
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    for (size_t at; (at = next.fetch_add(1)) < runs.size();) {
      try {
        for (size_t i = runs[at].first; i < runs[at].second; ++i) {
          texts[i] = in_digits(numbers[i], digits);
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const size_t wanted = std::min<size_t>(runs.size(), usable_cores());
    try {
      while (workers.size() + 1 < wanted) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those started, and this one, will do.
    }
    work();
  }  // joins the workers
  if (failure) std::rethrow_exception(failure);
  return texts;
}

}  // namespace ringwalk
