// Cubes of six single digits written with more whitespace than the common
// layout (plain_cubes.h): spaced out, with CRLF line ends, a number a line.
// Read straight from a block of input, with no token made for a face.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ringwalk {

// One such cube from p, each digit after any whitespace and followed by at
// least one whitespace byte: its pairing, and its line breaks added to
// `newlines`; p moves just past the whitespace byte after the sixth digit.
// False, taking nothing, if the next cube is not so written or is cut off
// by `end`.
bool scan_spaced_cube(const char*& p, const char* end, uint8_t& pairing, uint64_t& newlines);

// Up to `most` such cubes from 64-byte windows classified by vector
// instructions (AVX2 where `avx2`, else SSE2), into out[0], out[1], ...;
// returns the cubes taken, 0 where the next window holds no whole cube.
// Always 0 where the processor is not x86-64.
// REQUIRES: `out` has room for `most`; avx2 only where the processor has it.
size_t scan_spaced_windows(const char*& p, const char* end, uint8_t* out, size_t most,
                           uint64_t& newlines, bool avx2);

}  // namespace ringwalk
