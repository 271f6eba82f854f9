// --output and --continue: a file that holds part of what is asked for is
// kept where it is right and appended to, a torn last line dropped; one that
// does not belong is refused and left as it was. Expected output comes from
// the brute force and the parts' formula.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::Cube;
using testing::line_count;
using testing::line_slice;
using testing::Outcome;
using testing::read_file;
using testing::ring_text;
using testing::run_ringwalk;
using testing::write_file;

// A folder of this file's tests.
struct TempDir : testing::TempDir {
  TempDir() : testing::TempDir("ringwalk-continue") {}
};

// A ring of some dozens of lines a face, its brute-force report, and what
// each way of asking for lines expects.
struct Asked {
  const char* what;
  std::vector<std::string> args;
  std::string want;
};

std::vector<Asked> ways_of_asking(const std::string& full) {
  const uint64_t T = line_count(full);
  auto part = [&](uint64_t k, uint64_t n) {
    return line_slice(full, (k - 1) * T / n + 1, k * T / n);
  };
  return {
      {"the whole report", {}, full},
      {"lines 20-90", {"--lines=20-90"}, line_slice(full, 20, 90)},
      {"lines 50-", {"--lines=50-"}, line_slice(full, 50, T)},
      {"part 2/3", {"--part=2/3"}, part(2, 3)},
  };
}

const std::vector<Cube>& test_cubes() {
  static const std::vector<Cube> cubes = [] {
    std::mt19937 rng(5);
    return testing::random_ring(rng, 9);
  }();
  return cubes;
}

std::vector<Cube> plain(int n) {
  return std::vector<Cube>(static_cast<size_t>(n), testing::kPlainCube);
}

Outcome continue_into(const std::string& ring, const std::string& file,
                      std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", file, "--continue"});
  return run_ringwalk({.input = ring, .args = args});
}

// Whatever the file holds of what is asked for, cut at any byte, the run
// leaves it holding exactly that, and writes nothing on standard output.
TEST(Continue, FromAnyCutOfWhatIsAsked) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  ASSERT_GT(line_count(full), 100u);
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  for (const Asked& asked : ways_of_asking(full)) {
    // Missing: as -o.
    unlink(file.c_str());
    Outcome got = continue_into(ring, file, asked.args);
    EXPECT_EQ(got.exit_code, 0) << asked.what << ": " << got.err;
    EXPECT_EQ(got.out, "") << asked.what;
    EXPECT_TRUE(read_file(file) == asked.want) << asked.what << ", from no file";
    // Cuts: empty, after each line, whole, and torn at every byte of the
    // first, a middle and the last line.
    std::vector<size_t> cuts = {0};
    for (size_t end = asked.want.find('\n'); end != std::string::npos;
         end = asked.want.find('\n', end + 1)) {
      cuts.push_back(end + 1);
    }
    const size_t lines = cuts.size() - 1;
    for (size_t line : {size_t{0}, lines / 2, lines - 1}) {
      for (size_t cut = cuts[line] + 1; cut < cuts[line + 1]; ++cut) cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
      write_file(file, asked.want.substr(0, cut));
      got = continue_into(ring, file, asked.args);
      ASSERT_EQ(got.exit_code, 0) << asked.what << ", cut at " << cut << ": " << got.err;
      ASSERT_TRUE(read_file(file) == asked.want) << asked.what << ", cut at " << cut;
    }
  }
}

// The whole lines of `text`, each without its '\n'; a torn end is left out.
std::vector<std::string> whole_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// 1234567 as "1,234,567".
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// What a file holding `held` is told against `want` (what is asked for,
// named `asked`), worked out line by line: the first line that differs and
// the lines before it, or that it holds more lines than `want`, whose
// lines (and their bytes) it holds first. Empty when every whole line of
// `held` is right.
std::string first_wrong(const std::string& file, const std::string& held, const std::string& want,
                        const std::string& asked) {
  const std::vector<std::string> h = whole_lines(held), w = whole_lines(want);
  uint64_t bytes = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    if (i == w.size()) {
      return file + ": holds more lines (" + std::to_string(h.size()) + ") than the " +
             std::to_string(i) + " of " + asked + "; its first " + std::to_string(i) +
             (i == 1 ? " line (" : " lines (") + grouped(bytes) + " bytes) " +
             (i == 1 ? "is" : "are");
    }
    if (h[i] != w[i]) {
      std::string text = file + ": line " + std::to_string(i + 1) + " is not line " +
                         std::to_string(i + 1) + " of " + asked;
      if (i > 0) {
        text += "; its first " + std::to_string(i) + (i == 1 ? " line (" : " lines (") +
                grouped(bytes) + " bytes) " + (i == 1 ? "is" : "are");
      }
      return text;
    }
    bytes += h[i].size() + 1;
  }
  return "";
}

