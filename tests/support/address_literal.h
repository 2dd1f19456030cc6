// Node addresses spelled out in the tests: A(2, 5020, 1) for a node, A(2, 5020, 1, 3) for one
// of its points.
#pragma once

#include <cstdint>

#include "common/address.h"

namespace korvane::test {

inline NetAddress A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return NetAddress{z, n, f, p}; }

}  // namespace korvane::test
