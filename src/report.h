// The report: for each start face 1..6 the path line of every counting walk
// and then that face's count; last, the total of the six counts.
#pragma once

#include <cstdint>

#include "cube_table.h"
#include "output_sink.h"

namespace ringwalk {

// Writes the report for `ring` to `out` and returns the total. Stops early
// once `out` reports a failed write; the caller then learns of it from
// out.finish(). Does not flush `out`.
uint64_t write_report(const CubeTable& ring, OutputSink& out);

}  // namespace ringwalk
