// The exit codes of the tracker, one table: a run ends with the highest code it met, and
// korvane(1) documents each of them.
#pragma once

#include <string_view>

#include "common/platform_signals.h"

namespace korvane {

inline constexpr int kExitDone = 0;            // done, or the usage text or version was shown
inline constexpr int kExitInternalFault = 1;   // out of memory and other faults
inline constexpr int kExitDestinationBusy = 2;  // done, but a destination was busy
inline constexpr int kExitOtherTaskRunning = 4;
inline constexpr int kExitIndexUnusable = 8;   // out of date, incorrect, unusable, or not closed
// An error in what the user wrote (configuration, route file, /# address), or the dynamic
// message base failed.
inline constexpr int kExitBadSettingsFile = 16;
// Mail could not be written (a write error while packing, a busy flag that could not be made,
// an area that could not be scanned to its end); it stays unsent.
inline constexpr int kExitMailUnwritten = 32;

// Every code with the name korvane(1) gives it; a termination signal N ends with 128+N.
struct ExitCodeEntry {
  int code;
  std::string_view manual_name;
};
inline constexpr ExitCodeEntry kExitCodes[] = {
    {kExitDone, "0"},
    {kExitInternalFault, "1"},
    {kExitDestinationBusy, "2"},
    {kExitOtherTaskRunning, "4"},
    {kExitIndexUnusable, "8"},
    {kExitBadSettingsFile, "16"},
    {kExitMailUnwritten, "32"},
    {kSignalExitBase, "128+N"},
};

}  // namespace korvane
