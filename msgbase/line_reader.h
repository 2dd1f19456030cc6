// The line reader both base kinds share: lines end at CR, long lines wrap after their last
// blank or are cut hard, and the flag LineContinues tells a cut line from an ended one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvane {

// Where the reader takes its bytes from: `next` gives the next byte (false at the end of the
// text or of the base's read chunk); positions are the base's own text positions.
struct LineSource {
  std::function<bool(uint8_t* c)> next;
  std::function<int64_t()> position;
  std::function<void(int64_t)> set_position;
};

// Reads one line of at most max (clamped to 0..254) bytes into *out. *line_continues is set
// false only when the line ended at a carriage return. Bytes 0 and 10 are skipped. A line that
// fills max without a carriage return is cut back after its last blank (the position then
// follows that blank); without a blank it is cut hard and the next line starts with the next
// byte. Every other byte of the text lands in exactly one line: a blank right after a cut
// starts the next line.
void ReadLineFrom(LineSource& source, int max, bool* line_continues, std::string* out);

// The same over bytes in memory: data[*pos] up to data[end], taking at most `budget` bytes;
// *pos follows the bytes taken (and the wrap).
void ReadLineFromBytes(const uint8_t* data, int64_t end, int64_t* pos, int64_t budget, int max,
                       bool* line_continues, std::string* out);

}  // namespace korvane
