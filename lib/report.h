// The report: for each start face 1..6 the path line of every counting walk
// and then that face's count; last, the total of the six counts. Its lines
// are numbered from 1, and any stretch of them can be written on its own.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"

namespace ringwalk {

// The number lines besides the path lines: one per start face, and the total.
constexpr uint64_t kNumberLines = kFaces + 1;

// Report lines first .. last, counting from 1, both included.
struct LineRange {
  uint64_t first = 1;
  uint64_t last = std::numeric_limits<uint64_t>::max();
};

// Each start face's count of path lines, saturated at kSaturated (see
// line_index.h), as report_lines() finds them.
using FaceTotals = std::array<uint64_t, kFaces>;

// The outcome of writing a report, or a stretch of one.
struct Reported {
  Pace pace = Pace::kGoOn;  // kGoOn: all of the range that exists was written
  // When pace is kFailed without a write error: the ring needs more memory
  // than there is room for (index_room) to index the range's first line:
  // index_bytes.
  bool too_big = false;
  uint64_t index_bytes = 0;
  uint64_t index_room = 0;
};

// Writes the lines of `range` of the report for `ring` to `out`, exactly as
// the full report has them; lines past its end do not exist and are not
// written. Reaching the first line costs time polynomial in n, not the lines
// before it. Tells `pacer` each start face as it begins. Does not flush `out`.
// With `totals` (from report_lines), faces wholly before the range are
// passed over by their counts, and only the face the range starts in is
// indexed.
// REQUIRES: range.first >= 1, range.first <= range.last + 1.
Reported write_report(const CubeTable& ring, OutputSink& out, Pacer& pacer, LineRange range = {},
                      const FaceTotals* totals = nullptr);

// The line at `position` of the report, without its '\n', or nullopt if the
// report ends before it (or `outcome.pace` is not kGoOn, as for
// write_report). Costs what a one-line range costs.
// REQUIRES: position >= 1.
std::optional<std::string> line_at(const CubeTable& ring, Pacer& pacer, uint64_t position,
                                   Reported& outcome, const FaceTotals* totals = nullptr);

// The number of lines in the report, if it is below 2^64; nullopt if not,
// or with `pace` not kGoOn when the pacer stopped the count (see Reported).
// Each face's count comes from a pass that keeps no index; `totals`, if
// given, receives them.
std::optional<uint64_t> report_lines(const CubeTable& ring, Pacer& pacer, Reported& outcome,
                                     FaceTotals* totals = nullptr);

// How many of the lines of `range` are path lines, for a report whose six
// faces have `counts` path lines each (estimates, so not whole numbers):
// the range less the count lines and the total that fall within it.
double path_lines_within(const std::array<double, kFaces>& counts, const LineRange& range);

// The lines of part `part` of `parts` of a report of `lines` lines: the
// parts' sizes differ by at most one, and in order they make up the report.
// REQUIRES: 1 <= part <= parts.
LineRange part_of(uint64_t lines, uint64_t part, uint64_t parts);

}  // namespace ringwalk
