// The command line as getopt_long reads it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace ringwalk {
namespace {

// Feeds short argument lists to parse_options and checks the Options that come back: the mode, the
// file operand, the line range or part, the progress setting and the error text. The tests share
// this helper, which passes the vector's size and data as they are, so the lists hold arguments
// only and no program name in front. Most cases sit in tables that a loop walks, one parse per
// row.
Options parsed(std::vector<const char*> args) {
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ModesAndOperands) {
  using Mode = Options::Mode;
  struct Case {
    std::vector<const char*> args;
    Mode mode;
    // Compared only when the mode is not kUsage, so the empty strings in the kUsage rows assert
    // nothing, while the one in the row for an empty operand does.
    std::string file;
  } cases[] = {
      {{}, Mode::kList, "-"},
      {{"ring.txt"}, Mode::kList, "ring.txt"},
      {{"-"}, Mode::kList, "-"},
      {{"--", "-ring"}, Mode::kList, "-ring"},
      {{""}, Mode::kList, ""},  // a name, if an empty one: not standard input
      {{"--count"}, Mode::kCount, "-"},
      {{"ring.txt", "-c"}, Mode::kCount, "ring.txt"},  // options may follow the operand
      {{"--cou"}, Mode::kCount, "-"},                  // an unambiguous abbreviation
      {{"-o", "out.txt", "--cont", "x"}, Mode::kList, "x"},
      {{"--co"}, Mode::kUsage, ""},                   // --count or --continue
      {{"-cV"}, Mode::kVersion, "-"},                 // bundled; version wins over count
      {{"-c", "--version", "-h"}, Mode::kHelp, "-"},  // help wins over all
      {{"--progress=never", "--pro", "always"}, Mode::kList, "-"},
      {{"--lines=3-"}, Mode::kList, "-"},
      {{"--part", "2/3", "x"}, Mode::kList, "x"},
      // Usage errors win over help.
      {{"--cuont"}, Mode::kUsage, ""},
      {{"-x", "--help"}, Mode::kUsage, ""},
      {{"--count=1"}, Mode::kUsage, ""},
      {{"--lines"}, Mode::kUsage, ""},
      {{"a", "b"}, Mode::kUsage, ""},
      {{"--progress=sometimes"}, Mode::kUsage, ""},
  };
  for (const Case& c : cases) {
    Options got = parsed(c.args);
    std::string shown;
    // Joins the arguments into the failure message, since the loop alone would not tell which row
    // failed.
    for (const char* arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(got.mode, c.mode) << shown;
    if (c.mode != Mode::kUsage) {
      EXPECT_EQ(got.file, c.file) << shown;
    }
  }
}

TEST(Options, RangesAndParts) {
  // The end an open range such as "5-" must get; the row with 18446744073709551615 pins it to 2^64
  // - 1, and one more than that is refused.
  constexpr uint64_t kEnd = LineRange{}.last;
  struct Case {
    const char* arg;
    uint64_t first, last;  // for --lines; 0 for a refusal
  } lines[] = {
      {"--lines=1-1", 1, 1},
      {"--lines=5-", 5, kEnd},
      {"--lines=5-4", 5, 4},  // empty, but allowed
      {"--lines=18446744073709551615-18446744073709551615", kEnd, kEnd},
      {"--lines=0-3", 0, 0},
      {"--lines=0-", 0, 0},
      {"--lines=5-3", 0, 0},
      {"--lines=x", 0, 0},
      {"--lines=3", 0, 0},
      {"--lines=-3", 0, 0},
      {"--lines=+1-2", 0, 0},
      {"--lines=1-2x", 0, 0},
      {"--lines=18446744073709551616-", 0, 0},
  };
  for (const Case& c : lines) {
    Options got = parsed({c.arg});
    if (c.first == 0) {
      EXPECT_EQ(got.mode, Options::Mode::kUsage) << c.arg;
      EXPECT_TRUE(got.error.starts_with("invalid line range '")) << got.error;
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference the optional; a failure here
      // leaves the test, skipping the later rows.
      ASSERT_TRUE(got.lines) << c.arg;
      EXPECT_EQ(got.lines->first, c.first) << c.arg;
      EXPECT_EQ(got.lines->last, c.last) << c.arg;
    }
  }
  struct Part {
    const char* arg;
    uint64_t k, n;  // 0 for a refusal
  } parts[] = {
      {"--part=1/1", 1, 1}, {"--part=3/8", 3, 8},   {"--part=8/8", 8, 8},
      {"--part=0/3", 0, 0}, {"--part=4/3", 0, 0},   {"--part=1/0", 0, 0},
      {"--part=1", 0, 0},   {"--part=1/2/3", 0, 0}, {"--part=/2", 0, 0},
  };
  for (const Part& c : parts) {
    Options got = parsed({c.arg});
    // Parts count from 1, so k = 0 is free to mean refusal. Only the mode is checked for these
    // rows, not the message.
    if (c.k == 0) {
      EXPECT_EQ(got.mode, Options::Mode::kUsage) << c.arg;
    } else {
      ASSERT_TRUE(got.part) << c.arg;
      EXPECT_EQ(got.part->first, c.k);
      EXPECT_EQ(got.part->second, c.n);
    }
  }
  EXPECT_EQ(parsed({"--part=1/2", "--lines=1-"}).error, "--part cannot go with --lines");
  EXPECT_EQ(parsed({"--part=1/2", "-c"}).error, "--part cannot go with --count");
  EXPECT_EQ(parsed({"--lines=1-", "-c"}).error, "--lines cannot go with --count");
}

TEST(Options, Progress) {
  EXPECT_EQ(parsed({}).progress, Options::When::kAuto);
  EXPECT_EQ(parsed({"--progress=always"}).progress, Options::When::kAlways);
  EXPECT_EQ(parsed({"--progress=never"}).progress, Options::When::kNever);
  EXPECT_EQ(parsed({"--progress=auto"}).progress, Options::When::kAuto);
  EXPECT_EQ(parsed({"--progress=sometimes"}).error,
            "invalid argument 'sometimes' for '--progress' (use auto, always or never)");
}

}  // namespace
}  // namespace ringwalk
