// The condition, time and days words of the route file.
#include "tracker/config/route_words.h"

#include "common/strings.h"
#include "tracker/config/config_values.h"

namespace korvane {

// Decodes single words of route-file lines: a rule's condition, and the times and days of an
// event. The functions keep no state; they return false for a bad word and leave the message to
// the caller. ParseEventWindow builds on ParseTimeWord for both ends of a window. After a false
// return the output may be partly filled, so a caller should drop it.
bool ParseConditionWord(std::string_view word, const NetAddress& def,
                        const NetAddress& main_address, RoutingRule* rule) {
  if (word.size() < 2 || word[0] != '?') return false;
  const char letter = UpperCaseChar(word[1]);
  const std::string_view argument = word.substr(2);
  if (letter == 'F') {
    if (argument.empty()) return false;
    rule->condition = RuleCondition::Flags;
    rule->condition_text = std::string(argument);
    return true;
  }
  if (letter != 'A' && letter != 'P') return false;
  rule->condition = letter == 'A' ? RuleCondition::InHours : RuleCondition::NotInHours;
  if (argument.empty()) {
    rule->condition_address = def;
    return true;
  }
  return ParseAddressMask(argument, main_address, false, &rule->condition_address);
}

bool ParseTimeWord(std::string_view word, bool is_end, int32_t utc_offset, uint16_t* minutes,
                   int* written) {
  bool utc = false;
  if (!word.empty() && word[0] == '*') {
    utc = true;
    word.remove_prefix(1);
  }
  int32_t hours = 0;
  int32_t mins = 0;
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos) {
    if (!ParseInt(word, &hours)) return false;
  } else if (!ParseInt(word.substr(0, colon), &hours) || !ParseInt(word.substr(colon + 1), &mins)) {
    return false;
  }
  // Only an end may be 24, so a plain end of 24:00 gives 1440, one past the last minute of the
  // day.
  if (hours < 0 || hours > (is_end ? 24 : 23) || mins < 0 || mins > 59) return false;
  // The end of the day is 24:00 itself; nothing lies beyond it.
  if (hours == 24 && mins != 0) return false;
  int value = hours * 60 + mins;
  if (written != nullptr) *written = value;
  // FloorMod keeps the result within 0 to 1439 across midnight. With utc_offset -3600, "*23:30" is
  // 1410 + 60 = 1470, which becomes 30, or 0:30 local time.
  if (utc) value = FloorMod(value - utc_offset / 60, 1440);
  *minutes = static_cast<uint16_t>(value);
  return true;
}

bool ParseDaysWord(std::string_view word, uint8_t* days) {
  static constexpr const char* kDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  uint8_t set = 0;
  size_t start = 0;
  for (;;) {
    const size_t bar = word.find('|', start);
    const std::string_view item =
        word.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (item == "ALL") {
      set = 0x7F;
    } else if (item == "WKD") {
      // Bits 1 to 5, Monday to Friday; 0x41 below is Sunday and Saturday. Items add up: "WKE|MON"
      // gives 0x43.
      set |= 0x3E;
    } else if (item == "WKE") {
      set |= 0x41;
    } else {
      int found = -1;
      for (int d = 0; d < 7; ++d) {
        if (item == kDayNames[d]) found = d;
      }
      // An empty item, as in "MON||TUE" or after a trailing bar, matches no name and is refused
      // here.
      if (found < 0) return false;
      set |= static_cast<uint8_t>(1u << found);
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  *days = set;
  return true;
}

bool ParseEventWindow(std::string_view start_word, std::string_view end_word, int32_t utc_offset,
                      EventDefinition* event) {
  int end_written = 0;
  if (!ParseTimeWord(start_word, false, utc_offset, &event->start)) return false;
  if (!ParseTimeWord(end_word, true, utc_offset, &event->end, &end_written)) return false;
  // A window ending at 24:00 that, turned into local time, ends where it starts covers the
  // whole day (written "*0:00 *24:00"); without this it would never be current.
  if (end_written == 1440 && event->end % 1440 == event->start) {
    event->start = 0;
    event->end = 1440;
  }
  return true;
}

}  // namespace korvane
