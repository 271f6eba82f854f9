// The cores this process may run on, for work that spreads itself over them.
#pragma once

namespace ringwalk {

// The CPUs in this process's affinity mask (taskset, a container's cpuset),
// or the machine's count where that cannot be read; at least 1.
unsigned usable_cores();

}  // namespace ringwalk
