// Reading nodelist text lines at a position of an open list file, and splitting a line into
// its keyword and number, as the index lookups need them.
#pragma once

#include <cstdint>
#include <string>

#include "common/buf_file.h"

namespace korvane {

inline constexpr size_t kMaxNodelistLine = 255;

// A read position in one nodelist file.
struct ListCursor {
  BufFile* file = nullptr;
  uint64_t position = 0;
  bool at_end = false;  // nothing more could be read
};

// Reads the next line that is neither empty nor a comment. A line ends at CR LF, CR or LF; a
// line longer than 255 bytes is cut there and the rest of it skipped. False at the end of the
// file or on a read error.
bool ReadNodelistLine(ListCursor& cursor, std::string* line);

struct NodelistLineParts {
  bool has_comma = false;
  std::string keyword;     // text before the first comma, upper-cased
  bool number_ok = false;  // the second field converted
  int32_t number = 0;
};
NodelistLineParts SplitNodelistLine(const std::string& line);

}  // namespace korvane
