// How much more memory this process may take, so that work that knows its
// size beforehand can fit itself to the machine or say at once that it
// cannot, rather than fail part of the way.
#pragma once

#include <cstdint>
#include <string>

namespace ringwalk {

// The least of: the address-space limit (RLIMIT_AS) less what the process
// has mapped; its control group's memory limit less what the group uses
// (cgroup v2 or v1); and the memory the system has available, or half its
// memory where more than that is in use. UINT64_MAX where none of them can
// be read.
uint64_t memory_room();

// `bytes` as a person reads it: "26 GiB", "3.2 GiB", "840 MiB", "12 KiB".
std::string human_size(uint64_t bytes);

}  // namespace ringwalk
