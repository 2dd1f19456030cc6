// Nodelist lines read in blocks at their position in the file, with every kind of line end, and
// the split of a line into keyword and number.
#include "nodelist/nodelist_line.h"

#include <algorithm>
#include <cstring>

#include "common/platform_read_at.h"
#include "common/strings.h"

namespace korvane {

namespace {

constexpr size_t kLargestBlock = 65536;
constexpr uint64_t kLargestFirstBlock = 1 << 20;  // a section longer than this comes in parts

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

// Position of the first CR or LF among the first `limit` bytes, or limit.
size_t LineEndWithin(const uint8_t* p, size_t limit) {
  const void* lf = std::memchr(p, '\n', limit);
  const size_t lf_at = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) : limit;
  const void* cr = std::memchr(p, '\r', lf_at);
  return cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - p) : lf_at;
}

}  // namespace

bool ListCursor::Fill(size_t want) {
  if (position_ >= block_start_ && position_ - block_start_ <= block_len_ &&
      (Available() >= want || block_ends_file_)) {
    return true;
  }
  size_t size = next_block_size_;
  if (expected_end_ > position_) {
    // Once: the rest of the expected text and the whole line that starts where it ends.
    const uint64_t rest = expected_end_ - position_ + kMaxNodelistLine + 2;
    size = static_cast<size_t>(std::clamp<uint64_t>(rest, size, kLargestFirstBlock));
    expected_end_ = 0;
  } else {
    next_block_size_ = std::min(next_block_size_ * 2, kLargestBlock);
  }
  block_start_ = position_;
  block_len_ = 0;
  block_ends_file_ = false;
  if (file_ == nullptr || !file_->is_open() || file_->error() != 0) return false;
  if (block_->size() < size) block_->resize(size);
  size_t got = 0;
  if (PlatformReadAt(file_->handle(), block_->data(), size, static_cast<int64_t>(position_),
                     &got) != kErrNone) {
    return false;
  }
  block_len_ = got;
  block_ends_file_ = got < size;
  return true;
}

void ListCursor::SkipLineEnd() {
  const uint8_t first = *Here();
  position_++;
  if (first == '\r' && Fill(1) && Available() > 0 && *Here() == '\n') position_++;
}

bool ListCursor::Next(std::string_view* line) {
  while (true) {
    // A line with its line end fits the block unless the file ends first.
    if (at_end_ || !Fill(kMaxNodelistLine + 2) || Available() == 0) {
      at_end_ = true;
      return false;
    }
    const uint8_t* start = Here();
    const size_t limit = Available() < kMaxNodelistLine ? Available() : kMaxNodelistLine;
    size_t end = LineEndWithin(start, limit);
    if (end < Available() && IsLineEnd(start[end])) {
      *line = std::string_view(reinterpret_cast<const char*>(start), end);
      position_ += end;
      SkipLineEnd();
    } else {
      // No line end within 255 bytes: the line is cut there, its rest is no line of its own.
      std::memcpy(cut_, start, end);
      *line = std::string_view(reinterpret_cast<const char*>(cut_), end);
      position_ += end;
      while (Fill(1) && Available() > 0) {
        const uint8_t* p = Here();
        const size_t n = LineEndWithin(p, Available());
        const bool found = n < Available();
        position_ += n;
        if (found) {
          SkipLineEnd();
          break;
        }
      }
    }
    if (!line->empty() && (*line)[0] != ';') return true;
  }
}

NodelistLineParts SplitNodelistLine(std::string_view line) {
  NodelistLineParts parts;
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return parts;
  parts.has_comma = true;
  const std::string_view keyword = line.substr(0, comma);
  parts.keyword = LineKeyword::kOther;
  if (keyword.empty()) {
    parts.keyword = LineKeyword::kNone;
  } else if (SameTextNoCase(keyword, "ZONE")) {
    parts.keyword = LineKeyword::kZone;
  } else if (SameTextNoCase(keyword, "REGION")) {
    parts.keyword = LineKeyword::kRegion;
  } else if (SameTextNoCase(keyword, "HOST")) {
    parts.keyword = LineKeyword::kHost;
  } else if (SameTextNoCase(keyword, "HUB")) {
    parts.keyword = LineKeyword::kHub;
  }
  const size_t next = line.find(',', comma + 1);
  const std::string_view field =
      line.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos
                                                            : next - comma - 1);
  // Plain digits, the common case, without the general conversion.
  if (!field.empty() && field.size() <= 5) {
    int32_t value = 0;
    bool digits = true;
    for (char c : field) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) {
      parts.number_ok = true;
      parts.number = value;
      return parts;
    }
  }
  parts.number_ok = ParseInt(field, &parts.number);
  return parts;
}

}  // namespace korvane
