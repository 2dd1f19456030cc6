// The files a run keeps in the home directory (event record, busy-flag template, packing journal,
// repack notes) carry the task number as their extension, so that tasks sharing it keep apart.
#pragma once
#include <cstdint>
#include <string>

#include "common/strings.h"

namespace korvane {

// The last three of four upper-case hex digits of the task number: 1 gives "001", 10 "00A".
inline std::string TaskExt(int32_t task_number) {
  return HexWord(static_cast<uint16_t>(task_number)).substr(1);
}

}  // namespace korvane
