// The six start faces' work side by side, watched: for the sizes of
// reports, whose faces each take a pass of their own over the ring.
#pragma once

#include <cstdint>
#include <functional>

#include "pacer.h"

namespace ringwalk {

// One start face's work: face(start, ticks, enough) ticks `ticks` as it
// goes, answers what it said, and may set `enough` to stop the faces not
// yet done (an answer found, or one that cannot be).
using FaceWork = std::function<Pace(int32_t start, Pacer& ticks, bool& enough)>;

// Runs face() for start faces 1..6 side by side, on as many threads as
// there are cores (on this one where none can be had), this thread ticking
// `pacer` with how far they have got. The faces not yet done once one sets
// `enough` are left undone. Returns what `pacer` said, or the first face's
// answer that was not kGoOn (kGoOn once one had enough); rethrows a face's
// failure once every thread has ended.
Pace each_face(Pacer& pacer, const FaceWork& face);

}  // namespace ringwalk
