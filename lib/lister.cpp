/*
 * Settles the engine once, at construction; from then on a null runs_ sends each list() call to
 * list_lines().
 */
#include "lister.h"

#include "flip_runs.h"
#include "ring_search.h"

namespace ringwalk {

Lister::Lister(const CubeTable& ring) : ring_(ring) {
  if (suits_runs(ring)) runs_ = std::make_unique<RunLister>(ring);
}

// Defined here because unique_ptr can delete RunLister only where its type is complete.
Lister::~Lister() = default;

Listed Lister::list(const CompletionCounts* counts, OutputSink& out, Pacer& pacer, int32_t start,
                    uint64_t skip, uint64_t limit) {
  if (runs_ != nullptr) {
    Listed listed;
    // Any pace but kGoOn returns at once, with zero lines and the engine not called.
    if ((listed.pace = pacer.tick()) != Pace::kGoOn) return listed;
    return runs_->list(counts, out, pacer, start, skip, limit);
  }
  return list_lines(ring_, counts, out, pacer, start, skip, limit);
}

}  // namespace ringwalk
