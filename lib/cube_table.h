// The ring: how many cubes, how many flips a walk needs, which face lies
// opposite which on every cube, and the rules every part of the program asks
// about it: how a walk closes at cube n, and the threshold that matters.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ringwalk {

// The faces of a cube, 1..kFaces; a face number is its own digit in a path.
constexpr int32_t kFaces = 6;

// The digit of `face` in a path line.
constexpr char digit(int32_t face) { return static_cast<char>('0' + face); }

// How a walk standing on a face at cube n ends.
enum class Closing : uint8_t {
  kNever,    // it does not close on the start face
  kAsItIs,   // the face is the start face: it closes without a flip
  kByAFlip,  // the face opposite it on cube n is the start face
};

// The ways to split the six faces into three opposite pairs.
constexpr int32_t kPairings = 15;

// kOpposite[p][face]: the face opposite `face` under pairing p, for face
// 1..6; entries 0 and 7 of each row are unused, so that a row is 8 bytes.
// Pairing 3 * (partner of face 1 - 2) + r pairs face 1 with that partner and
// the least face left with the r-th (from 0) of the three faces left after it.
inline constexpr std::array<std::array<uint8_t, 8>, kPairings> kOpposite = [] {
  std::array<std::array<uint8_t, 8>, kPairings> table{};
  for (int32_t p = 0; p < kPairings; ++p) {
    auto& row = table[static_cast<size_t>(p)];
    const auto pair = [&row](int32_t x, int32_t y) {
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(y);
      row[static_cast<size_t>(y)] = static_cast<uint8_t>(x);
    };
    pair(1, 2 + p / 3);
    int32_t rest[4];
    int32_t left = 0;
    for (int32_t x = 2; x <= kFaces; ++x) {
      if (row[static_cast<size_t>(x)] == 0) rest[left++] = x;
    }
    pair(rest[0], rest[1 + p % 3]);
    const int32_t others[2] = {rest[p % 3 == 0 ? 2 : 1], rest[p % 3 == 2 ? 2 : 3]};
    pair(others[0], others[1]);
  }
  return table;
}();

struct CubeTable {
  int32_t n = 0;  // number of cubes in the ring, at least 1 once read
  int32_t m = 0;  // least number of flips a closed walk must make to count; any value
  // The opposite-face table: A[cube] is the pairing (an index into kOpposite)
  // of `cube`, for cube 1..n; A[0] is unused. One byte a cube, so that a ring
  // of ten million cubes takes ten megabytes.
  std::vector<uint8_t> A;

  // The face opposite `face` on `cube`.
  // REQUIRES: 1 <= cube <= n, 1 <= face <= 6.
  int32_t opposite(int32_t cube, int32_t face) const {
    assert(cube >= 1 && cube <= n && face >= 1 && face <= kFaces);
    return kOpposite[A[static_cast<size_t>(cube)]][static_cast<size_t>(face)];
  }

  // How a walk from `start` that stands on `face` on arrival at cube n ends.
  // A flip is tried first; on a well-formed cube at most one case applies.
  // REQUIRES: 1 <= start, face <= 6.
  Closing closing(int32_t start, int32_t face) const {
    if (opposite(n, face) == start) return Closing::kByAFlip;
    return face == start ? Closing::kAsItIs : Closing::kNever;
  }

  // The threshold as it acts: a walk makes at least 0 flips, so any m below
  // 0 means the same as 0.
  int64_t threshold() const { return m < 0 ? 0 : m; }
};

// The flips a closing adds to a walk's count: one for kByAFlip.
constexpr int32_t closing_flips(Closing closing) { return closing == Closing::kByAFlip ? 1 : 0; }

// In a row of opposite faces, the least face other than 1 and the one
// opposite it.
constexpr size_t least_past_one(const std::array<uint8_t, 8>& row) { return row[1] == 2 ? 3 : 2; }

// kPairingOf[a][b]: the pairing in which face 1 lies opposite a and the least
// face other than 1 and a lies opposite b; those two pairs fix the third.
inline constexpr std::array<std::array<uint8_t, 8>, 8> kPairingOf = [] {
  std::array<std::array<uint8_t, 8>, 8> table{};
  for (size_t p = 0; p < kPairings; ++p) {
    const auto& row = kOpposite[p];
    table[row[1]][row[least_past_one(row)]] = static_cast<uint8_t>(p);
  }
  return table;
}();

// The pairing of a cube given as its six face numbers x1..x6 in input order,
// which pair x1 with x6, x2 with x4 and x3 with x5.
// REQUIRES: x holds each of 1..6 once.
constexpr uint8_t pairing_of(const std::array<uint8_t, 6>& x) {
  std::array<uint8_t, 8> row{};
  row[x[0]] = x[5];
  row[x[1]] = x[3];
  row[x[2]] = x[4];
  row[x[3]] = x[1];
  row[x[4]] = x[2];
  row[x[5]] = x[0];
  return kPairingOf[row[1]][row[least_past_one(row)]];
}

// Appends a cube given as its six face numbers, as pairing_of() reads them.
// REQUIRES: x holds each of 1..6 once.
inline void add_cube(CubeTable& ring, const std::array<uint8_t, 6>& x) {
  ring.A.push_back(pairing_of(x));
}

}  // namespace ringwalk