// A ring one cube apart from `cubes` whose report shares its first line and
// its line `at` with that of `cubes` but differs between them; empty if the
// search finds none.
std::vector<Cube> one_cube_apart(const std::vector<Cube>& cubes, int64_t m, uint64_t at) {
  const std::string full = brute_report(m, cubes);
  std::mt19937 rng(11);
  for (int tries = 0; tries < 2000; ++tries) {
    std::vector<Cube> other = cubes;
    Cube& cube = other[rng() % other.size()];
    std::shuffle(cube.begin(), cube.end(), rng);
    const std::string report = brute_report(m, other);
    if (line_slice(report, 1, 1) == line_slice(full, 1, 1) &&
        line_slice(report, at, at) == line_slice(full, at, at) &&
        line_slice(report, 1, at) != line_slice(full, 1, at)) {
      return other;
    }
  }
  return {};
}

// A file that is not a beginning of what is asked for is refused with one
// line, status 1, and left byte for byte as it was: every whole line it
// holds is compared, not only its first and last.
TEST(Continue, RefusesWhatDoesNotBelong) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  std::vector<Cube> other_cubes = test_cubes();
  std::swap(other_cubes[2], other_cubes[5]);
  const std::string other = brute_report(3, other_cubes);
  const std::vector<Cube> near_cubes = one_cube_apart(test_cubes(), 3, 40);
  ASSERT_FALSE(near_cubes.empty()) << "no ring one cube apart with the same lines 1 and 40";
  const std::string near = brute_report(3, near_cubes);
  const uint64_t T = line_count(full);
  // Identical cubes: a report of few different lines, where one part's first
  // and last lines are found again in another.
  const std::vector<Cube> same_cubes = plain(12);
  const std::string same_ring = ring_text(2, same_cubes);
  const std::string same_full = brute_report(2, same_cubes);
  const uint64_t S = line_count(same_full);
  auto part = [](const std::string& text, uint64_t total, uint64_t k, uint64_t n) {
    return line_slice(text, (k - 1) * total / n + 1, k * total / n);
  };
  const std::string part_3_64 = part(same_full, S, 3, 64), part_3_32 = part(same_full, S, 3, 32);
  ASSERT_EQ(line_slice(part_3_64, 1, 1), line_slice(part_3_32, 1, 1));
  // A middle stretch with two different neighbours, and a file that ends on
  // two equal lines, where a line deleted or doubled before them keeps the
  // last line right.
  const std::vector<std::string> lines = whole_lines(full);
  size_t middle = 30;
  while (lines[middle] == lines[middle + 1]) ++middle;
  size_t equal = 60;
  while (lines[equal] != lines[equal + 1]) ++equal;
  std::string changed = line_slice(full, 1, 50);
  changed[changed.find('\n', 100) - 1] ^= 1;
  std::string nuls = line_slice(full, 1, T);
  const size_t nul_bytes = std::min<size_t>(4096, nuls.size() / 3);
  nuls.replace(nuls.size() / 2, nul_bytes, nul_bytes, '\0');
  TempDir dir;
  const std::string file = dir.path + "/part.txt";
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    std::string held;
    std::string want;  // what is asked for, when the refusal is worked out from it
    std::string asked;
    std::string message = "";  // else this
  } cases[] = {
      {"one line too many", ring, {}, full + "7\n", full, "this report"},
      {"more lines than the range",
       ring,
       {"--lines=3-5"},
       line_slice(full, 3, 6),
       line_slice(full, 3, 5),
       "lines 3-5 of this report"},
      {"more lines than a range of one",
       ring,
       {"--lines=7-7"},
       line_slice(full, 7, 9),
       line_slice(full, 7, 7),
       "lines 7-7 of this report"},
      // Nothing is right: the mend keeps no byte.
      {"lines where the range is empty",
       ring,
       {"--lines=7-6"},
       line_slice(full, 7, 8),
       "",
       "",
       file + ": holds more lines (2) than the 0 of lines 7-6 of this report; its first 0 lines "
              "(0 bytes) are"},
      {"more lines than the part, the first already wrong",
       ring,
       {"--part=2/3"},
       line_slice(full, 1, T / 3 + 20),
       part(full, T, 2, 3),
       "part 2/3 of this report"},
      {"more lines than the part, all it asks right",
       ring,
       {"--part=2/3"},
       part(full, T, 2, 3) + line_slice(full, 2 * T / 3 + 1, 2 * T / 3 + 5),
       part(full, T, 2, 3),
       "part 2/3 of this report"},
      {"another ring", ring, {}, line_slice(other, 1, 40), full, "this report"},
      {"a ring one cube apart with the same first and last lines",
       ring,
       {},
       line_slice(near, 1, 40),
       full,
       "this report"},
      {"another part",
       ring,
       {"--part=2/3"},
       line_slice(full, 1, 10),
       part(full, T, 2, 3),
       "part 2/3 of this report"},
      {"part 3/64 continued as 3/32",
       same_ring,
       {"--part=3/32"},
       part_3_64,
       part_3_32,
       "part 3/32 of this report"},
      {"another range",
       ring,
       {"--lines=20-"},
       line_slice(full, 21, 30),
       line_slice(full, 20, T),
       "lines 20- of this report"},
      // Right at its start, wrong at its end: a torn line after it changes nothing.
      {"a wrong last line", ring, {}, line_slice(full, 1, 29) + "A9\n" + "A1", full, "this report"},
      {"a wrong second line of two",
       ring,
       {},
       line_slice(full, 1, 1) + "A9\n",
       full,
       "this report"},
      {"a middle line changed", ring, {}, changed, full, "this report"},
      {"two middle lines swapped",
       ring,
       {},
       line_slice(full, 1, middle) + line_slice(full, middle + 2, middle + 2) +
           line_slice(full, middle + 1, middle + 1) + line_slice(full, middle + 3, 50),
       full,
       "this report"},
      {"a middle line deleted before two equal last lines",
       ring,
       {},
       line_slice(full, 1, 20) + line_slice(full, 22, equal + 1),
       full,
       "this report"},
      {"a middle line doubled before two equal last lines",
       ring,
       {},
       line_slice(full, 1, 21) + line_slice(full, 21, equal),
       full,
       "this report"},
      {"a block of NUL bytes in the middle", ring, {}, nuls, full, "this report"},
  };
  for (const Case& c : cases) {
    const std::string message =
        "ringwalk: " +
        (c.message.empty() ? first_wrong(file, c.held, c.want, c.asked) : c.message) +
        "; not continuing\n";
    ASSERT_NE(message, "ringwalk: ; not continuing\n") << c.what << ": the case is no fault";
    write_file(file, c.held);
    const Outcome got = continue_into(c.ring, file, c.args);
    EXPECT_EQ(got.exit_code, 1) << c.what;
    EXPECT_EQ(got.err, message) << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_TRUE(read_file(file) == c.held) << c.what << ": the file was changed";
  }
}

