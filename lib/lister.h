// The chooser between the two listing engines: by runs of flips when the
// ring suits them (flip_runs.h), else cube by cube (ring_search.h).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "cube_table.h"
#include "line_index.h"
#include "listed.h"
#include "output_sink.h"
#include "pacer.h"

namespace ringwalk {

class RunLister;

// Lists path lines as list_lines() does, start face after start face of one
// ring, with the engine that suits the ring. What it makes for one face it
// keeps for the next.
class Lister {
 public:
  // REQUIRES: `ring` outlives the lister.
  explicit Lister(const CubeTable& ring);
  ~Lister();

  // As list_lines(ring, counts, out, pacer, start, skip, limit).
  Listed list(const CompletionCounts* counts, OutputSink& out, Pacer& pacer, int32_t start,
              uint64_t skip, uint64_t limit = std::numeric_limits<uint64_t>::max());

 private:
  const CubeTable& ring_;
  std::unique_ptr<RunLister> runs_;  // when the ring suits runs
};

}  // namespace ringwalk
