// --by-flips against a brute force written from the rules, its rows against
// --count, its output file and its usage errors; --digits against the exact
// numbers, cut and rounded by hand.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "decimal.h"
#include "test_util.h"

namespace ringwalk {
namespace {

using testing::Cube;
using testing::describe;
using testing::Outcome;
using testing::ring_text;
using testing::run_ringwalk;

// c[k][s - 1]: the closed walks from start face s with exactly k flips, the
// closing flip included, found by trying every walk: choice bit set for a
// flip at cubes 1 to n - 1; at cube n the walk closes by a flip where the
// face opposite its face there is s, as it stands where its face is s.
std::vector<std::array<uint64_t, 6>> brute_by_flips(const std::vector<Cube>& cubes) {
  const size_t n = cubes.size();
  std::vector<std::array<int, 7>> opposite(n);
  for (size_t k = 0; k < n; ++k) {
    const Cube& x = cubes[k];
    for (auto [a, b] : {std::pair{0, 5}, {1, 3}, {2, 4}}) {
      opposite[k][x[a]] = x[b];
      opposite[k][x[b]] = x[a];
    }
  }
  std::vector<std::array<uint64_t, 6>> c(n + 1, std::array<uint64_t, 6>{});
  for (int s = 1; s <= 6; ++s) {
    for (uint64_t choice = 0; choice < (uint64_t{1} << (n - 1)); ++choice) {
      int face = s;
      size_t flips = 0;
      for (size_t k = 0; k + 1 < n; ++k) {
        if (choice >> k & 1) {
          face = opposite[k][face];
          ++flips;
        }
      }
      if (opposite[n - 1][face] == s) {
        ++c[flips + 1][s - 1];
      } else if (face == s) {
        ++c[flips][s - 1];
      }
    }
  }
  return c;
}

// The rows --by-flips promises, from k = max(m, 0) to n.
std::string rows_from(int64_t m, const std::vector<std::array<uint64_t, 6>>& c) {
  std::string rows;
  for (int64_t k = std::max<int64_t>(m, 0); k < static_cast<int64_t>(c.size()); ++k) {
    rows += std::to_string(k);
    uint64_t sum = 0;
    for (uint64_t walks : c[static_cast<size_t>(k)]) {
      rows += "\t" + std::to_string(walks);
      sum += walks;
    }
    rows += "\t" + std::to_string(sum) + "\n";
  }
  return rows;
}

// The ring in each layout the reader takes: the common one, CRLF line ends,
// tabs, spaced out with blank lines, one number a line, and all on one line
// with signs and leading zeros.
std::string in_layout(int layout, int64_t m, const std::vector<Cube>& cubes) {
  const std::string plain = ring_text(m, cubes);
  if (layout % 6 == 5) {
    std::istringstream words(plain);
    std::string text;
    for (std::string word; words >> word;) text += (word[0] == '-' ? word : "+0" + word) + " ";
    return text;
  }
  std::string text;
  for (char c : plain) {
    switch (layout % 6) {
      case 1:
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        break;
      case 2:
        text += c == ' ' ? '\t' : c;
        break;
      case 3:
        text += c == ' '    ? std::string("   ")
                : c == '\n' ? std::string("\n\n  ")
                            : std::string(1, c);
        break;
      case 4:
        text += c == ' ' ? '\n' : c;
        break;
      default:
        text += c;
        break;
    }
  }
  return text;
}

// Every k on random rings of 1 to 20 cubes, some with arrangements that
// repeat, in every layout, with m below 0, at 0, in the middle, at n and
// past it (no rows), and at the ends of 32 bits.
TEST(ByFlips, MatchesTheRulesOnRandomRings) {
  std::mt19937 rng(3131);
  for (int round = 0; round < 42; ++round) {
    const int n = 1 + round % 20;
    const auto cubes = testing::random_ring(rng, n, round % 3 == 0 ? 2 : 0);
    const int64_t ms[] = {-3, 0, n / 2, n, n + 1, INT32_MIN, INT32_MAX};
    const int64_t m = ms[round % 7];
    const std::string text = in_layout(round, m, cubes);
    Outcome got = run_ringwalk({.input = text, .args = {"--by-flips"}});
    ASSERT_EQ(got.exit_code, 0) << describe(got);
    EXPECT_EQ(got.out, rows_from(m, brute_by_flips(cubes))) << "layout " << round % 6 << "\n"
                                                            << text;
    EXPECT_EQ(got.err, "");
  }
}

// The numbers of each row of `rows`, the first being k.
std::vector<std::vector<mpz_class>> parsed_rows(const std::string& rows) {
  std::vector<std::vector<mpz_class>> parsed;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) {
    std::vector<mpz_class> numbers;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) numbers.emplace_back(field);
    parsed.push_back(std::move(numbers));
  }
  return parsed;
}