// At the edges of the comparison: files of several MiB cut on either side of
// the 1 MiB blocks it compares, a wrong byte in the second block, and a range
// ending at line 2^64 - 1 that the file already holds whole. What a run that
// was never cut writes is what a continued one must leave.
TEST(Continue, AtTheEdgesOfBlocksAndOf64Bits) {
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  const std::string ring = ring_text(3998, plain(4000));  // lines of 4 kB
  const std::vector<std::string> first_600 = {"--lines=1-600"};
  const Outcome plain_run = run_ringwalk({.input = ring, .args = first_600});
  ASSERT_EQ(plain_run.exit_code, 0) << plain_run.err;
  const std::string& want = plain_run.out;
  constexpr size_t kMiB = size_t{1} << 20;
  ASSERT_GT(want.size(), 2 * kMiB + 100);
  const size_t after_block = want.find('\n', kMiB) + 1;
  for (size_t cut : {kMiB - 1, kMiB, kMiB + 100, after_block, after_block + 100, 2 * kMiB + 100}) {
    write_file(file, want.substr(0, cut));
    const Outcome got = continue_into(ring, file, first_600);
    EXPECT_EQ(got.exit_code, 0) << "cut at " << cut << ": " << got.err;
    EXPECT_TRUE(read_file(file) == want) << "cut at " << cut;
  }
  std::string wrong = want.substr(0, 2 * kMiB);
  size_t byte = kMiB + 5000;
  while (wrong[byte] == '\n') ++byte;
  wrong[byte] = wrong[byte] == '1' ? '2' : '1';
  write_file(file, wrong);
  const Outcome refused = continue_into(ring, file, first_600);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "ringwalk: " + first_wrong(file, wrong, want, "lines 1-600 of this report") +
                "; not continuing\n");
  EXPECT_TRUE(read_file(file) == wrong);

  // 70 plain cubes, m = 0: some 2^70 lines, the last three asked for.
  const std::string top_ring = ring_text(0, plain(70));
  const std::vector<std::string> top = {"--lines=18446744073709551613-18446744073709551615"};
  const Outcome top_run = run_ringwalk({.input = top_ring, .args = top});
  ASSERT_EQ(top_run.exit_code, 0) << top_run.err;
  ASSERT_EQ(line_count(top_run.out), 3u);
  for (const std::string& held : {top_run.out, top_run.out.substr(0, top_run.out.size() - 5),
                                  line_slice(top_run.out, 1, 2)}) {
    write_file(file, held);
    const Outcome got = continue_into(top_ring, file, top);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(read_file(file) == top_run.out) << "from " << line_count(held) << " lines";
  }
  std::vector<std::string> check = top;
  check.insert(check.begin(), {"-o", file, "--check"});
  const Outcome checked = run_ringwalk({.input = top_ring, .args = check});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

