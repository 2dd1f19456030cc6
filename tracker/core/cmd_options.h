// The settings of the tracker's command line, filled before the configuration is read.
// Each field belongs to one option; the last option of a kind wins.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

struct CmdOptions {
  std::string ConfigFileName = "KORVANE.CFG";  // /C
  bool EventGiven = false;                     // /E
  std::string ForcedEvent;                     // /E, upper case, at most 31 characters
  bool RepackGiven = false;                    // /R
  std::string RepackMask = "*";                // /R, the mask as text
  bool KillEmpty = false;                      // /K
  bool QueryGiven = false;                     // /#
  std::string QueryText;                       // /#, the address as text
  bool OldIndex = false;                       // /O
  bool ForceRescan = false;                    // /S
  int32_t TaskNumber = -1;                     // /T, -1 when not given
  std::string Arguments;                       // every argument as typed, each after one blank
};

}  // namespace korvane
