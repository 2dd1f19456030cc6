// The message-base interface every netmail area is seen through (FIDO *.MSG and JAM), with the
// vocabulary of a message: the attribute bit forms, FLAGS codes, statuses, modes.
#include "msgbase/message_base.h"

namespace korvane {

namespace {

bool IsWordDelimiter(char c) { return c == ' ' || c == '\t' || c == ';'; }

}  // namespace

// Only whole three-letter words are compared, each against the slice at 3*i, so a match straddling
// two codes cannot occur; "dir" matches at offset 57 and gives 19.
int FlagsCodeBit(std::string_view word) {
  if (word.size() != 3) return -1;
  for (int i = 0; i < kFlagsCodeCount; ++i) {
    if (SameTextNoCase(word, kFlagsCodes.substr(3 * i, 3))) return i;
  }
  return -1;
}

std::string FlagsCode(int bit) {
  if (bit < 0 || bit >= kFlagsCodeCount) return "";
  return std::string(kFlagsCodes.substr(3 * bit, 3));
}

uint32_t ParseFlagsLine(std::string_view line) {
  if (!StartsWithKeyword(line, "FLAGS")) return 0;
  uint32_t mask = 0;
  size_t i = 0;
  int word = 0;
  while (i < line.size()) {
    while (i < line.size() && IsWordDelimiter(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsWordDelimiter(line[i])) ++i;
    if (i == start) break;
    // The keyword counts as word 1 and sets no bit: "FLAGS DIR K/S" yields bits 19 and 3, mask
    // 0x80008.
    if (++word == 1) continue;  // the keyword itself
    int bit = FlagsCodeBit(line.substr(start, i - start));
    // Unknown words are passed over; the highest code bit, 26, fits the 32-bit mask.
    if (bit >= 0) mask |= 1u << bit;
  }
  return mask;
}

uint32_t MessageBase::GotoLast() {
  GotoMessage(HighestNumber());
  // The highest number may have no message to land on, so the walk steps back to an existing one.
  if (!HasMessage()) PrevMessage();
  return HasMessage() ? CurrentNumber() : 0;
}

void MessageBase::ReadTextLine(int max, std::string* s) {
  ReadLine(max, s);
  while (!s->empty() && (*s)[0] == kCtrlA) {
    // At the end of the text *s keeps the control line just read, so callers can still receive
    // one.
    if (EndOfText()) return;
    ReadLine(max, s);
  }
}

void MessageBase::WriteText(const std::string& s) {
  for (char c : s) WriteChar(c);
}

void MessageBase::WriteLine(const std::string& s) {
  WriteText(s);
  WriteChar('\r');
}

void MessageBase::NoteDamage(uint32_t number, const std::string& what) {
  // A message noted twice counts once, and its first description stands.
  if (!damaged_numbers_.insert(number).second) return;
  if (damage_.count++ == 0) {
    damage_.first_number = number;
    damage_.first_what = what;
  }
}

void MessageBase::ForgetDamage() {
  // Both go together: a number left in the set would keep its message from being counted again.
  damage_ = Damage();
  damaged_numbers_.clear();
}

}  // namespace korvane
