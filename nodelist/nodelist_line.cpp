// Nodelist lines read through a buffered file, with every kind of line end.
#include "nodelist/nodelist_line.h"

#include "common/strings.h"

namespace korvane {

namespace {

bool ReadAt(ListCursor& cursor, uint8_t* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (!cursor.file->Seek(cursor.position)) return false;
  return cursor.file->Read(buffer, count, got);
}

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

// Moves the cursor past the line end at `position` (CR LF, CR or LF).
void SkipLineEnd(ListCursor& cursor, uint8_t first, const uint8_t* next, bool has_next) {
  cursor.position++;
  if (first != '\r') return;
  uint8_t c = 0;
  uint32_t got = 0;
  if (has_next) {
    c = *next;
  } else if (ReadAt(cursor, &c, 1, &got) && got == 1) {
    has_next = true;
  }
  if (has_next && c == '\n') cursor.position++;
}

}  // namespace

bool ReadNodelistLine(ListCursor& cursor, std::string* line) {
  uint8_t buffer[kMaxNodelistLine];
  while (true) {
    uint32_t got = 0;
    if (cursor.at_end || !ReadAt(cursor, buffer, sizeof buffer, &got) || got == 0) {
      cursor.at_end = true;
      return false;
    }
    uint32_t end = 0;
    while (end < got && !IsLineEnd(buffer[end])) end++;
    line->assign(reinterpret_cast<const char*>(buffer), end);
    cursor.position += end;
    if (end < got) {
      SkipLineEnd(cursor, buffer[end], buffer + end + 1, end + 1 < got);
    } else {
      // No line end within 255 bytes: the line is cut, its rest is no line of its own.
      while (true) {
        if (!ReadAt(cursor, buffer, sizeof buffer, &got) || got == 0) break;
        uint32_t k = 0;
        while (k < got && !IsLineEnd(buffer[k])) k++;
        cursor.position += k;
        if (k < got) {
          SkipLineEnd(cursor, buffer[k], buffer + k + 1, k + 1 < got);
          break;
        }
      }
    }
    if (!line->empty() && (*line)[0] != ';') return true;
  }
}

NodelistLineParts SplitNodelistLine(const std::string& line) {
  NodelistLineParts parts;
  const size_t comma = line.find(',');
  if (comma == std::string::npos) return parts;
  parts.has_comma = true;
  parts.keyword = UpperCaseStr(std::string_view(line).substr(0, comma));
  const size_t next = line.find(',', comma + 1);
  const std::string_view field =
      std::string_view(line).substr(comma + 1, next == std::string::npos ? std::string::npos
                                                                          : next - comma - 1);
  parts.number_ok = ParseInt(field, &parts.number);
  return parts;
}

}  // namespace korvane
