// The line reader both base kinds share: lines end at CR, long lines wrap after their last
// blank or are cut hard, and the flag LineContinues tells a cut line from an ended one.
#include "msgbase/line_reader.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// The reader over any source: `next(&c)` gives a byte, `position()` and `set_position(p)` tell
// and move the source's place.
template <class Next, class Position, class SetPosition>
void ReadLineWith(Next&& next, Position&& position, SetPosition&& set_position, int max,
                  bool* line_continues, std::string* out) {
  if (max > 254) max = 254;
  if (max < 0) max = 0;
  *line_continues = true;
  out->clear();
  bool wrap_seen = false;
  size_t wrap_length = 0;
  int64_t wrap_position = 0;
  // The test for a full line comes before the next byte is read, so a line never reads a byte
  // that it cannot store: a hard cut needs no byte put back.
  while (static_cast<int>(out->size()) < max) {
    uint8_t c = 0;
    if (!next(&c)) break;
    if (c == 0 || c == 10) continue;
    if (c == 13) {
      *line_continues = false;
      break;
    }
    if (c == ' ') {
      out->push_back(' ');
      wrap_seen = true;
      wrap_length = out->size();
      wrap_position = position();
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
  if (*line_continues && static_cast<int>(out->size()) >= max && max > 0 && wrap_seen) {
    out->resize(wrap_length);
    set_position(wrap_position);
  }
}

}  // namespace

void ReadLineFrom(LineSource& source, int max, bool* line_continues, std::string* out) {
  ReadLineWith(source.next, source.position, source.set_position, max, line_continues, out);
}

void ReadLineFromBytes(const uint8_t* data, int64_t end, int64_t* pos, int64_t budget, int max,
                       bool* line_continues, std::string* out) {
  // The reader above, byte for byte, over memory: the line is gathered on the stack and stored
  // once.
  if (max > 254) max = 254;
  if (max < 0) max = 0;
  *line_continues = true;
  const int64_t stop = std::min(end, *pos + budget);
  int64_t p = *pos;
  // The usual line, with no NUL or LF before its end: found with block searches, not byte by byte.
  if (max > 0 && p < stop) {
    const uint8_t* s = data + p;
    const size_t window = static_cast<size_t>(std::min<int64_t>(stop - p, max));
    const void* cr = std::memchr(s, 13, window);
    const size_t run = cr != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - s)
                                     : window;
    if (std::memchr(s, 0, run) == nullptr && std::memchr(s, 10, run) == nullptr) {
      size_t length = run;
      int64_t after = p + static_cast<int64_t>(run);
      if (cr != nullptr) {
        *line_continues = false;
        ++after;  // past the CR
      } else if (run == static_cast<size_t>(max)) {
        // A full line: cut after its last blank when it has one.
        size_t blank = run;
        while (blank > 0 && s[blank - 1] != ' ') --blank;
        if (blank > 0) {
          length = blank;
          after = p + static_cast<int64_t>(blank);
        }
      }
      *pos = after;
      out->assign(reinterpret_cast<const char*>(s), length);
      return;
    }
  }
  char line[254];
  int length = 0;
  bool wrap_seen = false;
  int wrap_length = 0;
  int64_t wrap_position = 0;
  while (length < max && p < stop) {
    const uint8_t c = data[p++];
    if (c == 0 || c == 10) continue;
    if (c == 13) {
      *line_continues = false;
      break;
    }
    if (c == ' ') {
      line[length++] = ' ';
      wrap_seen = true;
      wrap_length = length;
      wrap_position = p;
      continue;
    }
    line[length++] = static_cast<char>(c);
  }
  if (*line_continues && length >= max && max > 0 && wrap_seen) {
    length = wrap_length;
    p = wrap_position;
  }
  *pos = p;
  out->assign(line, static_cast<size_t>(length));
}

}  // namespace korvane
