#include "cube_table.h"

namespace ringwalk {
namespace {

// Every row of kOpposite pairs each face with another one both ways, and
// kPairingOf finds every row again: no pairing is listed twice.
constexpr bool pairings_are_distinct() {
  for (size_t p = 0; p < kPairings; ++p) {
    const auto& row = kOpposite[p];
    for (size_t face = 1; face <= kFaces; ++face) {
      const uint8_t y = row[face];
      if (y < 1 || y > kFaces || y == face || row[y] != face) return false;
    }
    if (kPairingOf[row[1]][row[least_past_one(row)]] != p) return false;
  }
  return true;
}
static_assert(pairings_are_distinct());

}  // namespace
}  // namespace ringwalk