// The seven numbers --count writes.
std::vector<mpz_class> counted(const std::string& ring) {
  Outcome got = run_ringwalk({.input = ring, .args = {"--count"}});
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  std::vector<mpz_class> numbers;
  std::istringstream in(got.out);
  for (std::string line; std::getline(in, line);) numbers.emplace_back(line);
  return numbers;
}

// On rings of thousands of cubes, whose counts run to hundreds of digits:
// the rows from k = m to n sum to --count at m, for every m tried against
// one run at m = 0, each row's last number is the sum of its six, and a run
// at m > 0 writes the same rows from k = m.
TEST(ByFlips, RowsSumToTheCountOnLongRings) {
  struct Case {
    int n;
    int pool;  // arrangements drawn from, 0 for any
    int m;     // a second --by-flips run's, or 0 for none
  } cases[] = {{2000, 0, 0}, {1200, 2, 600}, {1000, 0, 997}};
  std::mt19937 rng(27);
  for (const Case& c : cases) {
    const auto cubes = testing::random_ring(rng, c.n, c.pool);
    Outcome all = run_ringwalk({.input = ring_text(0, cubes), .args = {"--by-flips"}});
    ASSERT_EQ(all.exit_code, 0) << describe(all);
    const auto rows = parsed_rows(all.out);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.n) + 1);
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 8u) << "row " << k;
      EXPECT_EQ(rows[k][0], static_cast<unsigned long>(k));
      mpz_class sum = 0;
      for (size_t s = 1; s <= 6; ++s) sum += rows[k][s];
      EXPECT_EQ(rows[k][7], sum) << "row " << k;
    }
    for (int m : {0, 1, 2, 64, c.n / 2, c.n - 3, c.n}) {
      std::vector<mpz_class> want = counted(ring_text(m, cubes));
      ASSERT_EQ(want.size(), 7u);
      std::vector<mpz_class> sums(7, mpz_class(0));
      for (size_t k = static_cast<size_t>(m); k < rows.size(); ++k) {
        for (size_t i = 0; i < 7; ++i) sums[i] += rows[k][i + 1];
      }
      EXPECT_EQ(sums, want) << "n = " << c.n << ", m = " << m;
    }
    if (c.m == 0) continue;
    Outcome from_m = run_ringwalk({.input = ring_text(c.m, cubes), .args = {"--by-flips"}});
    ASSERT_EQ(from_m.exit_code, 0) << describe(from_m);
    EXPECT_TRUE(from_m.out == all.out.substr(all.out.find("\n" + std::to_string(c.m) + "\t") + 1))
        << "n = " << c.n << ", m = " << c.m;
  }
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string name =
        (std::filesystem::temp_directory_path() / "ringwalk-by-flips-XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// -o FILE: the rows go into FILE, emptied first, and not to standard
// output; a run waits for another that holds FILE's lock, as with --count.
TEST(ByFlips, IntoAFile) {
  std::mt19937 rng(8);
  const auto cubes = testing::random_ring(rng, 12);
  const std::string ring = ring_text(4, cubes);
  const std::string want = rows_from(4, brute_by_flips(cubes));
  TempDir dir;
  const std::string file = dir.path + "/rows.txt";
  std::ofstream(file) << std::string(100000, 'x');
  Outcome got = run_ringwalk({.input = ring, .args = {"--by-flips", "-o", file}});
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_file(file), want);
  // The lock of a writer that is still at work: held here.
  const int held = open(file.c_str(), O_RDWR | O_CLOEXEC);  // the run must not share it
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  testing::Piped waiting({.input = ring, .args = {"--by-flips", "-o", file}, .stderr_fd = err[1]});
  close(err[1]);
  // Its message, read as it comes (within a generous time, which only a
  // failing run reaches).
  std::string said;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    said += testing::read_for(err[0], std::chrono::milliseconds(20));
  }
  EXPECT_EQ(said, "ringwalk: waiting for another process writing " + file + "\n");
  EXPECT_EQ(read_file(file), want) << "emptied while another process holds it";
  close(held);  // the lock goes with it
  const int status = waiting.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(err[0]);
  EXPECT_EQ(read_file(file), want);
}

