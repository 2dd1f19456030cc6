// Applying a weekly nodelist diff to the text of the list it was made against: the Add, Copy
// and Delete commands, and the CRC-16 of the ";A" header that the result must carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace korvane {

// The lines of a nodelist or diff text: split at LF with a CR before it dropped; a line
// starting with ^Z (or a ^Z that ends the last line) ends the text.
std::vector<std::string_view> NodelistTextLines(std::string_view text);

// The CRC-16 (polynomial 0x1021, start 0, bits from the top) of text.
uint16_t NodelistCrc16(std::string_view text, uint16_t crc = 0);

// A CRC as a list header and the messages show it: five digits, zeros in front.
std::string NodelistCrcText(uint16_t crc);

// The CRC a list's first line announces: the number after its last ":"; false when the line
// has none (or no number from 0 to 65535 there).
bool HeaderCrc(std::string_view first_line, uint16_t* crc);

// The three-digit day number of a ";A ... Day number nnn : crc" header line; -1 without one.
int HeaderDayNumber(std::string_view first_line);

struct DiffResult {
  std::string text;         // the new list: every line with CR LF, then ^Z
  std::string first_line;   // its header line, without line end
  uint16_t crc = 0;         // the CRC computed over its lines from the second one on
};

// Applies diff to old (both whole file texts). Fails (code `fail_code`) when the diff's first
// line is not old's first line, a command is not Ann/Cnn/Dnn, the diff ends inside an Add, a
// Copy or Delete runs past the old list's end, or the result's CRC is not its header's.
Status ApplyNodediff(std::string_view old_text, std::string_view diff_text, int fail_code,
                     DiffResult* result);

}  // namespace korvane
