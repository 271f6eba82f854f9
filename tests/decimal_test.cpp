// Counts in decimal: the seven numbers, some long enough to be converted on
// threads of their own and some not, each text in its own place.
#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "decimal.h"
#include "test_util.h"

namespace ringwalk {
namespace {

// A number of exactly `bits` bits whose digits are not all alike: its top
// bit, and every seventh bit below it set.
mpz_class of_bits(size_t bits, unsigned seed) {
  mpz_class number = 0;
  mpz_setbit(number.get_mpz_t(), bits - 1);
  for (size_t bit = seed; bit + 1 < bits; bit += 7) mpz_setbit(number.get_mpz_t(), bit);
  return number;
}

// Every mix of long and short numbers among the seven, for each size on
// either side of where a conversion gets a thread of its own (2^18 bits):
// each text is GMP's own for the number in that place. The long and short
// numbers differ in every place, so a text stored in another's place shows.
TEST(Decimal, EveryMixOfLongAndShortNumbers) {
  constexpr size_t kThreshold = size_t{1} << 18;
  const std::pair<size_t, size_t> sizes[] = {
      {kThreshold - 1, kThreshold},  // just below and just at it
      {64, kThreshold + 1},
      {1, 2 * kThreshold},
  };
  for (const auto& [short_bits, long_bits] : sizes) {
    std::vector<mpz_class> shorts, longs;
    std::vector<std::string> short_texts, long_texts;
    for (unsigned place = 0; place < 7; ++place) {
      shorts.push_back(short_bits == 1 ? mpz_class(place) : of_bits(short_bits, place));
      longs.push_back(of_bits(long_bits, place));
      short_texts.push_back(shorts.back().get_str());
      long_texts.push_back(longs.back().get_str());
    }
    for (unsigned mix = 0; mix < (1u << 7); ++mix) {
      std::vector<mpz_class> numbers;
      std::vector<std::string> want;
      for (unsigned place = 0; place < 7; ++place) {
        const bool is_long = (mix >> place) & 1;
        numbers.push_back(is_long ? longs[place] : shorts[place]);
        want.push_back(is_long ? long_texts[place] : short_texts[place]);
      }
      const std::vector<std::string> got = in_decimal(numbers);
      ASSERT_EQ(got.size(), want.size());
      for (unsigned place = 0; place < 7; ++place) {
        ASSERT_TRUE(got[place] == want[place])
            << short_bits << " and " << long_bits << " bits, long ones at mask " << mix
            << ": place " << place << " holds another text than GMP's (" << got[place].size()
            << " digits where GMP has " << want[place].size() << ")";
      }
    }
  }
}

// End to end: 262,143 plain cubes with m = 0. Every walk counts, so each
// face's count is 2^262142, of 262,143 bits, converted here; the total,
// 6 * 2^262142, has 262,145 bits and is converted on a thread.
TEST(Decimal, CountsOfMixedSizesEndToEnd) {
  constexpr int n = 262143;
  const testing::Outcome got = testing::run_ringwalk(
      {.input = testing::ring_text(0, std::vector<testing::Cube>(n, testing::kPlainCube)),
       .args = {"-c"}});
  ASSERT_EQ(got.exit_code, 0) << testing::describe(got);
  mpz_class each;
  mpz_ui_pow_ui(each.get_mpz_t(), 2, n - 1);
  ASSERT_LT(mpz_sizeinbase(each.get_mpz_t(), 2), size_t{1} << 18);
  const mpz_class total = 6 * each;
  ASSERT_GE(mpz_sizeinbase(total.get_mpz_t(), 2), size_t{1} << 18);
  std::string want;
  for (int face = 0; face < 6; ++face) want += each.get_str() + "\n";
  want += total.get_str() + "\n";
  EXPECT_TRUE(got.out == want) << "the counts' " << testing::line_count(got.out)
                               << " lines differ from 2^262142 six times and its sixfold";
}

}  // namespace
}  // namespace ringwalk
