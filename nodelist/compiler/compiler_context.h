// Everything one compiler run works with: its settings, its log, the record list being built,
// the node counts and the temporary index files that a failed run must delete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/log.h"
#include "nodelist/compiler/compiler_config.h"
#include "nodelist/compiler/record_list.h"

namespace korvane {

inline constexpr size_t kReadChunkSize = 32000;

struct CompilerContext {
  CompilerSettings settings;
  CompilerLog log;
  RecordList records;
  uint32_t total_nodes = 0;
  std::vector<uint8_t> read_buffer;       // kReadChunkSize bytes during the build
  std::vector<std::string> temp_files;    // written temporary index files, deleted on failure
};

}  // namespace korvane
