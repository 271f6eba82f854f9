// The room left on the file system that holds an open file, for a warning
// before a long listing fills it.
#pragma once

#include <cstdint>
#include <optional>

namespace ringwalk {

// The bytes an unprivileged writer may still add on the file system of
// `fd`, when `fd` is a regular file; nullopt for anything else (a pipe, a
// terminal, /dev/null) or where the file system does not say.
std::optional<uint64_t> room_on_disk(int fd);

// The bytes `fd` holds now, if it is a regular file; 0 otherwise.
uint64_t bytes_held(int fd);

}  // namespace ringwalk