// Options that cannot go with --by-flips or --digits, and numbers of
// digits that are not one: status 2, with the first mistake named.
TEST(ByFlips, UsageErrors) {
  const std::string ring = ring_text(1, std::vector<Cube>(3, testing::kPlainCube));
  const std::string try_help = "\nTry 'ringwalk --help' for more information.\n";
  const std::string digits_wanted =
      "ringwalk: invalid number of digits '%' for '--digits' (use a whole number from 1 to "
      "2147483647)";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // before try_help
  } cases[] = {
      {{"--by-flips", "-c"}, "ringwalk: --by-flips cannot go with --count"},
      {{"--count", "--by-flips"}, "ringwalk: --by-flips cannot go with --count"},
      {{"--by-flips", "--lines=1-3"}, "ringwalk: --by-flips cannot go with --lines"},
      {{"--by-flips", "--part=1/2"}, "ringwalk: --by-flips cannot go with --part"},
      {{"--by-flips", "-o", "x", "--continue"}, "ringwalk: --by-flips cannot go with --continue"},
      {{"--by-flips", "-o", "x", "--check"}, "ringwalk: --by-flips cannot go with --check"},
      {{"--by-flips", "--size"}, "ringwalk: --by-flips cannot go with --size"},
      {{"--by-flips=3"}, "ringwalk: option '--by-flips' doesn't allow an argument"},
      {{"--digits=5"}, "ringwalk: --digits needs --count, --by-flips or --size"},
      {{"--digits=5", "--lines=1-2"}, "ringwalk: --digits needs --count, --by-flips or --size"},
      {{"-c", "--digits=0"}, std::regex_replace(digits_wanted, std::regex("%"), "0")},
      {{"-c", "--digits=-1"}, std::regex_replace(digits_wanted, std::regex("%"), "-1")},
      {{"-c", "--digits=+3"}, std::regex_replace(digits_wanted, std::regex("%"), "+3")},
      {{"-c", "--digits=3x"}, std::regex_replace(digits_wanted, std::regex("%"), "3x")},
      {{"-c", "--digits="}, std::regex_replace(digits_wanted, std::regex("%"), "")},
      {{"-c", "--digits=2147483648"},
       std::regex_replace(digits_wanted, std::regex("%"), "2147483648")},
      {{"-c", "--digits"}, "ringwalk: option '--digits' requires an argument"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    Outcome got = run_ringwalk({.input = ring, .args = c.args});
    EXPECT_EQ(got.exit_code, 2) << shown << describe(got);
    EXPECT_EQ(got.out, "") << shown;
    EXPECT_EQ(got.err, c.err + try_help) << shown;
  }
  // The largest number of digits is taken, and the numbers stay exact.
  Outcome got = run_ringwalk({.input = ring, .args = {"--by-flips", "--digits=2147483647"}});
  EXPECT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_EQ(got.out, run_ringwalk({.input = ring, .args = {"--by-flips"}}).out);
}

// Without room for the flip counts, a refusal before anything is written,
// saying how much it needs and how much the machine allows.
TEST(ByFlips, RefusedWithoutRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit tried";
#endif
#ifndef RINGWALK_LINUX
  GTEST_SKIP() << "without /proc the room does not leave out what is mapped";
#endif
  // 20,000 cubes: each face's 20,001 counts of up to 20,000 bits, some
  // 25 MB a face by themselves, far past 64 MiB in all.
  constexpr rlim_t limit = rlim_t{64} << 20;
  Outcome got = run_ringwalk({.input = ring_text(-5, std::vector<Cube>(20000, testing::kPlainCube)),
                              .args = {"--by-flips"},
                              .in_child = [] {
                                rlimit as{limit, limit};
                                setrlimit(RLIMIT_AS, &as);
                              }});
  EXPECT_EQ(got.exit_code, 1) << describe(got);
  EXPECT_EQ(got.out, "");
  const std::string size = "([0-9.]+) ([KMGT]?)i?B";
  std::smatch said;
  ASSERT_TRUE(std::regex_match(got.err, said,
                               std::regex("ringwalk: --by-flips needs about " + size +
                                          " for this ring \\(m = -5 of n = 20000\\); this machine "
                                          "allows about " +
                                          size + "\n")))
      << got.err;
  auto bytes = [](const std::string& number, const std::string& unit) {
    const std::string units = "KMGT";
    const size_t power = unit.empty() ? 0 : units.find(unit) + 1;
    return std::stod(number) * static_cast<double>(uint64_t{1} << (10 * power));
  };
  const double needs = bytes(said[1], said[2]), allows = bytes(said[3], said[4]);
  EXPECT_GT(needs, allows) << got.err;
  EXPECT_LE(allows, static_cast<double>(limit)) << got.err;
  // The numbers alone: six faces' n + 1 counts of up to n bits.
  EXPECT_GT(needs, 6.0 * 20000 * 20000 / 8 / 2) << got.err;
}

