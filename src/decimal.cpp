#include "decimal.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "cores.h"

namespace ringwalk {
namespace {

// Below this many bits a conversion takes less than a thread costs to start.
constexpr size_t kBitsWorthAThread = size_t{1} << 18;

}  // namespace

std::vector<std::string> in_decimal(std::span<const mpz_class> numbers) {
  std::vector<std::string> texts(numbers.size());
  std::vector<size_t> long_ones;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (mpz_sizeinbase(numbers[i].get_mpz_t(), 2) < kBitsWorthAThread) {
      texts[i] = numbers[i].get_str();
    } else {
      long_ones.push_back(i);
    }
  }
  // Each worker takes the next number left; a failure is handed back here,
  // once every worker has ended.
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    for (size_t at; (at = next.fetch_add(1)) < long_ones.size();) {
      try {
        texts[long_ones[at]] = numbers[long_ones[at]].get_str();
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const size_t wanted = std::min<size_t>(long_ones.size(), usable_cores());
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
