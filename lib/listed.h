// What a listing engine answers: the result type shared by the engines that
// write path lines and by the chooser above them.
#pragma once

#include <cstdint>

#include "pacer.h"

namespace ringwalk {

// What a listing did: the path lines it wrote, and why it returned (kGoOn:
// it wrote all it was asked for).
struct Listed {
  uint64_t lines = 0;
  Pace pace = Pace::kGoOn;
};

}  // namespace ringwalk
