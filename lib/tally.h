// Where a run stands, as the pacer hands it to whoever draws a status line.
#pragma once

#include <cstdint>

namespace ringwalk {

// Where a run stands at a tick.
struct Tally {
  uint64_t lines = 0;      // path lines written
  uint64_t bytes = 0;      // bytes written
  uint64_t cubes = 0;      // while counting: cubes passed, summed over the start faces
  int32_t faces_done = 0;  // while counting: start faces counted to the end
};

}  // namespace ringwalk