// Comparing kept lines past the first needs the line index; where there is
// no room for it, --continue and --check both say so with its size, as a
// plain run would, and leave the file alone.
TEST(Continue, ChecksWithoutRoomForTheIndexSaySo) {
#if defined(__SANITIZE_ADDRESS__) || defined(RINGWALK_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit tried";
#endif
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  const std::string ring = ring_text(500000, plain(1000000));  // lines of 2 MB
  const Outcome line_2 = run_ringwalk({.input = ring, .args = {"--lines=2-2"}});
  ASSERT_EQ(line_2.exit_code, 0) << line_2.err;
  const auto within_40_mib = [] {
    rlimit limit{rlim_t{40} << 20, rlim_t{40} << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  const std::string says =
      "ringwalk: cannot reach the lines asked for: the line index of this ring (m = 500000 of "
      "n = 1000000) needs about ";
  for (const char* mode : {"--continue", "--check"}) {
    for (const std::string& held : {line_2.out, line_2.out + line_2.out}) {
      write_file(file, held);
      const Outcome got = run_ringwalk(
          {.input = ring, .args = {"-o", file, mode, "--lines=2-3"}, .in_child = within_40_mib});
      EXPECT_EQ(got.exit_code, 1) << mode;
      EXPECT_TRUE(got.err.starts_with(says) &&
                  std::regex_search(got.err, std::regex("needs about [0-9.]+ [KM]iB; ")))
          << mode << " with " << line_count(held) << " lines: " << got.err;
      EXPECT_TRUE(read_file(file) == held) << mode;
    }
  }
}

// --check writes nothing and says whether the file holds exactly what is
// asked for: status 0 if it does, else 1 with the first wrong line or how
// much of it the file holds.
TEST(Continue, CheckSaysWhetherTheFileHoldsWhatIsAsked) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  const uint64_t T = line_count(full);
  const std::string T_lines = std::to_string(T);
  TempDir dir;
  const std::string file = dir.path + "/part.txt";
  const std::string part_2_3 = line_slice(full, T / 3 + 1, 2 * T / 3);
  std::string wrong = full;
  wrong[wrong.size() / 2] = wrong[wrong.size() / 2] == '\n' ? 'A' : '\n';
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string held;
    std::string message;  // "" for status 0
  } cases[] = {
      {"the whole report", {}, full, ""},
      {"a part", {"--part=2/3"}, part_2_3, ""},
      {"a range past the report's end", {"--lines=50-100000"}, line_slice(full, 50, T), ""},
      {"nothing yet", {}, "", ": holds 0 of " + T_lines + " lines of this report"},
      {"the first 40 lines",
       {},
       line_slice(full, 1, 40),
       ": holds 40 of " + T_lines + " lines of this report"},
      {"20 lines and a torn one",
       {"--part=2/3"},
       line_slice(part_2_3, 1, 20) + "A",
       ": holds 20 of " + std::to_string(line_count(part_2_3)) +
           " lines of part 2/3 of this report, then a torn line"},
      {"all and a torn line",
       {},
       full + "A1",
       ": holds all " + T_lines + " lines of this report, then a torn line"},
      {"one line too many",
       {},
       full + "7\n",
       ": holds more lines (" + std::to_string(T + 1) + ") than the " + T_lines +
           " of this report; its first " + T_lines + " lines (" + grouped(full.size()) +
           " bytes) are"},
      {"a wrong line", {}, wrong, ""},
  };
  for (Case& c : cases) {
    if (std::string_view(c.what) == "a wrong line") {
      c.message = first_wrong(file, wrong, full, "this report").substr(file.size());
    }
    write_file(file, c.held);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", file, "--check"});
    const Outcome got = run_ringwalk({.input = ring, .args = args});
    EXPECT_EQ(got.exit_code, c.message.empty() ? 0 : 1) << c.what << ": " << got.err;
    EXPECT_EQ(got.err, c.message.empty() ? "" : "ringwalk: " + file + c.message + "\n") << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_TRUE(read_file(file) == c.held) << c.what << ": the file was changed";
  }
  // Nothing to check is an error of its own; nor is a missing file made.
  Outcome got = run_ringwalk({.input = ring, .args = {"-o", dir.path + "/none", "--check"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err, "ringwalk: cannot open '" + dir.path + "/none': No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/none"));
}

// How many lines --check says are asked for, from 2^63 up: a report's lines
// by the rules' count where it has fewer than 2^64 (one between 2^63 and
// 2^64, one just below 2^64); where it has more, the range's size, line
// numbers ending at 2^64 - 1 (the last any run writes).
TEST(Continue, CheckCountsTheLinesAskedForUpTo2To64) {
  const mpz_class two_to_63 = mpz_class(1) << 63, two_to_64 = mpz_class(1) << 64;
  const mpz_class past_2_to_63 = testing::plain_report_lines(62, 29);
  const mpz_class below_2_to_64 = testing::plain_report_lines(132, 117);
  ASSERT_TRUE(past_2_to_63 >= two_to_63 && past_2_to_63 < two_to_64);
  ASSERT_TRUE(below_2_to_64 > two_to_63 && below_2_to_64 < two_to_64);
  ASSERT_GE(testing::plain_report_lines(100, 0), two_to_64);
  struct Case {
    int n, m;
    std::vector<std::string> args;
    std::string asked;  // how many lines, as the message says it
  } cases[] = {
      {62, 29, {}, past_2_to_63.get_str() + " lines of this report"},
      {132, 117, {}, below_2_to_64.get_str() + " lines of this report"},
      {100, 0, {}, "18446744073709551615 lines of this report"},
      {100, 0, {"--lines=5-"}, "18446744073709551611 lines of lines 5- of this report"},
      {100,
       0,
       {"--lines=1-9223372036854775807"},
       "9223372036854775807 lines of lines 1-9223372036854775807 of this report"},
      {100,
       0,
       {"--lines=1-9223372036854775808"},
       "9223372036854775808 lines of lines 1-9223372036854775808 of this report"},
      {100,
       0,
       {"--lines=2-18446744073709551614"},
       "18446744073709551613 lines of lines 2-18446744073709551614 of this report"},
  };
  TempDir dir;
  const std::string file = dir.path + "/part.txt";
  write_file(file, "");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", file, "--check"});
    const Outcome got = run_ringwalk({.input = ring_text(c.m, plain(c.n)), .args = args});
    EXPECT_EQ(got.exit_code, 1) << c.asked;
    EXPECT_EQ(got.err, "ringwalk: " + file + ": holds 0 of " + c.asked + "\n");
  }
}

