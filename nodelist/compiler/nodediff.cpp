// The diff commands applied line by line while walking the old list, the result's lines kept
// with CR LF ends and its CRC-16 summed on the way.
#include "nodelist/compiler/nodediff.h"

#include "common/strings.h"

namespace korvane {

namespace {

constexpr char kEndOfText = '\x1A';
constexpr std::string_view kLineEnd = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A command line: a letter A, C or D (any case) and a decimal count.
bool ParseCommand(std::string_view line, char* command, uint32_t* count) {
  // At most nine digits follow the letter, so the count stays at or below 999999999 and can't
  // overflow 32 bits.
  if (line.size() < 2 || line.size() > 10) return false;
  const char c = UpperCaseChar(line[0]);
  if (c != 'A' && c != 'C' && c != 'D') return false;
  uint32_t n = 0;
  for (size_t i = 1; i < line.size(); i++) {
    if (!IsDigit(line[i])) return false;
    n = n * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  *command = c;
  *count = n;
  return true;
}

std::string LineText(size_t number) { return "line " + IntToStr(static_cast<int64_t>(number)); }

}  // namespace

// The lines are views into the text and copy nothing, so the caller must keep the text alive and
// unchanged while using them.
std::vector<std::string_view> NodelistTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    // The end mark stops the reading only at the start of a line; one that directly follows an
    // unterminated last line is stripped below. "a\r\nb\x1A" gives "a" and "b".
    if (text[start] == kEndOfText) break;
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (last && !line.empty() && line.back() == kEndOfText) line.remove_suffix(1);
    lines.push_back(line);
    // After an unterminated last line this lies one past the size and ends the loop. A text that
    // ends in a line feed gives no extra empty line.
    start = end + 1;
  }
  return lines;
}

// Bits are taken from the highest down with polynomial 0x1021. The crc argument carries the sum so
// far, so a text can be summed in pieces; from 0, "123456789" gives 0x31C3.
uint16_t NodelistCrc16(std::string_view text, uint16_t crc) {
  for (unsigned char byte : text) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; bit++) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

std::string NodelistCrcText(uint16_t crc) { return PadLeft(IntToStr(crc), '0', 5); }

bool HeaderCrc(std::string_view first_line, uint16_t* crc) {
  // The last colon counts, so earlier colons in the header do no harm: a line ending in ": 01234"
  // gives 1234.
  const size_t colon = first_line.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string number = TrimBlanks(first_line.substr(colon + 1));
  if (number.empty() || number.size() > 5) return false;
  uint32_t value = 0;
  for (char c : number) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *crc = static_cast<uint16_t>(value);
  return true;
}

int HeaderDayNumber(std::string_view first_line) {
  const std::string upper = UpperCaseStr(first_line);
  const size_t at = upper.find("DAY NUMBER ");
  if (at == std::string::npos) return -1;
  // 11 is the length of "DAY NUMBER ". The position found in the upper-case copy is used on the
  // original line, and exactly three digits are read: "Day number 005" gives 5.
  const size_t digits = at + 11;
  if (digits + 3 > first_line.size() || !IsDigit(first_line[digits]) ||
      !IsDigit(first_line[digits + 1]) || !IsDigit(first_line[digits + 2])) {
    return -1;
  }
  return (first_line[digits] - '0') * 100 + (first_line[digits + 1] - '0') * 10 +
         (first_line[digits + 2] - '0');
}

Status ApplyNodediff(std::string_view old_text, std::string_view diff_text, int fail_code,
                     DiffResult* result) {
  const std::vector<std::string_view> old_lines = NodelistTextLines(old_text);
  const std::vector<std::string_view> diff = NodelistTextLines(diff_text);
  // The diff's first line only identifies the list it applies to. It is not written out; the new
  // header has to come from the commands.
  if (diff.empty() || old_lines.empty() || diff[0] != old_lines[0]) {
    return Status::Error(fail_code, "does not fit",
                         "its first line is not the first line of the nodelist");
  }
  std::string& out = result->text;
  out.clear();
  out.reserve(old_text.size() + diff_text.size());
  size_t old_at = 0;   // the next line of the old list
  size_t lines_out = 0;
  uint16_t crc = 0;
  // d walks the diff and old_at the old list. With three old lines, "D1", "A1", a new header and
  // "C2" drop the old header, add the new one and copy the other two. Old lines that no command
  // reaches are left out.
  for (size_t d = 1; d < diff.size();) {
    char command = 0;
    uint32_t count = 0;
    if (!ParseCommand(diff[d], &command, &count)) {
      return Status::Error(fail_code, "is damaged",
                           LineText(d + 1) + " of the diff is no command (Ann, Cnn or Dnn): \"" +
                               CutText(diff[d], 40) + "\"");
    }
    const size_t command_line = d + 1;
    d++;
    // d is already past the command here and never exceeds the diff's size, so the subtraction
    // can't wrap; the check keeps the loop below inside the diff.
    if (command == 'A' && count > diff.size() - d) {
      return Status::Error(fail_code, "is truncated",
                           LineText(command_line) + " adds " + IntToStr(count) +
                               " lines, only " + IntToStr(diff.size() - d) + " follow");
    }
    // Both C and D use up old lines, so this check also keeps old_at from passing the end of the
    // old list.
    if (command != 'A' && count > old_lines.size() - old_at) {
      return Status::Error(fail_code, "does not fit",
                           LineText(command_line) + " of the diff goes past the end of the "
                               "nodelist (" + IntToStr(old_lines.size()) + " lines)");
    }
    for (uint32_t i = 0; i < count && command != 'D'; i++) {
      const std::string_view line = command == 'A' ? diff[d + i] : old_lines[old_at + i];
      out.append(line);
      out.append(kLineEnd);
      // The first line carries the announced CRC and so stays out of the sum. Later lines are
      // summed with CR LF, whatever line ends the inputs had.
      if (lines_out++ == 0) {
        result->first_line = std::string(line);
      } else {
        crc = NodelistCrc16(kLineEnd, NodelistCrc16(line, crc));
      }
    }
    if (command == 'A') {
      // Steps over the added lines, which would otherwise be parsed as commands.
      d += count;
    } else {
      old_at += count;
    }
  }
  // The end mark is added after the summing and is not part of the CRC.
  out.push_back(kEndOfText);
  result->crc = crc;
  uint16_t announced = 0;
  if (lines_out == 0 || !HeaderCrc(result->first_line, &announced)) {
    return Status::Error(fail_code, "gives no nodelist",
                         "the result's first line carries no CRC: \"" +
                             CutText(result->first_line, 60) + "\"");
  }
  // By now the result already holds the text, so a caller must go by the returned status and not
  // by whether the text is filled.
  if (announced != crc) {
    return Status::Error(fail_code, "gives a wrong CRC",
                         "the result's CRC is " + NodelistCrcText(crc) +
                             ", its header says " + NodelistCrcText(announced));
  }
  return Status::Ok();
}

}  // namespace korvane
