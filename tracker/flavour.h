// The flavour of outbound mail: how urgently and by which files a hop gets its mail.
// The numeric values are stored in records and index the extension table.
#pragma once

#include <cstdint>

namespace korvane {

enum class Flavour : uint8_t { Normal = 0, Direct = 1, Crash = 2, Hold = 3, Immediate = 4 };

inline constexpr int kFlavourCount = 5;

}  // namespace korvane
