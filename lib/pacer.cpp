/*
 * Runs one tick in a fixed order: a stop request is answered before the sink is flushed, and a
 * failed flush returns before the watch hears of any progress.
 */
#include "pacer.h"

namespace ringwalk {

Pace Pacer::tick(const Tally& counting) {
  if (watch_ != nullptr && watch_->stop_requested()) return Pace::kStop;
  // Stored before the stop check, so the last tick's count is still published.
  if (cubes_seen_ != nullptr) cubes_seen_->store(counting.cubes, std::memory_order_relaxed);
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return Pace::kStop;
  const auto now = OutputSink::Clock::now();
  if (out_ != nullptr && !out_->flush_if_held(now)) return Pace::kFailed;
  if (watch_ != nullptr) {
    Tally tally = counting;
    tally.cubes =
        cubes_before_ + static_cast<uint64_t>(static_cast<double>(counting.cubes) * share_);
    if (staged_) tally.faces_done = 0;
    if (out_ != nullptr) {
      tally.lines = out_->lines();
      tally.bytes = out_->bytes();
    }
    watch_->update(now, tally);
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
