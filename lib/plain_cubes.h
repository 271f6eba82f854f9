// Cubes of six single digits 1..6, read straight from a block of input.
// Nearly every ring is written in the common layout, each digit followed by
// one whitespace byte, and reading it so, several cubes at once where the
// processor allows, is what keeps the reader near the speed of the disk.
// Cubes with more whitespace than that (spaced out, CRLF line ends) are read
// by spaced_cubes.h, a cube at a time, still without a token per face. Anything else (a face
// written "01", a face out of range, the end of the input) is left to the
// token reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ringwalk {

// The bytes of one cube in the common layout.
constexpr size_t kPlainCubeBytes = 2 * 6;

// The instructions a scan may use; every kind gives the same result.
enum class CubeScan : uint8_t {
  kNone,      // no scan: every cube read token by token, as the scans must read it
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

// Reads up to `most` cubes of single digits from the start of `bytes`,
// writing each one's pairing (an index into kOpposite) to out[0], out[1],
// ... Stops, taking nothing of it, at a cube written otherwise (a token of
// more than one character, a face outside 1..6 or one given twice) or cut
// off by the end of `bytes`, so that the caller can hand that cube to the
// token reader. A cube ends just after the whitespace byte after its sixth
// digit. Takes nothing with CubeScan::kNone.
// REQUIRES: `out` has room for `most` pairings; runs_here(scan).
Scanned scan_plain_cubes(std::string_view bytes, uint8_t* out, size_t most, CubeScan scan);

}  // namespace ringwalk
