// Reads a ring from text: n, then m, then n cubes of six face numbers.
#pragma once

#include <string>
#include <string_view>

#include "cube_table.h"
#include "plain_cubes.h"
#include "token_reader.h"

namespace ringwalk {

// Reads n, then m, then n cubes of six face numbers from `in` into `ring`.
// Each of 1..6 must appear once in a cube. Tokens after the n-th cube are not
// read. Returns "" on success, or one line saying what is wrong and where,
// without a trailing newline; `ring` is then unspecified. `source` names the
// file for messages, which then start "SOURCE:LINE: " as a compiler's do; an
// empty `source` is standard input, and messages start "line LINE: ".
// The table grows as cubes arrive, so a large n with little input costs little.
// Cubes of single digits are read straight from the buffer with the
// instructions `scan` names; every kind reads the same ring, and gives the
// same messages, as CubeScan::kNone, which reads token by token.
// REQUIRES: runs_here(scan).
std::string read_ring(TokenReader& in, CubeTable& ring, std::string_view source = "",
                      CubeScan scan = best_cube_scan());

// read_ring over text held in memory, named as standard input.
std::string parse_ring(std::string_view text, CubeTable& ring);

}  // namespace ringwalk
