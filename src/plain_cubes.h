// Cubes in the common layout, read straight from a block of input: six
// single digits 1..6, each followed by one whitespace byte, after any
// whitespace. Nearly every ring is written so, and reading it this way,
// several cubes at once where the processor allows, is what keeps the reader
// near the speed of the disk. Anything else is left to the token reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ringwalk {

// The bytes of one cube in the common layout.
constexpr size_t kPlainCubeBytes = 2 * 6;

// The instructions a scan may use; every kind gives the same result.
enum class CubeScan : uint8_t {
  kPortable,  // plain C++, a cube at a time
  kSse2,      // four cubes at a time (every x86-64 processor has SSE2)
  kAvx2,      // eight cubes at a time (with POPCNT, which every AVX2 processor has)
};

// The fastest kind this processor runs.
CubeScan best_cube_scan();

// Whether this processor runs `scan`.
bool runs_here(CubeScan scan);

// What scan_plain_cubes() took.
struct Scanned {
  size_t bytes = 0;       // ends just after the last cube's sixth separator
  size_t cubes = 0;       // pairings written
  uint64_t newlines = 0;  // '\n' bytes among those taken
};

// Reads up to `most` cubes in the common layout from the start of `bytes`,
// writing each one's pairing (an index into kOpposite) to out[0], out[1],
// ... Stops, taking nothing of it, at a cube written otherwise (another
// layout, a face outside 1..6 or one given twice) or cut off by the end of
// `bytes`, so that the caller can hand that cube to the token reader.
// REQUIRES: `out` has room for `most` pairings; runs_here(scan).
Scanned scan_plain_cubes(std::string_view bytes, uint8_t* out, size_t most, CubeScan scan);

}  // namespace ringwalk
