// What Linux offers beyond POSIX, each call with the portable fallback that
// stands in for it elsewhere (and in a build with RINGWALK_PORTABLE, which
// tests the fallbacks).
#pragma once

#include <cstddef>

namespace ringwalk {

// Asks a pipe on `fd` to hold `bytes`, so that its writer may run ahead of
// its reader by that much. Does nothing, harmlessly, on anything but a pipe,
// past the system's limit, or where pipes cannot be resized.
void ask_pipe_to_hold(int fd, size_t bytes);

// Asks that the whole pages inside [data, data + bytes), not yet touched, be
// backed by huge pages where the system allows it, so that a large table
// filled once costs a few page faults rather than one every 4 KiB. Does
// nothing where the system has no such advice or declines it.
void advise_huge_pages(void* data, size_t bytes);

// Makes the data written to `fd` durable: fdatasync where there is one,
// else fsync. Returns 0, or -1 with errno set.
int sync_data(int fd);

}  // namespace ringwalk
