// The messages for work that does not fit the memory the process may take,
// or a report too long to split: each says what it needs and what can be
// had instead. Without "ringwalk: " or a newline.
#pragma once

#include <string>

#include "cube_table.h"
#include "pacer.h"
#include "report.h"
#include "ring_count.h"

namespace ringwalk {

// The line index cannot be had (`outcome.too_big`): how much it needs, and
// what can be had instead. Any range past the first lines needs the same
// index.
std::string index_refusal(const CubeTable& ring, const Reported& outcome);

// --count does not fit: how much it needs, and what the listing needs (found
// by counting start face 1, ticking `pacer`).
std::string count_refusal(const CubeTable& ring, const TooBig& too_big, Pacer& pacer);

// --size of the whole report does not fit: how much it needs.
std::string size_refusal(const CubeTable& ring, const TooBig& too_big);

// --by-flips does not fit: how much it needs, and what there is room for.
std::string by_flips_refusal(const CubeTable& ring, const TooBig& too_big);

// --part of a report of 2^64 lines or more.
std::string part_refusal();

}  // namespace ringwalk
