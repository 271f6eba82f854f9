// --continue and --check: what an output file already holds, compared line
// for line with the range of the report asked for. --continue keeps the file's
// whole lines once every one of them is found right and goes on after them;
// --check only says whether the file holds exactly what is asked for.
#pragma once

#include <string>

#include "cube_table.h"
#include "pacer.h"
#include "report.h"

namespace ringwalk {

// Why a file is not continued or checked: the one-line message, and
// whether the file system failed (a read or a cut: status 3) rather than
// the file holding what it should not (status 1).
struct Refusal {
  std::string message;  // "" when there is none
  bool io_failure = false;
};

// Compares every whole line of the file open on `fd` (named `name`) with
// the line of `range` of the report at the same place, streaming, before
// anything is changed. If all are right: cuts off a torn line after them,
// leaves the file's offset at its end and moves `range` past them (to an
// empty range if the file holds it all). Otherwise sets `refusal`, leaving
// the file as it was: the first line that differs, with how many lines
// before it are right, or that the file holds more lines than the range
// (how many the range has, and the bytes they take, when all are right).
// `asked` names the range in messages; `totals` as for write_report. The
// outcome's pace is not kGoOn when the comparison was stopped, or the index
// it needs was too big (see Reported).
Reported continue_after_kept(const CubeTable& ring, Pacer& pacer, int fd, const std::string& name,
                             const std::string& asked, const FaceTotals* totals, LineRange& range,
                             Refusal& refusal);

// Compares the whole of the file open on `fd` with the lines of `range`,
// as continue_after_kept does, and changes nothing. Sets `refusal` unless
// the file holds exactly those lines: the first difference, or how many of
// the range's lines it holds (and a torn line after them). With `totals`
// the range must be a part, which lies wholly within the report.
Reported check_kept(const CubeTable& ring, Pacer& pacer, int fd, const std::string& name,
                    const std::string& asked, const FaceTotals* totals, const LineRange& range,
                    Refusal& refusal);

}  // namespace ringwalk