// Numbers and the texts the README's rules give them: by hand first, then
// against rounded_by_hand() around every power of ten and two, and at
// random, up to 300,000 digits.
TEST(Digits, LeadingDigitsRoundedToNearest) {
  struct Case {
    const char* value;
    int32_t digits;
    const char* text;
  } cases[] = {
      {"0", 3, "0"},
      {"7", 1, "7"},
      {"12", 2, "12"},                 // exactly N digits: exact
      {"123", 5, "123"},               // fewer: exact
      {"1234", 3, "1.23e+3"},          // N + 1 digits: cut
      {"1235", 3, "1.24e+3"},          // a tie, to the even digit: up
      {"1245", 3, "1.24e+3"},          // a tie, to the even digit: down
      {"12450000001", 3, "1.25e+10"},  // past the tie by far below
      {"1249999999", 3, "1.25e+9"},    // rounded up
      {"999", 2, "1.0e+3"},            // a carry raises the exponent
      {"9999999", 1, "1e+7"},          // no point at N = 1
      {"95", 1, "1e+2"},               // a tie at N = 1, 9 odd: up
      {"85", 1, "8e+1"},               // a tie at N = 1, 8 even: down
      {"9949", 2, "9.9e+3"},           // rounded down
      {"1251", 2, "1.3e+3"},           // past the tie by the digit after the guard
      {"447008768392799209468192611624032732567803043283404877246004", 12, "4.47008768393e+59"},
      {"123456", 0, "123456"},  // digits <= 0: exact
      {"123456", -4, "123456"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_digits(mpz_class(c.value), c.digits), c.text) << c.value << " to " << c.digits;
  }
  std::vector<mpz_class> values;
  for (unsigned long e : {1ul, 2ul, 11ul, 12ul, 13ul, 19ul, 20ul, 40ul, 301029ul}) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, e);
    for (long d : {-1, 0, 1}) values.push_back(p + d);
    values.push_back(p * 5);
    values.push_back(p * 5 + 1);
    values.push_back(p * 5 - 1);
    values.push_back(p / 2 * 3);         // 15 and zeros: a tie at 1 digit
    values.push_back(p * 125 + p / 10);  // 1251 and zeros: just past a tie at 2 digits
  }
  for (unsigned long bits : {3ul, 63ul, 64ul, 65ul, 100ul, 1000ul, 997000ul}) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 2, bits);
    values.push_back(p);
    values.push_back(p - 1);
  }
  gmp_randclass random(gmp_randinit_default);
  random.seed(31);
  for (int i = 0; i < 200; ++i) values.push_back(random.get_z_bits(1 + i * 7));
  for (const mpz_class& value : values) {
    const std::string exact = value.get_str();
    for (size_t digits :
         {1ul, 2ul, 3ul, 5ul, 11ul, 12ul, 13ul, exact.size() - 1, exact.size(), exact.size() + 1}) {
      if (digits == 0) continue;
      EXPECT_EQ(in_digits(value, static_cast<int32_t>(digits)),
                testing::rounded_by_hand(exact, digits))
          << exact.size() << "-digit number " << exact.substr(0, 40) << "... to " << digits;
    }
  }
  // Many at once, long and short, side by side: the same texts in order.
  for (int32_t digits : {0, 1, 12}) {
    std::vector<std::string> want;
    for (const mpz_class& value : values) want.push_back(in_digits(value, digits));
    EXPECT_EQ(in_decimal(values, digits), want) << digits;
  }
}

// Counts are never negative, and in_digits() takes none.
TEST(Digits, NoNegativeNumbers) {
  EXPECT_DEBUG_DEATH(in_digits(mpz_class(-123456), 3), "value > 0");
}

// --count and --by-flips with --digits write what in_digits() makes of the
// exact numbers they write without it.
TEST(Digits, OnTheCommandLine) {
  std::mt19937 rng(12);
  const std::string ring = ring_text(100, testing::random_ring(rng, 200));
  for (const char* mode : {"--count", "--by-flips"}) {
    const Outcome exact = run_ringwalk({.input = ring, .args = {mode}});
    ASSERT_EQ(exact.exit_code, 0) << describe(exact);
    for (int digits : {1, 12, 60}) {
      std::string want, field;
      for (char c : exact.out) {
        if (c == '\t' || c == '\n') {
          // The k of a row stays as it is.
          const bool k = std::string(mode) == "--by-flips" && (want.empty() || want.back() == '\n');
          want += k ? field : testing::rounded_by_hand(field, static_cast<size_t>(digits));
          want += c;
          field.clear();
        } else {
          field += c;
        }
      }
      const Outcome got =
          run_ringwalk({.input = ring, .args = {mode, "--digits=" + std::to_string(digits)}});
      EXPECT_EQ(got.exit_code, 0) << describe(got);
      EXPECT_EQ(got.out, want) << mode << " --digits=" << digits;
    }
  }
}

}  // namespace
}  // namespace ringwalk
