#include "cores.h"

#ifdef RINGWALK_LINUX
#include <sched.h>
#endif

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace ringwalk {

unsigned usable_cores() {
#ifdef RINGWALK_LINUX
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1u, static_cast<unsigned>(CPU_COUNT(&set)));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threads_for_small_work(unsigned wanted) {
  constexpr uint64_t kThreadsOfRoom = 16;
  rlimit space{}, stack{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return wanted;
  const uint64_t stack_bytes =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur
                                                                              : uint64_t{8} << 20;
  // Besides its stack, the C library gives a thread that allocates an arena
  // of its own, reserving up to 64 MiB of address space.
  constexpr uint64_t kArenaBytes = uint64_t{64} << 20;
  return space.rlim_cur >= kThreadsOfRoom * (stack_bytes + kArenaBytes) ? wanted : 0;
}

}  // namespace ringwalk
