// The program under input it should refuse, and at sizes it must survive.
#include <algorithm>
#include <optional>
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

struct Ring {
  int64_t m;
  std::vector<testing::Cube> cubes;
};

// The input rules, read as plainly as they can be: whitespace-separated
// decimal integers with an optional sign; n >= 1 and m within 32 bits, then
// n cubes that each hold 1..6 once; nothing after them is looked at.
std::optional<Ring> simple_parse(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::string_view(" \n\t\r\v\f").find(c) != std::string_view::npos) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  auto integer = [](const std::string& w) -> std::optional<int64_t> {
    size_t at = w[0] == '+' || w[0] == '-' ? 1 : 0;
    if (at == w.size() || w.find_first_not_of("0123456789", at) != std::string::npos) return {};
    const size_t nonzero = std::min(w.find_first_not_of('0', at), w.size());
    if (w.size() - nonzero > 11) return {};
    const int64_t v = std::stoll(w.substr(at)) * (w[0] == '-' ? -1 : 1);
    if (v < INT32_MIN || v > INT32_MAX) return {};
    return v;
  };
  if (words.size() < 2) return {};
  std::optional<int64_t> n = integer(words[0]), m = integer(words[1]);
  if (!n || !m || *n < 1 || words.size() < 2 + 6 * static_cast<size_t>(*n)) return {};
  Ring ring{*m, {}};
  for (int64_t k = 0; k < *n; ++k) {
    testing::Cube cube;
    for (int i = 0; i < 6; ++i) {
      std::optional<int64_t> face = integer(words[2 + 6 * k + i]);
      if (!face || *face < 1 || *face > 6) return {};
      cube[i] = static_cast<int>(*face);
    }
    if (!std::is_permutation(cube.begin(), cube.end(), testing::kPlainCube.begin())) return {};
    ring.cubes.push_back(cube);
  }
  return ring;
}

// Random bytes changed, removed or added: the run reports exactly what the
// rules say, or refuses with one line; it never crashes or hangs.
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
    const std::optional<Ring> ring = simple_parse(text);
    if (ring) {
      EXPECT_EQ(got.exit_code, 0) << text << describe(got);
      EXPECT_EQ(got.err, "") << text;
      EXPECT_EQ(got.out, brute_report(ring->m, ring->cubes)) << text;
    } else {
      expect_refusal(got, text);
    }
  }
}

}  // namespace
}  // namespace ringwalk
