// Bytes read as a 64-bit word, for code that tests eight bytes at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ringwalk {

// The word of the `size` bytes at p (at most 8), the first byte lowest and
// any bytes past `size` zero, whatever the machine's byte order.
// REQUIRES: size <= 8.
inline uint64_t load_le(const void* p, size_t size = 8) {
  uint64_t word = 0;
  std::memcpy(&word, p, size);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace ringwalk
