// The compiler's settings as its configuration file gives them, with the list file chosen
// for every list keyword.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dates.h"

namespace korvane {

// One list keyword of the configuration and the file chosen for it.
struct ListEntry {
  std::string name;   // chosen file name with extension, no directory
  uint16_t kind = 0;  // 0 nodelist, 1 network list, 2 region list, 3 zone list
  uint16_t zone = 0;  // zone of a network or region list
  DosDateTime date = 0;
  uint32_t size = 0;
};

struct CompilerSettings {
  std::string base_dir;  // the nodelist directory with its trailing "/", "" for the current one
  bool forced = false;
  bool screen = false;
  bool debug = false;
  bool by_number = false;
  std::string log_file;
  std::vector<ListEntry> lists;
  std::vector<std::string> diff_specs;  // the NODEDIFF masks, no directory
  bool keep_old_lists = false;          // a nodelist that a diff replaced stays beside the new one
  std::string config_path;    // the configuration file that was read
  DosDateTime config_date = 0;
  std::string nodef_path;     // base_dir + "nodef.kvr" once the configuration is read
  std::string nodex_path;
};

}  // namespace korvane
