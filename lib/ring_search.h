// The enumerator: lists, in a fixed order, every closed walk around the ring
// that makes enough flips, from its first line or from any line of it.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "cube_table.h"
#include "line_index.h"
#include "listed.h"
#include "output_sink.h"
#include "pacer.h"

namespace ringwalk {

// f, the enumerator. Completes the partial walk that must close on face
// `start`, stands on face `face` on arrival at cube `cube` (1..n), has made
// `flips` flips at the cubes before it, and has the path text `path` so far.
// At each cube before the last the walk keeps its face or flips to the
// opposite one, and at cube n it closes as CubeTable::closing says. Writes
// to `out` the path text of every completion whose flips, the closing flip
// included, reach the threshold: `path`, then the digit of each face flipped
// to before cube n, then a newline. Walks come in the order of their choices
// read as a binary number, cube `cube` first, keep before flip.
//
// Only walks that can still count are followed, so the work between two
// lines is O(n) and a whole run costs O(n + the size of what it writes).
// Ticks `pacer` now and then and returns early on anything but kGoOn.
// REQUIRES: 1 <= start, face <= 6; 1 <= cube <= ring.n; 0 <= flips < cube.
Listed f(const CubeTable& ring, OutputSink& out, Pacer& pacer, int32_t start, int32_t face,
         int32_t cube, int32_t flips, std::string_view path);

// The path lines of start face `start` from line `skip` (counting from 0)
// on, at most `limit` of them, in the order f writes them, found cube by
// cube. `counts` must be built for `start` when `skip` > 0; it lets the
// search go straight to the first line asked for.
// REQUIRES: 1 <= start <= 6; skip == 0 or counts built for start.
Listed list_lines(const CubeTable& ring, const CompletionCounts* counts, OutputSink& out,
                  Pacer& pacer, int32_t start, uint64_t skip,
                  uint64_t limit = std::numeric_limits<uint64_t>::max());

}  // namespace ringwalk
