// Words inside file images for the tests: the little-endian 16- and 32-bit values at a byte
// offset of a string, read and written through the common byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_order.h"

namespace korvane::test {

inline uint16_t WordAt(const std::string& s, size_t at) { return GetLe16(s.data() + at); }
inline uint32_t LongAt(const std::string& s, size_t at) { return GetLe32(s.data() + at); }
inline void PutWordAt(std::string* s, size_t at, uint16_t v) { PutLe16(s->data() + at, v); }

}  // namespace korvane::test
