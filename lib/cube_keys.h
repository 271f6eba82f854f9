// The tables a scan turns a cube's six digits into its pairing by: a
// cube's key is its digits less one read as a number in base 6.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cube_table.h"

namespace ringwalk {

// What the lookups give for six digits in which some face appears twice.
inline constexpr uint8_t kNotAPairing = 0xff;

// A table indexed by the first `kDigits` faces of a cube, their digits less
// one read as a number in base 6: entry(x) for each order x of the six faces,
// kNotAPairing where some face appears twice. Only the 720 orders are
// visited, so that compilers' limits on work done at compile time are not
// reached.
template <size_t kDigits, typename Entry>
constexpr auto table_of_orders(Entry entry) {
  constexpr size_t kKeys = [] {
    size_t keys = 1;
    for (size_t i = 0; i < kDigits; ++i) keys *= 6;
    return keys;
  }();
  std::array<uint8_t, kKeys> table{};
  table.fill(kNotAPairing);
  std::array<uint8_t, 6> x = {1, 2, 3, 4, 5, 6};
  do {
    size_t key = 0;
    for (size_t i = 0; i < kDigits; ++i) key = key * 6 + (x[i] - 1u);
    table[key] = entry(x);
  } while (std::next_permutation(x.begin(), x.end()));
  return table;
}

// kPairingByDigits[key]: the pairing of the six faces whose digits make
// `key`.
inline constexpr auto kPairingByDigits = table_of_orders<6>(pairing_of);
static_assert(kPairingByDigits[0] == kNotAPairing);
static_assert(kPairingByDigits[((((0 * 6 + 1) * 6 + 2) * 6 + 3) * 6 + 4) * 6 + 5] ==
              pairing_of({1, 2, 3, 4, 5, 6}));

// kFaceByFive[key]: for the first five faces whose digits make `key`, the
// pairing of the cube (low four bits) and the sixth face it must have, less
// one (high four bits); kNotAPairing's high bits match no face. A sixth of
// the size of kPairingByDigits, so it stays in the nearest cache where cubes
// are read one by one.
static_assert(kPairings <= 16 && (kNotAPairing >> 4) > 5, "pairing and face share a byte");
inline constexpr auto kFaceByFive = table_of_orders<5>([](const std::array<uint8_t, 6>& x) {
  return static_cast<uint8_t>(pairing_of(x) | (x[5] - 1u) << 4);
});

// The pairing of the cube whose digits less one are `d`, or kNotAPairing.
// The key is a sum of pairs, not digit after digit, so that the digits'
// loads need not wait on one another's sums.
inline uint8_t pairing_of_digits(const std::array<size_t, 6>& d) {
  const uint8_t entry = kFaceByFive[((d[0] * 6 + d[1]) * 36 + d[2] * 6 + d[3]) * 6 + d[4]];
  return (entry >> 4) == d[5] ? entry & 0x0f : kNotAPairing;
}

}  // namespace ringwalk
