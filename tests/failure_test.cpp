// The program under input it should refuse, and at sizes it must survive.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::describe;
using testing::Outcome;
using testing::ring_text;
using testing::run_ringwalk;

// A refusal is status 1, nothing on standard output and one line on
// standard error.
void expect_refusal(const Outcome& got, const std::string& input) {
  EXPECT_EQ(got.exit_code, 1) << input << "\n" << describe(got);
  EXPECT_EQ(got.out, "") << input;
  EXPECT_TRUE(got.err.starts_with("ringwalk: ")) << input << "\n" << got.err;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
}

// Cut at every byte, a valid ring is refused until the prefix holds its last
// face, and from then on gives the whole ring's report.
TEST(Failure, EveryPrefixOfAValidRing) {
  struct Ring {
    int m;
    std::vector<testing::Cube> cubes;
    const char* layout;  // "" for ring_text's
  } rings[] = {
      {2, {testing::kPlainCube, testing::kPlainCube, testing::kPlainCube}, ""},
      {-10,
       {{2, 4, 6, 1, 3, 5}, {6, 5, 4, 3, 2, 1}},
       "2\t-10\r\n2 4 6\r\n1 3 5 6 5 4 3 2\r\n1\r\n"},
      {1, {{3, 1, 2, 5, 6, 4}}, "+1 +01 3 1 2 5 6 4 \n\n"},
  };
  for (const Ring& ring : rings) {
    std::string text = *ring.layout ? std::string(ring.layout) : ring_text(ring.m, ring.cubes);
    const std::string want = brute_report(ring.m, ring.cubes);
    const size_t complete = text.find_last_not_of(" \t\r\n") + 1;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::string prefix = text.substr(0, cut);
      Outcome got = run_ringwalk({.input = prefix});
      if (cut < complete) {
        expect_refusal(got, prefix);
      } else {
        EXPECT_EQ(got.exit_code, 0) << prefix << "\n" << describe(got);
        EXPECT_EQ(got.out, want) << prefix;
      }
    }
  }
}

// Random bytes changed, removed or added: the run either reports or refuses,
// and never crashes or hangs.
TEST(Failure, RandomMutationsOfValidRings) {
  std::mt19937 rng(1234);
  const std::string alphabet = "0123456789 \n\t\r+-x\x00\xff";
  for (int round = 0; round < 300; ++round) {
    auto cubes = testing::random_ring(rng, 1 + round % 8);
    std::string text = ring_text(round % 5 - 1, cubes);
    int edits = 1 + round % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
      char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
      switch (e % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, c);
          break;
      }
      if (text.empty()) text = "1";
    }
    Outcome got = run_ringwalk({.input = text, .timeout_seconds = 60});
    ASSERT_EQ(got.signal, 0) << text << "\n" << describe(got);
    if (got.exit_code == 0) {
      EXPECT_EQ(got.err, "") << text;
      EXPECT_FALSE(got.out.empty());
    } else {
      expect_refusal(got, text);
    }
  }
}

TEST(Failure, TenMillionCubes) {
  Outcome got = run_ringwalk({.input = testing::all_flip_ring(10000000)});
  ASSERT_EQ(got.exit_code, 0) << describe(got);
  EXPECT_TRUE(got.out == testing::all_flip_report(10000000))
      << "report of " << got.out.size() << " bytes differs";
}

}  // namespace
}  // namespace ringwalk
