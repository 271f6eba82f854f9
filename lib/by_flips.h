// --by-flips: how the closed walks spread over their number of flips. For
// each k from the threshold as it acts (m, or 0 for m < 0) to n, one row:
// k, then for each start face 1..6 its closed walks with exactly k flips
// (the closing flip included), then the sum of the six, separated by single
// tabs, each row ended by "\n". The rows from k = m on sum to --count's
// numbers.
#pragma once

#include <cstdint>

#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"
#include "ring_count.h"

namespace ringwalk {

// The memory write_by_flips() needs for `ring`, in bytes, as it checks it:
// the flip counts' (flip_polynomial.h) and a batch of rows on their way to
// text; 0 where there is no row (m > n).
uint64_t by_flips_bytes(const CubeTable& ring, int32_t digits);

// Writes the rows for `ring` to `out`, each number as in_digits(number,
// `digits`) writes it (decimal.h); no row where m > n. Ticks `pacer` from
// this thread with how far the work has got, and returns what it said if
// that was not kGoOn (the rows written so far are whole). Where the work
// does not fit the memory the process may take, returns kFailed before it
// writes anything, with `too_big` (if given) saying what it needs and what
// there is room for. Running out of memory part of the way throws
// std::bad_alloc, or ends the process inside GMP as its allocation functions
// say.
// REQUIRES: ring.n >= 1.
Pace write_by_flips(const CubeTable& ring, Pacer& pacer, OutputSink& out, int32_t digits,
                    TooBig* too_big = nullptr);

}  // namespace ringwalk