// -o writes what standard output would have, creating or emptying the
// file; --continue is a usage error without it; a refused ring leaves the
// file untouched.
TEST(Continue, OutputAndItsErrors) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  write_file(file, std::string(100000, 'x'));
  Outcome got = run_ringwalk({.input = ring, .args = {"-o", file}});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_TRUE(read_file(file) == full);
  // --output FILE as two words; a new file takes 0666 less the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
    unlink(file.c_str());
    got = run_ringwalk(
        {.input = ring, .args = {"--output", file}, .in_child = [mask] { umask(mask); }});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_TRUE(read_file(file) == full);
    struct stat made {};
    ASSERT_EQ(stat(file.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0666 & ~mask) << "under umask " << std::oct << mask;
  }
  got = run_ringwalk({.input = ring, .args = {"--output=" + file, "-c"}});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  std::string counts;  // the report's number lines
  for (size_t at = 0; at < full.size(); at = full.find('\n', at) + 1) {
    if (full[at] != 'A') counts += full.substr(at, full.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(read_file(file), counts);
  struct Usage {
    std::vector<std::string> args;
    const char* message;
  } usages[] = {
      {{"--continue"}, "ringwalk: --continue needs --output=FILE (-o FILE)\n"},
      {{"-o", file, "--continue", "-c"}, "ringwalk: --continue cannot go with --count\n"},
      {{"--output="}, "ringwalk: an empty file name for '--output'\n"},
  };
  for (const Usage& u : usages) {
    got = run_ringwalk({.input = ring, .args = u.args});
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_TRUE(got.err.starts_with(u.message)) << got.err;
  }
  write_file(file, "kept\n");
  got = run_ringwalk({.input = "2 1\n1 2 3\n", .args = {"-o", file}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(read_file(file), "kept\n") << "a refused ring emptied the output";
  got = run_ringwalk({.input = ring, .args = {"-o", dir.path + "/no/such/dir"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err,
            "ringwalk: cannot open '" + dir.path + "/no/such/dir': No such file or directory\n");
  got = run_ringwalk({.input = ring, .args = {"-o", "/dev/null", "--continue"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err, "ringwalk: cannot continue '/dev/null': not a regular file\n");
}

// "" if the two files hold the same bytes, else where they first differ.
std::string compare_files(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  uint64_t at = 0;
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    const size_t got = static_cast<size_t>(x.gcount());
    if (got != static_cast<size_t>(y.gcount()) ||
        !std::equal(p.begin(), p.begin() + got, q.begin())) {
      size_t i = 0;
      while (i < got && i < static_cast<size_t>(y.gcount()) && p[i] == q[i]) ++i;
      return "they differ at byte " + std::to_string(at + i);
    }
    if (got == 0) return "";
    at += got;
  }
}

// A run killed at any moment, by SIGKILL or a stop signal, and started
// again with --continue until one ends: the file then holds exactly what
// one plain run writes. Each kill comes once the report has reached a
// random size up to a plain run's (at once where it is there already).
// One case starts with the report going through a pipe that a slow reader
// copies into the file, where a kill mostly tears a line (the torn lines
// themselves are tried byte by byte above).
TEST(Continue, KilledAtAnyMomentAndContinued) {
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    bool through_pipe = false;
  } cases[] = {
      // Every walk counts: 2^20 a face, 145 MB, listed cube by cube.
      {"cube by cube", ring_text(0, plain(21)), {}},
      // Two keeps allowed on lines of 4 kB: listed by runs, 120 MB.
      {"by runs", ring_text(3998, plain(4000)), {"--lines=1-30000"}},
      {"a part", ring_text(0, plain(21)), {"--part=2/3"}},
      {"through a slow pipe", ring_text(0, plain(19)), {}, true},
  };
  TempDir dir;
  const std::string want = dir.path + "/want.txt", file = dir.path + "/out.txt";
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", want});
    Outcome plain_run = run_ringwalk({.input = c.ring, .args = args});
    ASSERT_EQ(plain_run.exit_code, 0) << c.what << ": " << plain_run.err;
    const off_t whole = static_cast<off_t>(read_file(want).size());
    unlink(file.c_str());
    args = c.args;
    args.insert(args.begin(), {"-o", file, "--continue"});
    std::uniform_int_distribution<off_t> when(0, whole - 1);
    const auto size_of = [](const std::string& path) {
      struct stat st {};
      return stat(path.c_str(), &st) == 0 ? st.st_size : off_t{0};
    };
    for (int kill_number = 0; kill_number < 5; ++kill_number) {
      const int signal = kill_number == 2 ? SIGTERM : SIGKILL;
      const int null = open("/dev/null", O_WRONLY);
      if (c.through_pipe && kill_number == 0) {
        // The report through a pipe; the reader takes 4 KiB a millisecond.
        testing::Piped run({.input = c.ring, .args = c.args});
        const int into = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::atomic<off_t> copied = 0;
        std::thread reader([&] {
          char block[4096];
          ssize_t got;
          while ((got = read(run.out, block, sizeof block)) > 0) {
            EXPECT_EQ(write(into, block, static_cast<size_t>(got)), got);
            copied += got;
            usleep(1000);
          }
        });
        const off_t at = when(rng);
        EXPECT_TRUE(testing::eventually([&] { return copied >= at || !run.running(); }));
        kill(run.pid, signal);
        run.wait_status();
        reader.join();
        close(into);
      } else {
        testing::Piped run({.input = c.ring, .args = args, .stdout_fd = null});
        const off_t at = when(rng);
        EXPECT_TRUE(testing::eventually([&] { return size_of(file) >= at || !run.running(); }));
        kill(run.pid, signal);
        run.wait_status();
      }
      close(null);
    }
    const Outcome last = run_ringwalk({.input = c.ring, .args = args});
    ASSERT_EQ(last.exit_code, 0) << c.what << ": " << last.err;
    EXPECT_EQ(compare_files(file, want), "") << c.what;
  }
}

// A write that fails part-way (here at a file-size limit, as at a full
// disk) leaves a file that ends on a whole line, in a first run and in every
// continued one; raised step by step, the limit lets the last run finish
// the plain report.
TEST(Continue, EveryFailedWriteLeavesWholeLines) {
  // 300 lines of about 4 kB: 1.2 MB.
  const std::string ring = ring_text(3998, plain(4000));
  TempDir dir;
  const std::string want = dir.path + "/want.txt", file = dir.path + "/out.txt";
  ASSERT_EQ(run_ringwalk({.input = ring, .args = {"--lines=1-300", "-o", want}}).exit_code, 0);
  const std::string plain_report = read_file(want);
  for (rlim_t limit = 100000; limit < 1600000; limit += 250000) {
    const Outcome got = run_ringwalk(
        {.input = ring, .args = {"--lines=1-300", "-o", file, "--continue"}, .in_child = [limit] {
           const rlimit size{limit, limit};
           setrlimit(RLIMIT_FSIZE, &size);
         }});
    const std::string held = read_file(file);
    if (got.exit_code == 0) {
      EXPECT_TRUE(held == plain_report) << "under a limit of " << limit;
      return;
    }
    EXPECT_EQ(got.err, "ringwalk: write error: File too large\n") << "under " << limit;
    ASSERT_FALSE(held.empty()) << "under " << limit;
    EXPECT_EQ(held.back(), '\n') << "a torn line left under a limit of " << limit;
    EXPECT_TRUE(plain_report.starts_with(held)) << "under a limit of " << limit;
  }
  ADD_FAILURE() << "no run finished";
}

// One writer per file: a second run on a file that another is writing waits
// for it, says so once, and then goes on as if started after it; killed
// while it waits, by SIGKILL or a stop signal, it leaves the file alone. The
// first run is held stopped part-way (SIGSTOP) while the second one starts.
TEST(Continue, OneWriterAtATime) {
  const std::string ring = ring_text(0, plain(19));
  TempDir dir;
  const std::string want = dir.path + "/want.txt", file = dir.path + "/part.txt";
  ASSERT_EQ(run_ringwalk({.input = ring, .args = {"-o", want}}).exit_code, 0);
  const std::string waiting = "ringwalk: waiting for another process writing " + file + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> second;  // the second run's options
    int kill_second = 0;              // a signal for it while it waits, or 0
  } cases[] = {
      {"continued after the first", {"--continue"}},
      {"started over after the first", {}},
      {"killed while it waits", {"--continue"}, SIGKILL},
      {"stopped while it waits", {}, SIGTERM},
  };
  for (const Case& c : cases) {
    unlink(file.c_str());
    const int null = open("/dev/null", O_WRONLY);
    testing::Piped first({.input = ring, .args = {"-o", file, "--continue"}, .stdout_fd = null});
    close(null);
    // Part-way: the file has some lines, not all.
    struct stat st {};
    while (stat(file.c_str(), &st) != 0 || st.st_size < 1000000) usleep(1000);
    kill(first.pid, SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(first.pid, &stopped, WUNTRACED), first.pid);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    const std::string held = read_file(file);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    std::vector<std::string> args = c.second;
    args.insert(args.begin(), {"-o", file});
    testing::Piped second({.input = ring, .args = args, .stderr_fd = err[1]});
    close(err[1]);
    EXPECT_EQ(testing::read_until(err[0], "\n", std::chrono::seconds(10)), waiting) << c.what;
    // The second run pauses between tries of the lock: seen pausing, then
    // pausing again after a try, it has waited a round with the file held
    // (one that ends instead has not waited, which the checks below see).
    const auto pausing = [&] { return !second.running() || testing::polling(second.pid, 0); };
    EXPECT_TRUE(testing::eventually(pausing)) << c.what;
    const uint64_t before = testing::sleeps(second.pid);
    EXPECT_TRUE(testing::eventually([&] {
      return !second.running() || (testing::sleeps(second.pid) > before && pausing());
    })) << c.what;
    EXPECT_TRUE(read_file(file) == held) << c.what << ": the waiting run changed the file";
    if (c.kill_second != 0) {
      const auto sent = std::chrono::steady_clock::now();
      kill(second.pid, c.kill_second);
      const int status = second.wait_status();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.kill_second) << c.what;
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << c.what;
      EXPECT_TRUE(read_file(file) == held) << c.what;
    }
    kill(first.pid, SIGCONT);
    const int first_status = first.wait_status();
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << c.what;
    if (c.kill_second == 0) {
      const int status = second.wait_status();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
      EXPECT_EQ(testing::read_for(err[0], std::chrono::milliseconds(0)), "")
          << c.what << ": said more than once";
    }
    close(err[0]);
    EXPECT_EQ(compare_files(file, want), "") << c.what;
  }
}

// -o naming the ring's own file, by its name, a hard link or standard
// input, is refused before anything is written, as cp refuses to copy a
// file onto itself.
TEST(Continue, NeverWritesOverTheRing) {
  const std::string ring = ring_text(3, test_cubes());
  TempDir dir;
  const std::string path = dir.path + "/ring.txt", link = dir.path + "/link.txt";
  write_file(path, ring);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* stdin_path;
    std::string message;
  } cases[] = {
      {"by its name",
       {"-o", path, path},
       nullptr,
       "'" + path + "' and '" + path + "' are the same file"},
      {"by a hard link, continued",
       {"-o", link, "--continue", path},
       nullptr,
       "'" + link + "' and '" + path + "' are the same file"},
      {"as standard input",
       {"-o", path},
       path.c_str(),
       "'" + path + "' and standard input are the same file"},
  };
  for (const Case& c : cases) {
    const Outcome got = run_ringwalk({.stdin_path = c.stdin_path, .args = c.args});
    EXPECT_EQ(got.exit_code, 1) << c.what;
    EXPECT_EQ(got.err, "ringwalk: " + c.message + "\n") << c.what;
    EXPECT_TRUE(read_file(path) == ring) << c.what << ": the ring was changed";
  }
}

// Status 0 means the file's data is on disk: fdatasync on it, and its close,
// both succeeded before the process ended; a new file's folder is synced
// too. Seen through strace.
TEST(Continue, DataIsOnDiskBeforeSuccess) {
  if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string ring = ring_text(3, test_cubes());
  TempDir dir;
  const std::string file = dir.path + "/out.txt", trace = dir.path + "/trace.txt";
  const std::string ring_file = dir.path + "/ring.txt";
  write_file(ring_file, ring);
  const std::string full = brute_report(3, test_cubes());
  for (const bool resume : {false, true}) {
    // Continued from its first half, so that it writes the second.
    if (resume) write_file(file, line_slice(full, 1, line_count(full) / 2));
    // LeakSanitizer cannot work under ptrace: a sanitized build runs without it.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                                " -e trace=openat,write,fdatasync,fsync,close,exit_group " +
                                RINGWALK_BINARY + " -o " + file + (resume ? " --continue " : " ") +
                                ring_file;
    ASSERT_EQ(system(command.c_str()), 0) << command;
    // strace pads its results into a column: "close(4)      = 0".
    const std::string calls = std::regex_replace(read_file(trace), std::regex(" +"), " ");
    // The descriptor the output was opened on: the first open of it that
    // succeeded (one that creates it follows one that finds nothing).
    std::smatch opened;
    ASSERT_TRUE(std::regex_search(calls, opened, std::regex("\"" + file + "\".* = ([0-9]+)\n")))
        << calls;
    const std::string fd = opened[1];
    const size_t last_write = calls.rfind("write(" + fd + ",");
    // fsync where the system has no fdatasync (and in the portable build).
    size_t sync = calls.find("fdatasync(" + fd + ") = 0");
    if (sync == std::string::npos) sync = calls.find("fsync(" + fd + ") = 0");
    const size_t close = calls.find("close(" + fd + ") = 0", sync);
    const size_t exit = calls.find("exit_group(0)");
    EXPECT_NE(last_write, std::string::npos) << calls;
    EXPECT_NE(sync, std::string::npos) << "no sync of the output\n" << calls;
    EXPECT_TRUE(last_write < sync && sync < close && close < exit) << calls;
    if (!resume) {
      EXPECT_NE(calls.find("fsync(", close), std::string::npos) << "the new file's folder\n"
                                                                << calls;
    }
    EXPECT_TRUE(read_file(file) == full);
  }
}

}  // namespace
}  // namespace ringwalk
