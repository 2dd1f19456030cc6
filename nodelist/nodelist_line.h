// Reading nodelist text lines at a position of an open list file, and splitting a line into
// its keyword and number, as the index lookups need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/buf_file.h"

namespace korvane {

inline constexpr size_t kMaxNodelistLine = 255;

// A read position in one nodelist file, with a block of the text read ahead.
class ListCursor {
 public:
  ListCursor(BufFile* file, uint64_t position) : file_(file), position_(position) {}

  // The next line that is neither empty nor a comment, valid until the next call. A line ends
  // at CR LF, CR or LF; a line longer than 255 bytes is cut there and the rest of it skipped.
  // False at the end of the file or on a read error.
  bool Next(std::string_view* line);

 private:
  // Makes at least `want` bytes from position_ available (fewer at the end of the file).
  bool Fill(size_t want);
  // Moves past the line end at the position: CR LF, CR or LF.
  void SkipLineEnd();
  size_t Available() const { return block_len_ - (position_ - block_start_); }
  const uint8_t* Here() const { return block_ + (position_ - block_start_); }

  BufFile* file_;
  uint64_t position_;
  bool at_end_ = false;
  uint64_t block_start_ = 0;
  size_t block_len_ = 0;
  uint8_t block_[4096];
  uint8_t cut_[kMaxNodelistLine];  // a cut long line, kept while its rest is skipped
};

// kNone: an empty keyword (an ordinary node); kOther: Pvt, Hold, Down and the rest.
enum class LineKeyword { kNone, kZone, kRegion, kHost, kHub, kOther };

struct NodelistLineParts {
  bool has_comma = false;
  LineKeyword keyword = LineKeyword::kNone;  // the text before the first comma, any case
  bool number_ok = false;                    // the second field converted
  int32_t number = 0;
};
NodelistLineParts SplitNodelistLine(std::string_view line);

}  // namespace korvane
