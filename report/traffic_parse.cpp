// The lines of a traffic-log entry: opening rule with the packing date, From, To (with the
// destination), the X- lines, Subj, Via (the next hop) and the closing rule with the size.
#include "report/traffic_parse.h"

#include "common/dates.h"
#include "common/strings.h"

namespace korvane {

namespace {

// Reads entries with a small state machine driven by Line. An opening rule starts an entry and
// sets its day, To and Via lines fill the two addresses, and a closing rule adds the size to the
// day, the destination and the hop. Nothing reaches those sums before the closing rule, so Drop
// can abandon an entry without undoing anything. Lines must come in file order, with End after the
// last one.
constexpr std::string_view kPackedOn = " Packed on ";
constexpr size_t kRuleLead = 20;  // rule characters before " Packed on "

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Either byte counts, and one rule may mix the two.
bool IsRuleChar(char c) { return c == '-' || c == '\xC4'; }

int TwoDigits(std::string_view t, size_t at) {
  // The length is tested first, so a position near the end is never read past.
  if (at + 2 > t.size() || !IsDigit(t[at]) || !IsDigit(t[at + 1])) return -1;
  return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool IsOpeningRule(std::string_view line) {
  if (line.size() < kRuleLead + kPackedOn.size()) return false;
  for (size_t i = 0; i < kRuleLead; i++) {
    if (!IsRuleChar(line[i])) return false;
  }
  return line.substr(kRuleLead, kPackedOn.size()) == kPackedOn;
}

// A closing rule: rule characters, the size in digits, one rule character.
bool IsClosingRule(std::string_view line, int64_t* size) {
  if (line.size() < 3 || !IsRuleChar(line[0]) || !IsRuleChar(line.back())) return false;
  // Walks back from the last character over the digits: "--1234-" has digits_end 6 and digits 2,
  // which gives 1234.
  size_t digits_end = line.size() - 1;
  size_t digits = digits_end;
  while (digits > 0 && IsDigit(line[digits - 1])) digits--;
  // Ten digits at most keep the sum far below the limit of int64_t.
  if (digits == digits_end || digits_end - digits > 10) return false;
  for (size_t i = 0; i < digits; i++) {
    if (!IsRuleChar(line[i])) return false;
  }
  int64_t n = 0;
  for (size_t i = digits; i < digits_end; i++) n = n * 10 + (line[i] - '0');
  *size = n;
  return true;
}

// The destination of a To line: the address after the last ", ", before " via " and the date.
bool ToLineAddress(std::string_view body, NetAddress* out) {
  // Searching from the end allows ", " in the name: "A, B, 2:5/7 via x" gives "2:5/7".
  const size_t comma = body.rfind(", ");
  if (comma == std::string_view::npos) return false;
  std::string_view rest = body.substr(comma + 2);
  const size_t blank = rest.find(' ');
  if (blank != std::string_view::npos) rest = rest.substr(0, blank);
  return ParseAddress(rest, NetAddress{}, out);
}

}  // namespace

int MonthOfAbbrev(std::string_view text) {
  for (int m = 1; m <= 12; m++) {
    if (text == MonthAbbrev(m)) return m;
  }
  return 0;
}

int64_t ParseDayMonthYear(std::string_view t) {
  // Fixed positions are read below, hence the length test. Longer text passes and its tail is
  // ignored, which lets Line hand over the time as well.
  if (t.size() < 11 || t[2] != ' ' || t[6] != ' ') return -1;
  const int day = TwoDigits(t, 0);
  const int month = MonthOfAbbrev(t.substr(3, 3));
  const int hi = TwoDigits(t, 7), lo = TwoDigits(t, 9);
  if (day < 1 || month == 0 || hi < 0 || lo < 0) return -1;
  // The year is read in two halves: 20 and 24 give 2024.
  const int year = hi * 100 + lo;
  if (day > DaysInMonth(year, month)) return -1;
  return JulianDay(year, month, day);
}

void TrafficLogParser::Drop(int64_t line, const std::string& what) {
  figures_.Problem(file_, line, what);
  inside_ = false;
}

void TrafficLogParser::Line(std::string_view line, int64_t number, bool cut) {
  // Inside an entry this notes two problems, one at the entry's opening line and one at the
  // overlong line.
  if (cut) {
    if (inside_) Drop(entry_line_, "entry cut short by an overlong line " + IntToStr(number));
    figures_.Problem(file_, number, "overlong line skipped");
    return;
  }
  // Tested before inside_, so a new entry can start even when the one before was never closed.
  if (IsOpeningRule(line)) {
    if (inside_) Drop(entry_line_, "entry cut short (no closing line)");
    // "Www DD Mon YYYY HH:MM:SS" after " Packed on ".
    const std::string_view date = line.substr(kRuleLead + kPackedOn.size());
    // Skips the weekday and its blank. The size test keeps substr from throwing on a shorter text.
    const int64_t day = date.size() > 4 ? ParseDayMonthYear(date.substr(4)) : -1;
    if (day < 0) {
      figures_.Problem(file_, number, "entry with an unreadable date skipped");
      return;
    }
    inside_ = true;
    entry_line_ = number;
    day_ = day;
    // Without this an entry lacking a To or Via line would be counted under the previous entry's
    // addresses.
    has_to_ = has_hop_ = false;
    return;
  }
  if (!inside_) {
    if (!line.empty()) figures_.Problem(file_, number, "line outside an entry skipped");
    return;
  }
  int64_t size = 0;
  if (line.starts_with("To   : ")) {
    has_to_ = true;
    // An unreadable destination keeps the entry, counted under the default address; an unreadable
    // Via line drops it.
    if (!ToLineAddress(line.substr(7), &to_)) to_ = NetAddress{};
  } else if (line.starts_with("Via  : ")) {
    has_hop_ = ParseAddress(TrimBlanks(line.substr(7)), NetAddress{}, &hop_);
    if (!has_hop_) Drop(entry_line_, "entry with an unreadable Via line " + IntToStr(number));
  } else if (line.starts_with("From : ") || line.starts_with("Subj : ") ||
             line.starts_with("X-By : ") || line.starts_with("X-Fr : ") ||
             line.starts_with("X-To : ")) {
    // Not shown in the report.
  } else if (IsClosingRule(line, &size)) {
    inside_ = false;
    if (!has_to_ || !has_hop_) {
      figures_.Problem(file_, entry_line_, "entry without its To or Via line skipped");
      return;
    }
    // Raised before the day is looked up, so an entry whose day gives null counts here but in no
    // day, destination or hop.
    figures_.traffic_entries++;
    DayFigures* day = figures_.Day(day_);
    if (day == nullptr) return;
    day->messages++;
    day->bytes += size;
    NodeFigures& to = figures_.destinations[PackAddressKey(to_)];
    to.messages++;
    to.bytes += size;
    NodeFigures& hop = figures_.hops[PackAddressKey(hop_)];
    hop.messages++;
    hop.bytes += size;
  } else {
    // An empty line within an entry ends up here too. The entry's remaining lines are then
    // reported as outside an entry.
    Drop(entry_line_, "entry broken by a line of garbage at line " + IntToStr(number));
  }
}

void TrafficLogParser::End() {
  if (inside_) Drop(entry_line_, "entry cut short at the end of the file");
}

}  // namespace korvane
