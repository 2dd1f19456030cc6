// The TZ rule parser: names, offsets, the n, Jn, Mm.w.d and Ww.d date forms with their times,
// the ten-field form, and the daylight test on local instants.
#include "common/time_zone.h"

#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "common/strings.h"
#include "common/tzif.h"

namespace korvane {

namespace {

// Turns a TZ text into two offsets and two local switch instants for one year, then answers
// daylight, offset and name questions by comparing seconds with those instants. SetTimeZone loads
// defaults, tries the ten-field rewrite and runs ParseRules on a copy, so a refused text leaves
// the defaults. The readers share one Reader cursor and hand on at the first character they don't
// take. Because the instants hold for RuleYear alone, UTC conversions first pass through
// ZoneForYear, which parses the stored TzString again.
constexpr size_t kMaxTzString = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes a non-negative count and pads nothing: 7200 gives "2:0:0", which ReadClock accepts because
// a part may be a single digit.
std::string Hms(long long seconds) {
  return std::to_string(seconds / 3600) + ":" + std::to_string(seconds / 60 % 60) + ":" +
         std::to_string(seconds % 60);
}

// A cursor over the rule string.
struct Reader {
  std::string_view s;
  size_t pos = 0;
  bool AtEnd() const { return pos >= s.size(); }
  // The '\0' at the end matches no sign, separator or digit, so callers can compare without a
  // bounds test of their own.
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }
};

// A zone name ends at a blank, sign, comma, digit, colon or semicolon; a quoted one ("<+0545>",
// as the zone database writes names with digits and signs) runs to its ">".
std::string ReadName(Reader& r) {
  if (r.Peek() == '<') {
    const size_t close = r.s.find('>', r.pos + 1);
    if (close == std::string_view::npos || close == r.pos + 1) return "";
    std::string name(r.s.substr(r.pos + 1, close - r.pos - 1));
    r.pos = close + 1;
    return name;
  }
  size_t start = r.pos;
  while (!r.AtEnd()) {
    char c = r.Peek();
    if (c == ' ' || c == '+' || c == ',' || c == '-' || IsDigit(c) || c == ':' || c == ';') break;
    ++r.pos;
  }
  return std::string(r.s.substr(start, r.pos - start));
}

// h[:m[:s]]: digits and colons only, not ending in a colon; false when malformed or out of range.
bool ReadClock(Reader& r, int max_hours, long long* seconds) {
  long long parts[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    size_t start = r.pos;
    long long v = 0;
    while (!r.AtEnd() && IsDigit(r.Peek()) && r.pos - start < 4) v = v * 10 + (r.s[r.pos++] - '0');
    // Refuses an empty part, as after a trailing colon, and a part with a fifth digit, which the
    // loop above leaves unread.
    if (r.pos == start || (!r.AtEnd() && IsDigit(r.Peek()))) return false;
    if (count == 3) return false;
    parts[count++] = v;
    if (r.Peek() != ':') break;
    ++r.pos;
  }
  // The limit applies to the hours alone, so with max_hours 24 the text "24:59:59" still passes.
  if (parts[0] > max_hours || parts[1] > 59 || parts[2] > 59) return false;
  *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

// An optional sign ("-" is east of Greenwich) and h[:m[:s]].
bool ReadOffset(Reader& r, int32_t* offset) {
  bool negative = false;
  if (r.Peek() == '+' || r.Peek() == '-') {
    negative = r.Peek() == '-';
    ++r.pos;
  }
  long long seconds = 0;
  // The result is what must be added to local time for UTC: "5" gives 18000 and "-1:30" gives
  // -5400.
  if (!ReadClock(r, 24, &seconds)) return false;
  *offset = static_cast<int32_t>(negative ? -seconds : seconds);
  return true;
}

// A number that runs to the next "/" or "," or to the end.
bool ReadDayNumber(Reader& r, long long* n) {
  size_t start = r.pos;
  while (!r.AtEnd() && r.Peek() != '/' && r.Peek() != ',') ++r.pos;
  std::string digits(r.s.substr(start, r.pos - start));
  // Three digits at most, and digits only, so std::stoll below can neither throw nor overflow.
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  *n = std::stoll(digits);
  return true;
}

// Stops after max_digits and leaves any further digit to the caller's next check: "M123.1.0"
// yields month 12, then fails where a dot is expected.
bool ReadDigits(Reader& r, size_t max_digits, int* value) {
  size_t start = r.pos;
  int v = 0;
  while (!r.AtEnd() && IsDigit(r.Peek()) && r.pos - start < max_digits)
    v = v * 10 + (r.s[r.pos++] - '0');
  if (r.pos == start) return false;
  *value = v;
  return true;
}

bool Expect(Reader& r, char c) {
  if (r.Peek() != c) return false;
  ++r.pos;
  return true;
}

int WeekdayOf(int year, int month, int day) {
  return DosWeekday(PackDosDateTime({year, month, day, 0, 0, 0})) - 1;  // 0 = Sunday
}

// The w-th weekday d of the month (5: the last one).
int MonthWeekDay(int year, int month, int week, int weekday) {
  // For March 2024, which begins on a Friday (5), Sunday gives 1 + (0 - 5 + 7) % 7 = 3, and week 2
  // gives the 10th.
  int first = 1 + (weekday - WeekdayOf(year, month, 1) + 7) % 7;
  int day = first + 7 * (week - 1);
  // The first match is at most the 7th, so week 5 reaches at most 35 and one step back is enough:
  // Sundays in April 2024 give 35, then 28.
  if (day > DaysInMonth(year, month)) day -= 7;
  return day;
}

UnixTime LocalInstant(int year, int month, int day, long long seconds) {
  // A rule instant goes through the packed date, which has no odd seconds.
  seconds -= seconds % 2;
  return PartsToUnix({year, month, day, 0, 0, 0}) + seconds;
}

// One rule: a date form, then optionally "/" and a time (default 02:00:00).
bool ReadRule(Reader& r, int year, UnixTime* instant) {
  char form = static_cast<char>(std::toupper(static_cast<unsigned char>(r.Peek())));
  int64_t day_offset = 0;  // days after 1 January, for the day-of-year forms
  int month = 1, day = 1;
  if (form == 'M') {
    ++r.pos;
    int week = 0, weekday = 0;
    if (!ReadDigits(r, 2, &month) || !Expect(r, '.') || !ReadDigits(r, 1, &week) ||
        !Expect(r, '.') || !ReadDigits(r, 1, &weekday))
      return false;
    if (month < 1 || month > 12 || week < 1 || week > 5 || weekday > 6) return false;
    day = MonthWeekDay(year, month, week, weekday);
  } else if (form == 'W') {
    ++r.pos;
    int week = 0, weekday = 0;
    if (!ReadDigits(r, 2, &week) || !Expect(r, '.') || !ReadDigits(r, 1, &weekday)) return false;
    if (week < 1 || week > 53 || weekday > 6) return false;
    day_offset = (weekday - WeekdayOf(year, 1, 1) + 7) % 7 + 7 * (week - 1);
    int64_t year_days = JulianDay(year + 1, 1, 1) - JulianDay(year, 1, 1);
    if (day_offset >= year_days) day_offset -= 7;
  } else if (form == 'J') {
    ++r.pos;
    long long n = 0;
    if (!ReadDayNumber(r, &n) || n < 1 || n > 365) return false;
    day_offset = n - 1;
    if (DaysInMonth(year, 2) == 29 && n >= 60) ++day_offset;  // 29 February is never counted
  } else if (IsDigit(form)) {
    long long n = 0;
    if (!ReadDayNumber(r, &n) || n > 365) return false;
    day_offset = n;
  } else {
    return false;
  }
  long long seconds = 2 * 3600;
  if (r.Peek() == '/') {
    ++r.pos;
    // The zone database also writes times before the day's start or past its end ("/-1", "/26").
    const bool negative = r.Peek() == '-';
    if (r.Peek() == '-' || r.Peek() == '+') ++r.pos;
    if (!ReadClock(r, 167, &seconds)) return false;
    if (negative) seconds = -seconds;
  }
  if (!r.AtEnd() && r.Peek() != ',') return false;
  *instant = LocalInstant(year, month, day, seconds) + day_offset * 86400;
  return true;
}

void LoadDefaults(TimeZone& tz, int year) {
  tz = TimeZone();
  tz.rule_year = year;
  tz.dst_start = LocalInstant(year, 4, MonthWeekDay(year, 4, 1, 0), 2 * 3600);
  tz.dst_end = LocalInstant(year, 10, MonthWeekDay(year, 10, 1, 0), 2 * 3600);
}

// Names, offsets and rules into tz; false on the first malformed piece.
bool ParseRules(TimeZone& tz, std::string_view s, int year) {
  Reader r{s};
  std::string std_name = ReadName(r);
  if (std_name.empty() || r.AtEnd()) return false;
  int32_t std_offset = 0;
  if (!ReadOffset(r, &std_offset)) return false;
  if (r.AtEnd()) {
    tz.std_name = tz.dst_name = std_name;
    tz.std_offset = tz.dst_offset = std_offset;
    tz.has_dst = false;
    return true;
  }
  std::string dst_name = ReadName(r);
  if (dst_name.empty()) return false;
  int32_t dst_offset = std_offset - 3600;
  if (!r.AtEnd() && r.Peek() != ',' && !ReadOffset(r, &dst_offset)) return false;
  UnixTime start = tz.dst_start, end = tz.dst_end;
  if (!r.AtEnd()) {
    if (!Expect(r, ',') || !ReadRule(r, year, &start) || !Expect(r, ',') ||
        !ReadRule(r, year, &end) || !r.AtEnd())
      return false;
  }
  tz.std_name = std_name;
  tz.dst_name = dst_name;
  tz.std_offset = std_offset;
  tz.dst_offset = dst_offset;
  tz.has_dst = true;
  tz.dst_start = start;
  tz.dst_end = end;
  return true;
}

}  // namespace

bool RewriteTenFieldZone(std::string_view text, std::string* rules) {
  FieldIndex index = SplitFields(text);
  if (index.size() != 10) return false;
  std::vector<std::string> f;
  for (size_t i = 1; i <= 10; ++i) f.push_back(GetField(text, i, index));
  // Indexed like f, so n[0] stays unused: f[0] is the text field with the names.
  long long n[10] = {};
  for (size_t i = 1; i < 10; ++i) {
    int32_t v = 0;
    if (!ParseInt(f[i], &v)) return false;
    n[i] = v;
  }
  // The first field: standard name, its offset, and a daylight name without offset.
  Reader r{f[0]};
  int32_t std_offset = 0;
  // The field must end right after the daylight name, because the computed offset is appended
  // directly to it below.
  if (ReadName(r).empty() || !ReadOffset(r, &std_offset) || ReadName(r).empty() || !r.AtEnd())
    return false;
  long long start_time = n[4], end_time = n[8], shift = n[9];
  if (start_time < 0 || end_time < 0) return false;
  // For the "GMT0BST" example in the header this is 0 - 3600, and the result reads
  // "GMT0BST-1:0:0,M3.5.0/1:0:0,M10.5.0/2:0:0". Months and weekdays are not checked here; ReadRule
  // does that.
  long long dst_offset = std_offset - shift;
  auto week = [](long long w) { return std::to_string(w == -1 ? 5 : w); };
  *rules = f[0] + (dst_offset < 0 ? "-" : "+") + Hms(dst_offset < 0 ? -dst_offset : dst_offset) +
           ",M" + std::to_string(n[1]) + "." + week(n[2]) + "." + std::to_string(n[3]) + "/" +
           Hms(start_time) + ",M" + std::to_string(n[5]) + "." + week(n[6]) + "." +
           std::to_string(n[7]) + "/" + Hms(end_time);
  return true;
}

bool ZoneRuleByName(const std::string& name, std::string* rule) {
  std::string bytes;
  if (!PlatformReadZoneFile(name, &bytes).ok()) return false;
  return TzifFooterRule(bytes, rule);
}

bool SetTimeZone(TimeZone& tz, std::string_view rules, int year) {
  LoadDefaults(tz, year);
  std::string s(rules.substr(0, kMaxTzString));
  for (char& c : s)
    if (c == ';') c = ',';
  if (s.empty()) {
    tz.tz_string = s;
    tz.tz_valid = true;
    return true;
  }
  // ":Area/City" names a zone of the database; "Area/City" does when it is no rule.
  const bool named = s[0] == ':';
  std::string parsed = s;
  std::string rewritten;
  if (!named && RewriteTenFieldZone(s, &rewritten)) parsed = rewritten;
  TimeZone candidate = tz;
  if (named || !ParseRules(candidate, parsed, year)) {
    std::string zone_rule;
    if (!ZoneRuleByName(named ? s.substr(1) : s, &zone_rule)) return false;
    candidate = tz;
    if (!ParseRules(candidate, zone_rule, year)) return false;  // the defaults stay in force
    parsed = zone_rule;
  }
  tz = candidate;
  tz.tz_string = s;
  tz.rule_text = parsed;
  tz.rule_year = year;
  tz.tz_valid = true;
  return true;
}

bool SetTimeZone(TimeZone& tz, std::string_view rules) {
  return SetTimeZone(tz, rules, ReadLocalDate().year);
}

bool TimeZoneValid(const TimeZone& tz) { return tz.tz_valid; }
const std::string& TzString(const TimeZone& tz) { return tz.tz_string; }

bool IsDaylightTime(const TimeZone& tz, UnixTime local) {
  if (!tz.has_dst) return false;
  if (tz.dst_start < tz.dst_end) return tz.dst_start < local && local < tz.dst_end;
  if (tz.dst_start > tz.dst_end) return local > tz.dst_start || local < tz.dst_end;
  return false;
}

int32_t UtcOffset(const TimeZone& tz, UnixTime local) {
  return IsDaylightTime(tz, local) ? tz.dst_offset : tz.std_offset;
}

int32_t UtcOffset(const TimeZone& tz, const LocalClock& clock) {
  return UtcOffset(tz, DosToUnix(NowDosQuick(clock)));
}

DosDateTime NowUtcDos(const TimeZone& tz, const LocalClock& clock) {
  UnixTime local = DosToUnix(NowDos(clock));
  return UnixToDos(local + UtcOffset(tz, local));
}

const std::string& ZoneName(const TimeZone& tz, UnixTime local) {
  return IsDaylightTime(tz, local) ? tz.dst_name : tz.std_name;
}

const std::string& ZoneName(const TimeZone& tz, const LocalClock& clock) {
  return ZoneName(tz, DosToUnix(NowDosQuick(clock)));
}

TimeZone ZoneForYear(const TimeZone& tz, int year) {
  if (year == tz.rule_year || !tz.has_dst) return tz;
  // The rule itself, not the name: a zone of the database is not read again.
  TimeZone moved;
  SetTimeZone(moved, tz.rule_text, year);
  moved.tz_string = tz.tz_string;
  return moved;
}

bool IsDaylightTimeAtUtc(const TimeZone& tz, int64_t utc) {
  if (!tz.has_dst) return false;
  const bool after_start = utc - tz.std_offset > tz.dst_start;
  const bool before_end = utc - tz.dst_offset < tz.dst_end;
  if (tz.dst_start < tz.dst_end) return after_start && before_end;
  if (tz.dst_start > tz.dst_end) return after_start || before_end;
  return false;
}

namespace {

int YearOfUtc(const TimeZone& tz, int64_t utc) { return UnixToParts(utc - tz.std_offset).year; }

// The local parts of an instant of UTC by a zone whose dates are those of the instant's year.
LocalTimeParts LocalPartsInYear(const TimeZone& tz, int64_t utc) {
  const bool dst = IsDaylightTimeAtUtc(tz, utc);
  const int32_t offset = dst ? tz.dst_offset : tz.std_offset;
  const DateTimeParts p = UnixToParts(utc - offset);
  LocalTimeParts lt;
  lt.year = p.year;
  lt.month = p.month;
  lt.day = p.day;
  lt.hour = p.hour;
  lt.minute = p.minute;
  lt.second = p.second;
  lt.weekday = static_cast<int>((JulianDay(p.year, p.month, p.day) + 1) % 7);
  lt.gmtoff = -offset;
  lt.is_dst = dst;
  lt.zone = dst ? tz.dst_name : tz.std_name;
  return lt;
}

}  // namespace

UnixTime UtcToLocal(const TimeZone& tz, int64_t utc) {
  const TimeZone zone = ZoneForYear(tz, YearOfUtc(tz, utc));
  return utc + LocalPartsInYear(zone, utc).gmtoff;
}

int64_t LocalToUtc(const TimeZone& tz, UnixTime local) {
  // In the hour repeated at the end of daylight time the first pass wins: with EST5EDT, 01:30 on 3
  // November 2024 becomes 05:30 UTC.
  return local + UtcOffset(ZoneForYear(tz, UnixToParts(local).year), local);
}

void UseZoneForLocalTime(const TimeZone& tz) {
  // The rules placed in each year once; file times reach back over the years.
  auto years = std::make_shared<std::map<int, TimeZone>>();
  // Captures copies of tz and the shared pointer, so the closures outlive this call and fill one
  // map. References into a std::map stay valid when other years are added.
  auto in_year = [tz, years](int year) -> const TimeZone& {
    auto it = years->find(year);
    if (it == years->end()) it = years->emplace(year, ZoneForYear(tz, year)).first;
    return it->second;
  };
  LocalZoneRule rule;
  rule.to_local = [tz, in_year](int64_t utc) {
    return LocalPartsInYear(in_year(YearOfUtc(tz, utc)), utc);
  };
  rule.to_seconds = [in_year](int year, int month, int day, int hour, int minute, int second) {
    const UnixTime local = PartsToUnix({year, month, day, hour, minute, second});
    return local + UtcOffset(in_year(year), local);
  };
  PlatformUseLocalZone(std::move(rule));
}

}  // namespace korvane
