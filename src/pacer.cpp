/*
 * Each tick looks for a stop signal first, then flushes held output, then redraws progress.
 */
#include "pacer.h"

#include "stop_signals.h"

namespace ringwalk {

Pace Pacer::tick(int32_t cube) {
  // Returns before any flush, so out_ may still hold lines.
  if (pending_stop_signal() != 0) return Pace::kStop;
  const auto now = OutputSink::Clock::now();
  if (out_ != nullptr && !out_->flush_if_held(now)) return Pace::kFailed;
  if (progress_ != nullptr) {
    Tally tally;
    if (out_ != nullptr) {
      tally.lines = out_->lines();
      tally.bytes = out_->bytes();
    }
    tally.cube = cube;
    progress_->update(now, tally);
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
