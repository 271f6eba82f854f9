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

// How a walk standing on a face at cube n ends.
enum class Closing : uint8_t {
  kNever,    // it does not close on the start face
  kAsItIs,   // the face is the start face: it closes without a flip
  kByAFlip,  // the face opposite it on cube n is the start face
};

struct CubeTable {
  int32_t n = 0;  // number of cubes in the ring, at least 1 once read
  int32_t m = 0;  // least number of flips a closed walk must make to count; any value
  // The opposite-face table: A[cube][face] is the face opposite `face` on
  // `cube`, for cube 1..n and face 1..6. A row is 8 bytes so that an index
  // is a shift; entries 0 and 7 of each row and all of row 0 are unused.
  std::vector<std::array<uint8_t, 8>> A;

  // The face opposite `face` on `cube`.
  // REQUIRES: 1 <= cube <= n, 1 <= face <= 6.
  int32_t opposite(int32_t cube, int32_t face) const {
    assert(cube >= 1 && cube <= n && face >= 1 && face <= kFaces);
    return A[static_cast<size_t>(cube)][static_cast<size_t>(face)];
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

// Appends a cube given as its six face numbers x1..x6 in input order, which
// pair x1 with x6, x2 with x4 and x3 with x5.
// REQUIRES: x holds each of 1..6 once.
void add_cube(CubeTable& ring, const std::array<uint8_t, 6>& x);

}  // namespace ringwalk
