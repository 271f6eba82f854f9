// The cores this process may run on, for work that spreads itself over them.
#pragma once

namespace ringwalk {

// The CPUs in this process's affinity mask (taskset, a container's cpuset),
// or the machine's count where that cannot be read; at least 1.
unsigned usable_cores();

// How many of `wanted` threads are worth starting for work that needs
// little memory of its own: all of them, unless the address space is
// limited (RLIMIT_AS) to less than what some 16 threads reserve (a stack
// each, kept mapped once the thread ends for the next to take, and a malloc
// arena), where they would crowd out the work that comes after; then none.
unsigned threads_for_small_work(unsigned wanted);

}  // namespace ringwalk
