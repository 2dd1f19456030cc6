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

// A block of one nodelist file's text, left by the cursor that read it for the next one: a cursor
// that starts within it reads only what lies beyond. One cursor at a time uses a window.
struct ListWindow {
  std::vector<uint8_t> block;     // storage, reused; it only grows
  uint64_t start = 0;             // where the text in the block begins in the file
  size_t length = 0;              // bytes of text in the block
  bool ends_file = false;         // the read stopped at the end of the file
  const BufFile* file = nullptr;  // the file the text is from; null when it holds none

  // Makes the window hold no text, so that the next cursor reads its own (the storage stays).
  void Forget() {
    file = nullptr;
    start = 0;
    length = 0;
    ends_file = false;
  }
};

// A read position in one nodelist file, with a block of the text read ahead. The file is one
// opened for reading: the cursor reads it at positions of its own, one call per block, so a jump
// to another part of the list costs only the bytes wanted, not a refill of the file's window.
class ListCursor {
 public:
  // `expected_end`, when beyond `position`, is where the caller expects its scan to end (the next
  // line the index points at): the first block reaches past it by one longest line, so that a
  // whole net's section comes in one read. Reading goes on past it when the text says so.
  // `window`, when given, holds the block: text of the same file it already holds at `position`
  // is not read again, and what the cursor reads stays there for the next cursor.
  ListCursor(BufFile* file, uint64_t position, uint64_t expected_end = 0,
             ListWindow* window = nullptr)
      : file_(file),
        position_(position),
        expected_end_(expected_end),
        window_(window != nullptr ? window : &own_window_) {
    if (window_->file != file_) window_->Forget();
  }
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
  // True when the position lies within the block (or just past its end).
  bool InBlock() const {
    return position_ >= window_->start && position_ - window_->start <= window_->length;
  }
  size_t Available() const { return window_->length - (position_ - window_->start); }
  const uint8_t* Here() const { return window_->block.data() + (position_ - window_->start); }

  BufFile* file_;
  uint64_t position_;
  uint64_t expected_end_;
  bool at_end_ = false;
  bool failed_ = false;
  uint64_t line_start_ = 0;
  size_t next_block_size_ = 4096;  // blocks past the expected end grow up to 64 KB
  ListWindow own_window_;
  ListWindow* window_;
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
