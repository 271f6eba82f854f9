/*
 * Runs the search f() once per start face and sums the counts it returns.
 */
#include "report.h"

#include "ring_search.h"

namespace ringwalk {

uint64_t write_report(const CubeTable& ring, OutputSink& out) {
  uint64_t total = 0;
  for (int32_t start = 1; start <= 6; ++start) {
    // Start 3 gives "A3", with no terminating null, hence the explicit size.
    const char path[] = {'A', static_cast<char>('0' + start)};
    uint64_t count = f(ring, out, start, start, 1, 0, std::string_view(path, sizeof path));
    // After a failed write this face's count is neither written nor added.
    if (out.error() != 0) return total;
    out.write_number(count);
    total += count;
  }
  out.write_number(total);
  return total;
}

}  // namespace ringwalk
