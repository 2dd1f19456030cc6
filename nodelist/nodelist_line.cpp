// Nodelist lines read in blocks at their position in the file, with every kind of line end, and
// the split of a line into keyword and number.
#include "nodelist/nodelist_line.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/platform_read_at.h"
#include "common/strings.h"

namespace korvane {

namespace {

constexpr size_t kLargestBlock = 65536;
constexpr uint64_t kLargestFirstBlock = 1 << 20;  // a section longer than this comes in parts

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

// Position of the first CR or LF among the first `limit` bytes, or limit. Sixteen bytes at a
// time: both comparisons of a block are folded into two words whose first set byte is the answer.
size_t LineEndWithin(const uint8_t* p, size_t limit) {
  using Block = uint8_t __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 16 <= limit; i += 16) {
    Block bytes;
    std::memcpy(&bytes, p + i, sizeof bytes);
    const auto hits = (bytes == '\r') | (bytes == '\n');
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    for (size_t h = 0; h < 2; h++) {
      if (halves[h] == 0) continue;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[h])
                                                                  : std::countl_zero(halves[h]);
      return i + 8 * h + static_cast<size_t>(bit) / 8;
    }
  }
  for (; i < limit; i++) {
    if (IsLineEnd(p[i])) return i;
  }
  return limit;
}

}  // namespace

bool ListCursor::Fill(size_t want) {
  if (InBlock() && (Available() >= want || window_->ends_file)) return true;
  size_t size = next_block_size_;
  if (expected_end_ > position_) {
    // Once: the rest of the expected text and the whole line that starts where it ends.
    const uint64_t rest = expected_end_ - position_ + kMaxNodelistLine + 2;
    size = static_cast<size_t>(std::min<uint64_t>(rest, kLargestFirstBlock));
    expected_end_ = 0;
  } else {
    next_block_size_ = std::min(next_block_size_ * 2, kLargestBlock);
  }
  window_->Forget();
  window_->start = position_;  // nothing available here until the read succeeds
  if (file_ == nullptr || !file_->is_open() || file_->error() != 0) {
    failed_ = true;
    return false;
  }
  std::vector<uint8_t>& block = window_->block;
  if (block.size() < size) block.resize(size);
  size_t got = 0;
  if (!PlatformReadAt(file_->handle(), block.data(), size, static_cast<int64_t>(position_),
                     &got).ok()) {
    failed_ = true;
    return false;
  }
  window_->file = file_;
  window_->start = position_;
  window_->length = got;
  window_->ends_file = got < size;
  return true;
}

void ListCursor::SkipLineEnd() {
  const uint8_t first = *Here();
  position_++;
  if (first != '\r') return;
  if ((Available() > 0 || (Fill(1) && Available() > 0)) && *Here() == '\n') position_++;
}

bool ListCursor::Next(std::string_view* line) {
  while (true) {
    // A line with its line end fits the block unless the file ends first.
    const bool ready = InBlock() && Available() >= kMaxNodelistLine + 2;
    if (at_end_ || (!ready && !Fill(kMaxNodelistLine + 2)) || Available() == 0) {
      at_end_ = true;
      return false;
    }
    line_start_ = position_;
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
  const char* const text = line.data();
  const size_t size = line.size();
  size_t comma = 0;
  while (comma < size && text[comma] != ',') comma++;
  if (comma == size) return parts;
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
  // Plain digits up to the next comma or the end, at most five of them: the common case,
  // without the general conversion.
  size_t at = comma + 1;
  int32_t value = 0;
  while (at < size && at - comma <= 5 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    at++;
  }
  if (at > comma + 1 && (at == size || text[at] == ',')) {
    parts.number_ok = true;
    parts.number = value;
    return parts;
  }
  size_t next = at;
  while (next < size && text[next] != ',') next++;
  parts.number_ok = ParseInt(line.substr(comma + 1, next - comma - 1), &parts.number);
  return parts;
}

}  // namespace korvane
