// How a step of the compiler reports the end of the run: an exit code and the message that
// goes to the console and the compiler's log (nothing when ok).
#pragma once

#include <string>

namespace korvane {

// Exit codes of taviskw.
inline constexpr int kTavDone = 0;
inline constexpr int kTavAlreadyCompiled = 1;
inline constexpr int kTavUsage = 5;
inline constexpr int kTavConfigError = 10;
inline constexpr int kTavFileError = 15;
inline constexpr int kTavListTooLarge = 21;     // a list file beyond the 24-bit line offsets
inline constexpr int kTavTooManyLists = 22;     // more list files than one-byte file numbers
inline constexpr int kTavInternalCount = 201;   // more records than lines counted
inline constexpr int kTavInternalOffset = 202;  // a line position outside its file

struct CompilerStatus {
  bool done = false;  // the run ends here with code and message
  int code = 0;
  std::string message;
  std::string detail;  // a line under the message, e.g. where in Tavisk.cfg and what is wrong

  static CompilerStatus Ok() { return {}; }
  static CompilerStatus End(int code, std::string message, std::string detail = "") {
    return CompilerStatus{true, code, std::move(message), std::move(detail)};
  }
};

}  // namespace korvane
