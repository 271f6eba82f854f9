// The benchmark's yardstick for counting every walk (m = 0): a plain
// balanced tree of 3x3 products with GMP, the two halves of each node on
// threads of their own near the top, and the six counts made decimal side
// by side. Prints what `ringwalk --count` prints for m = 0. Only the
// benchmark builds and runs it; it is not part of ringwalk.
//
// A walk at a cube keeps its face or flips it to the opposite: it stays in
// the face's pair. So the walks from pair a of cube k to pair b of cube
// k + 1 number the faces the two pairs share, and a start face's count is
// the entry of the product of those 3x3 matrices between its pair at the
// first cube and its pair at the last.
//   plain_tree [RING]  (standard input without one; m must be at most 0)
#include <gmpxx.h>
#include <sched.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Matrix = std::array<std::array<mpz_class, 3>, 3>;

Matrix times(const Matrix& a, const Matrix& b) {
  Matrix c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      c[i][j] = 0;
      for (int k = 0; k < 3; ++k)
        mpz_addmul(c[i][j].get_mpz_t(), a[i][k].get_mpz_t(), b[k][j].get_mpz_t());
    }
  }
  return c;
}

using Small = std::array<std::array<uint64_t, 3>, 3>;
// Each face's pair at a cube (index 1..6): faces 1 and 6 of its line pair, 2
// and 4, 3 and 5.
using Pairs = std::array<uint8_t, 7>;

// Cubes [lo, hi)'s product by machine words, each cube's matrix made from
// its pairs and the next cube's: a cube's row sums are 2, so a product of at
// most kLeaf cubes stays below 2^kLeaf.
constexpr size_t kLeaf = 32;
Matrix leaf(const std::vector<Pairs>& pairs, size_t lo, size_t hi) {
  Small p{};
  for (int i = 0; i < 3; ++i) p[i][i] = 1;
  for (size_t k = lo; k < hi; ++k) {
    Small c{};
    for (int face = 1; face <= 6; ++face) c[pairs[k][face]][pairs[k + 1][face]] += 1;
    Small q{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int l = 0; l < 3; ++l) q[i][j] += p[i][l] * c[l][j];
      }
    }
    p = q;
  }
  Matrix m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<unsigned long>(p[i][j]);
  }
  return m;
}

// The product of the matrices between cubes [lo, hi] (lo to lo + 1, ...,
// hi - 1 to hi), the halves on threads while `depth` is above 0.
Matrix product(const std::vector<Pairs>& pairs, size_t lo, size_t hi, int depth) {
  if (hi - lo <= kLeaf) return leaf(pairs, lo, hi);
  const size_t mid = lo + (hi - lo) / 2;
  if (depth <= 0) return times(product(pairs, lo, mid, 0), product(pairs, mid, hi, 0));
  Matrix left;
  std::thread half([&] { left = product(pairs, lo, mid, depth - 1); });
  Matrix right = product(pairs, mid, hi, depth - 1);
  half.join();
  return times(left, right);
}

}  // namespace

int main(int argc, char** argv) {
  // The whole input, its numbers read digit by digit.
  FILE* file = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
  if (file == nullptr) {
    std::perror("plain_tree");
    return 1;
  }
  std::string text;
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
  size_t at = 0;
  auto number = [&](int64_t& value) {
    while (at < text.size() && (text[at] < '0' || text[at] > '9') && text[at] != '-') ++at;
    if (at == text.size()) return false;
    const bool negative = text[at] == '-';
    at += negative;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + (text[at++] - '0');
    if (negative) value = -value;
    return true;
  };
  int64_t n = 0, m = 0;
  if (!number(n) || !number(m) || n < 1 || m > 0) {
    std::fprintf(stderr, "plain_tree: expected n and m, with m at most 0\n");
    return 1;
  }
  constexpr uint8_t kPairOf[6] = {0, 1, 2, 1, 2, 0};
  std::vector<Pairs> pairs(static_cast<size_t>(n));
  for (auto& cube : pairs) {
    for (int i = 0; i < 6; ++i) {
      int64_t face = 0;
      if (!number(face) || face < 1 || face > 6) {
        std::fprintf(stderr, "plain_tree: bad face\n");
        return 1;
      }
      cube[static_cast<size_t>(face)] = kPairOf[i];
    }
  }
  int depth = 0;
  cpu_set_t cores;
  const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  for (int t = usable; t > 1; t /= 2) ++depth;
  const Matrix p = product(pairs, 0, pairs.size() - 1, depth);

  std::array<std::string, 7> lines;
  mpz_class total = 0;
  for (int s = 1; s <= 6; ++s) total += p[pairs.front()[s]][pairs.back()[s]];
  std::vector<std::thread> decimal;
  for (int s = 1; s <= 7; ++s) {
    decimal.emplace_back([&, s] {
      lines[s - 1] = (s == 7 ? total : mpz_class(p[pairs.front()[s]][pairs.back()[s]])).get_str();
    });
  }
  for (auto& t : decimal) t.join();
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
