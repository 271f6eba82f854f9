/*
 * Counts the CPUs available for work, preferring the affinity mask to the machine's total.
 */
#include "cores.h"

#ifdef RINGWALK_LINUX
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace ringwalk {

unsigned usable_cores() {
#ifdef RINGWALK_LINUX
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1u, static_cast<unsigned>(CPU_COUNT(&set)));
  }
#endif
  // hardware_concurrency() may return 0 for unknown; max makes that 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace ringwalk
