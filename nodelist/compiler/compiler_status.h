// The exit codes of the compiler. A step reports the end of the run as a Status carrying one
// of them, with the message for the console and the compiler's log; ok() lets the run go on.
#pragma once

#include "common/status.h"

namespace korvane {

// Exit codes of taviskw.
inline constexpr int kTavDone = 0;
inline constexpr int kTavAlreadyCompiled = 1;
inline constexpr int kTavUsage = 5;
inline constexpr int kTavConfigError = 10;
inline constexpr int kTavNodediffFailed = 11;  // a waiting diff did not give the next list
inline constexpr int kTavFileError = 15;
inline constexpr int kTavListTooLarge = 21;     // a list file beyond the 24-bit line offsets
inline constexpr int kTavTooManyLists = 22;     // more list files than one-byte file numbers
inline constexpr int kTavInternalCount = 201;   // more records than lines counted
inline constexpr int kTavInternalOffset = 202;  // a line position outside its file

}  // namespace korvane
