/*
 * Fills the opposite-face table cube by cube, storing each pair both ways.
 */
#include "cube_table.h"

namespace ringwalk {

void add_cube(CubeTable& ring, const std::array<uint8_t, 6>& x) {
  // Row 0 must already exist, or cube 1 would land there.
  std::array<uint8_t, 8>& row = ring.A.emplace_back();
  row[x[0]] = x[5];
  row[x[1]] = x[3];
  row[x[2]] = x[4];
  row[x[3]] = x[1];
  row[x[4]] = x[2];
  row[x[5]] = x[0];
}

}  // namespace ringwalk
