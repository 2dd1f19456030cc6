// The tracker's name and version as it writes them: banner, begin line, Via lines and the
// tear lines of its own messages all take them from here.
#pragma once

#include <string_view>

namespace korvane {

inline constexpr std::string_view kProgramName = "Korvane";
inline constexpr std::string_view kVersionNumber = "0.50";
inline constexpr std::string_view kVersionStage = "/beta";
// "Korvane/W32 0.50": the program and platform tag in begin lines, Via and tear lines.
inline constexpr std::string_view kProgramId = "Korvane/W32 0.50";

}  // namespace korvane
