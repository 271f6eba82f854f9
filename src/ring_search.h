// The enumerator: lists, in a fixed order, every closed walk around the ring
// that makes enough flips.
#pragma once

#include <cstdint>
#include <string_view>

#include "cube_table.h"
#include "output_sink.h"

namespace ringwalk {

// Completes the partial walk that must close on face `start`, stands on face
// `face` on arrival at cube `cube` (1..n) and has made `flips` flips at the
// cubes before it, and whose path text so far is `path`. At each cube before
// the last the walk keeps its face or flips to the opposite one; at cube n it
// closes by a flip when the face opposite `face` there is `start`, else without
// one when `face` is `start`. Writes to `out` the path text of every
// completion whose flips, the closing flip included, reach ring.m: `path`,
// then the digit of each face flipped to before cube n, then a newline. Walks
// come in the order of their choices read as a binary number, cube `cube`
// first, keep before flip. Returns how many were written.
//
// Only walks that can still count are followed, so the work between two
// lines is O(n) and a whole run costs O(n + the size of what it writes).
// Stops early, returning the count so far, if `out` reports a failed write.
uint64_t f(const CubeTable& ring, OutputSink& out, int32_t start, int32_t face, int32_t cube,
           int32_t flips, std::string_view path);

}  // namespace ringwalk
