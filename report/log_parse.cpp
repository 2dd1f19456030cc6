// A log line is "L DD Mon HH:MM:SS TAG  text": the level character, the local date and time,
// the program's four-character tag and the text, whose start tells what happened.
#include "report/log_parse.h"

#include "common/address.h"
#include "common/dates.h"
#include "common/strings.h"
#include "report/traffic_parse.h"

namespace korvane {

namespace {

// Reads log lines by fixed columns and adds what they tell to the shared figures. Line first
// rejects what does not have the layout, then works out the missing year from the reference day,
// and only then looks at the text. Lines dated outside the report's range are counted as log lines
// but add nothing else. Rejected lines are noted as problems with their number, so reading goes on
// after them.
constexpr size_t kTextAt = 23;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape only: 99:99:99 passes, as the time itself is not used.
bool TimeFits(std::string_view t) {
  return t.size() == 8 && IsDigit(t[0]) && IsDigit(t[1]) && t[2] == ':' && IsDigit(t[3]) &&
         IsDigit(t[4]) && t[5] == ':' && IsDigit(t[6]) && IsDigit(t[7]);
}

// The flavour a "Packed" line names after its route (Normal when it names none).
int PackedFlavour(std::string_view text) {
  // Table order decides when a text names several flavours, not their order in the text.
  for (int f = 1; f < kFlavourCount; f++) {
    const std::string word = " " + std::string(kFlavours[f].name);
    size_t at = 0;
    while ((at = text.find(word, at)) != std::string_view::npos) {
      const size_t after = at + word.size();
      // A name counts only as a whole word; when more letters follow it, the search goes on behind
      // it.
      if (after == text.size() || text[after] == ' ') return f;
      at = after;
    }
  }
  return static_cast<int>(Flavour::Normal);
}

}  // namespace

TrackerLogParser::TrackerLogParser(ReportFigures& figures, std::string file,
                                   int64_t reference_day)
    : figures_(figures), file_(std::move(file)), reference_day_(reference_day) {
  int month = 0, day = 0;
  JulianDayToDate(reference_day, &reference_year_, &month, &day);
}

void TrackerLogParser::Line(std::string_view line, int64_t number, bool cut) {
  if (line.empty()) return;
  if (cut) {
    figures_.Problem(file_, number, "overlong line skipped");
    return;
  }
  // The length test comes first, as the fixed positions after it reach up to index 22.
  if (line.size() < kTextAt || line[1] != ' ' || line[4] != ' ' || line[8] != ' ' ||
      line[17] != ' ' || line[22] != ' ' || !TimeFits(line.substr(9, 8))) {
    figures_.Problem(file_, number, "not a log line, skipped");
    return;
  }
  const int day_of_month = (IsDigit(line[2]) && IsDigit(line[3])) ? (line[2] - '0') * 10 + (line[3] - '0') : 0;
  const int month = MonthOfAbbrev(line.substr(5, 3));
  if (month == 0 || day_of_month < 1 || day_of_month > 31) {
    figures_.Problem(file_, number, "not a log line, skipped");
    return;
  }
  figures_.log_lines++;
  int year = reference_year_;
  // Seen from 2 Jan 2027, 31 Dec would lie ahead and so becomes 2026. The day is checked against
  // the month first, so JulianDay gets no impossible date: 29 Feb seen from 2025 goes to 2024.
  if (day_of_month > DaysInMonth(year, month) || JulianDay(year, month, day_of_month) > reference_day_) {
    year--;
  }
  if (day_of_month > DaysInMonth(year, month)) {
    figures_.Problem(file_, number, "no such date, skipped");
    return;
  }
  DayFigures* day = figures_.Day(JulianDay(year, month, day_of_month));
  if (day == nullptr) return;
  const std::string_view text = line.substr(kTextAt);
  if (text.starts_with("Packed ")) {
    day->flavours[PackedFlavour(text)]++;
  } else if (text.starts_with("Msg ") && (text.find(" : the destinator is ") != std::string_view::npos ||
                                         text.find(" : the zonegate is ") != std::string_view::npos)) {
    day->bounces++;
  } else if (text.ends_with(" : LOOP DETECTED")) {
    day->loops++;
  } else if (text.starts_with("Busy ")) {
    // Counted even when the address cannot be parsed, so the day's figure can exceed the sum over
    // busy_nodes.
    day->busy++;
    NetAddress node;
    if (ParseAddress(TrimBlanks(text.substr(5)), NetAddress{}, &node)) {
      figures_.busy_nodes[PackAddressKey(node)]++;
    }
  }
}

}  // namespace korvane
