// Reading nodelist text lines at a position of an open list file, and splitting a line into
// its keyword and number, as the index lookups need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/buf_file.h"

namespace korvane {

inline constexpr size_t kMaxNodelistLine = 255;

// A read position in one nodelist file, with a block of the text read ahead. The file is one
// opened for reading: the cursor reads it at positions of its own, one call per block, so a jump
// to another part of the list costs only the bytes wanted, not a refill of the file's window.
class ListCursor {
 public:
  // `expected_end`, when beyond `position`, is where the caller expects its scan to end (the next
  // line the index points at): the first block reaches past it by one longest line, so that a
  // whole net's section comes in one read. Reading goes on past it when the text says so.
  // `scratch`, when given, is the block's storage, reused from cursor to cursor (one at a time).
  ListCursor(BufFile* file, uint64_t position, uint64_t expected_end = 0,
             std::vector<uint8_t>* scratch = nullptr)
      : file_(file),
        position_(position),
        expected_end_(expected_end),
        block_(scratch != nullptr ? scratch : &own_block_) {}
  ListCursor(const ListCursor&) = delete;
  ListCursor& operator=(const ListCursor&) = delete;

  // The next line that is neither empty nor a comment, valid until the next call. A line ends
  // at CR LF, CR or LF; a line longer than 255 bytes is cut there and the rest of it skipped.
  // False at the end of the file or on a read error.
  bool Next(std::string_view* line);
  // Where the line last returned by Next begins in the file.
  uint64_t LineStart() const { return line_start_; }
  // True when Next stopped on a read error rather than at the end of the file.
  bool failed() const { return failed_; }

 private:
  // Makes at least `want` bytes from position_ available (fewer at the end of the file).
  bool Fill(size_t want);
  // Moves past the line end at the position: CR LF, CR or LF.
  void SkipLineEnd();
  size_t Available() const { return block_len_ - (position_ - block_start_); }
  const uint8_t* Here() const { return block_->data() + (position_ - block_start_); }

  BufFile* file_;
  uint64_t position_;
  uint64_t expected_end_;
  bool at_end_ = false;
  bool failed_ = false;
  uint64_t line_start_ = 0;
  uint64_t block_start_ = 0;
  size_t block_len_ = 0;
  bool block_ends_file_ = false;   // the last read stopped at the end of the file
  size_t next_block_size_ = 4096;  // blocks past the expected end grow up to 64 KB
  std::vector<uint8_t> own_block_;
  std::vector<uint8_t>* block_;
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
