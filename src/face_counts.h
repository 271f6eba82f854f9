// The six start faces' 64-bit counts, side by side: where each face's
// count is one backward pass of the line index's (line_index.h), the six
// are independent and take as long as one on six cores.
#pragma once

#include <array>
#include <cstdint>

#include "cube_table.h"
#include "line_index.h"
#include "pacer.h"

namespace ringwalk {

// For each start face 1..6 (index 0..5), its count as CompletionCounts
// gives it (kSaturated where it reaches 2^64 - 1), counted on as many
// threads as this process has cores while this thread ticks `pacer` with
// the cubes passed and the faces done (on this thread alone where no thread
// can be had). With `give_up_when_saturated`, the first face found
// saturated stops the rest: the faces not finished are then left
// kSaturated too. Returns what the pacer said if that was not kGoOn, with
// `totals` then unspecified. Running out of memory throws std::bad_alloc.
Pace count_faces(const CubeTable& ring, Pacer& pacer, std::array<uint64_t, kFaces>& totals,
                 bool give_up_when_saturated);

}  // namespace ringwalk
