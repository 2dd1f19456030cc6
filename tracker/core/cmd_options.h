// The settings of the tracker's command line, filled before the configuration is read.
// Each field belongs to one option; the last option of a kind wins.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

struct CmdOptions {
  std::string config_file_name = "KORVANE.CFG";  // /C
  bool event_given = false;                      // /E
  std::string forced_event;                      // /E, upper case, at most 31 characters
  bool repack_given = false;                     // /R
  std::string repack_mask = "*";                 // /R, the mask as text
  bool kill_empty = false;                       // /K
  bool query_given = false;                      // /#
  std::string query_text;                        // /#, the address as text
  bool old_index = false;                        // /O
  bool force_rescan = false;                     // /S
  int32_t task_number = -1;                      // /T, -1 when not given
  std::string arguments;                         // every argument as typed, each after one blank
};

}  // namespace korvane
