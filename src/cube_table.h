// The ring: how many cubes, how many flips a walk needs, and which face lies
// opposite which on every cube; and the reader that fills it from text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "token_reader.h"

namespace ringwalk {

struct CubeTable {
  int32_t n = 0;  // number of cubes in the ring, at least 1 once read
  int32_t m = 0;  // least number of flips a closed walk must make to count; any value
  // The opposite-face table: A[cube][face] is the face opposite `face` on
  // `cube`, for cube 1..n and face 1..6. A row is 8 bytes so that an index
  // is a shift; entries 0 and 7 of each row and all of row 0 are unused.
  std::vector<std::array<uint8_t, 8>> A;

  int32_t opposite(int32_t cube, int32_t face) const {
    return A[static_cast<size_t>(cube)][static_cast<size_t>(face)];
  }
};

// Reads n, then m, then n cubes of six face numbers from `in` into `ring`.
// A cube's numbers x1..x6 pair x1 with x6, x2 with x4 and x3 with x5; each of
// 1..6 must appear once. Tokens after the n-th cube are not read. Returns ""
// on success, or one line saying what is wrong and where (input line, cube,
// the offending token), without a trailing newline; `ring` is then unspecified.
// The table grows as cubes arrive, so a large n with little input costs little.
std::string read_ring(TokenReader& in, CubeTable& ring);

// read_ring over text held in memory.
std::string parse_ring(std::string_view text, CubeTable& ring);

}  // namespace ringwalk
