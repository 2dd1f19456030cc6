// The scan of list text: control bytes end lines (found eight bytes at a time), only Zone,
// Region, Host and Hub lines with a zone are recorded.
#include "nodelist/compiler/list_scanner.h"

#include <cstring>

#include "nodelist/compiler/record_list.h"

namespace korvane {

namespace {

// The first position from `i` on that holds a control byte (below 32), or len. Eight bytes are
// tested at a time: a word holds a byte below 32 exactly when the expression below is non-zero.
size_t ControlByteFrom(const uint8_t* data, size_t i, size_t len) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (i + 8 <= len) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (((word - kOnes * 32) & ~word & kHighs) != 0) break;
    i += 8;
  }
  while (i < len && data[i] >= 32) i++;
  return i;
}

}  // namespace

int32_t LeadingFieldNumber(const uint8_t* text, size_t len) {
  size_t i = 0;
  while (i < len && text[i] == ' ') i++;
  int32_t value = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
    value = value * 10 + (text[i] - '0');
    if (value > 0xFFFF) return -1;
  }
  return value;
}

ListScanner::ListScanner(int kind, uint16_t zone, uint8_t file_number, int64_t file_size,
                         RecordSink sink)
    : kind_(kind), file_size_(file_size), sink_(std::move(sink)) {
  if (kind == kListNetwork || kind == kListRegion) current_.zone = zone;
  current_.file = file_number;
}

size_t ListScanner::ScanChunk(const uint8_t* data, size_t len, int64_t chunk_start) {
  size_t i = 0;
  if (skipping_long_line_) {
    i = ControlByteFrom(data, 0, len);
    if (i == len) return len;
    skipping_long_line_ = false;
  }
  size_t consumed = i;
  while (true) {
    while (i < len && data[i] < 32) i++;
    consumed = i;
    if (i == len) break;
    const size_t end = ControlByteFrom(data, i, len);
    if (end == len) break;  // cut off by the chunk's end
    ScanLine(data + i, end - i, chunk_start + static_cast<int64_t>(i));
    i = end;
  }
  if (consumed == 0 && len > 0 && chunk_start + static_cast<int64_t>(len) < file_size_) {
    // Not one line end in a chunk that does not reach the file's end: the line is too long to
    // be a list line. (An unterminated last line alone in the final chunk is merely unrecorded.)
    counts_.long_lines++;
    skipping_long_line_ = true;
    return len;
  }
  return consumed;
}

void ListScanner::ScanLine(const uint8_t* line, size_t len, int64_t offset) {
  if (line[0] == ',') {
    counts_.nodes++;
    return;
  }
  if (line[0] == ';' || len < 4) return;
  enum class Kind { kZone, kRegion, kHost, kHub };
  Kind line_kind;
  if (std::memcmp(line, "Zone", 4) == 0) {
    line_kind = Kind::kZone;
  } else if (std::memcmp(line, "Regi", 4) == 0) {
    line_kind = Kind::kRegion;
  } else if (std::memcmp(line, "Host", 4) == 0) {
    line_kind = Kind::kHost;
  } else if (std::memcmp(line, "Hub,", 4) == 0) {
    line_kind = Kind::kHub;
  } else {
    return;  // Pvt, Hold, Down and anything else are neither recorded nor counted
  }
  const uint8_t* comma = static_cast<const uint8_t*>(std::memchr(line, ',', len));
  int32_t number = 0;
  if (comma != nullptr) {
    const uint8_t* field = comma + 1;
    const uint8_t* stop = line + len;
    const uint8_t* next = static_cast<const uint8_t*>(std::memchr(field, ',', stop - field));
    number = LeadingFieldNumber(field, (next ? next : stop) - field);
  }
  if (number < 0) {
    counts_.bad_numbers++;
    return;
  }
  const uint16_t value = static_cast<uint16_t>(number);
  int level = kLevelHub;
  switch (line_kind) {
    case Kind::kZone:
      current_.zone = value;
      current_.region = current_.net = current_.node = 0;
      level = kind_ == kListNodelist ? kLevelZone : kind_;
      break;
    case Kind::kRegion:
      current_.region = value;
      current_.net = current_.node = 0;
      level = kLevelRegion;
      break;
    case Kind::kHost:
      current_.net = value;
      current_.region = current_.node = 0;
      level = kLevelHost;
      break;
    case Kind::kHub:
      current_.node = value;
      current_.region = 0;
      level = kLevelHub;
      break;
  }
  if (current_.zone == 0) {
    // A keyword line before the file's first Zone line: a zone-0 record would end every
    // reader's scan of the index, hiding all later nodes.
    counts_.zoneless++;
    return;
  }
  counts_.nodes++;
  if (offset < 0 || offset >= file_size_ || offset > kMaxRecordOffset) {
    offset_error_ = true;
    return;
  }
  NodexRecord record = current_;
  record.offset = static_cast<uint32_t>(offset);
  sink_(record, level);
}

}  // namespace korvane
