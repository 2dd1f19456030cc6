// Dates and times: packing, day numbers, text forms and the consistent reading of the local
// clock; the calendar is Gregorian throughout.
#include "common/dates.h"

#include <algorithm>
#include <charconv>

#include "common/platform.h"

namespace korvane {

namespace {

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kUnixEpochDay = 2440588;
constexpr int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string_view MonthText(int month) {
  return month >= 1 && month <= 12 ? kMonthAbbrevs[month - 1] : "???";
}

// The number as digits, padded with zeros to width and cut to its leading width characters.
std::string Digits(int value, size_t width) {
  // Sixteen characters hold any 32-bit int with its sign (11 at most), so to_chars does not run
  // out of room. It writes no terminating zero, which is why the length comes from the end
  // pointer.
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const size_t length = ec == std::errc() ? static_cast<size_t>(end - digits) : 0;
  std::string s;
  if (length < width) s.assign(width - length, '0');
  // The room left is width less the zeros already put in, so the result has exactly width
  // characters: Digits(7, 2) gives "07" and Digits(12345, 4) gives "1234". FormatDateTime relies
  // on that fixed length.
  s.append(digits, std::min(length, width - s.size()));
  return s;
}

// Overwrites result at the first occurrence of token in upper (the upper-cased pattern).
void Put(std::string* result, std::string_view upper, std::string_view token,
         std::string_view text) {
  // The search runs in the capitals of the pattern, not in the result, so letters already filled
  // in, such as those of a month name, cannot be taken for a later token. Text is laid over the
  // pattern without moving anything, which keeps positions in both strings equal.
  size_t at = upper.find(token);
  if (at == std::string::npos) return;
  for (size_t i = 0; i < text.size() && at + i < result->size(); ++i) (*result)[at + i] = text[i];
}

// Floor division, so that instants before 1970 fall into the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool operator==(const DateTimeParts& a, const DateTimeParts& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gets 31 instead of an index outside the table.
  if (month < 1 || month > 12) return 31;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

DosDateTime PackDosDateTime(const DateTimeParts& p) {
  // The year is clamped because it has seven bits; the other fields are masked, so that a value
  // too large cannot spill into its neighbour. For 15 March 2024 10:30:45 the year field is 44 and
  // the seconds field 22, and the whole is 0x586F53D6.
  uint32_t year = static_cast<uint32_t>(std::clamp(p.year - 1980, 0, 127));
  return (year << 25) | ((static_cast<uint32_t>(p.month) & 0x0F) << 21) |
         ((static_cast<uint32_t>(p.day) & 0x1F) << 16) |
         ((static_cast<uint32_t>(p.hour) & 0x1F) << 11) |
         ((static_cast<uint32_t>(p.minute) & 0x3F) << 5) |
         ((static_cast<uint32_t>(p.second) / 2) & 0x1F);
}

// Nothing is checked against the calendar: the value 0 unpacks to month 0 and day 0 of 1980, and
// the seconds can reach 62. Code that takes these parts has to cope with such values.
DateTimeParts UnpackDosDateTime(DosDateTime d) {
  DateTimeParts p;
  p.year = static_cast<int>(d >> 25) + 1980;
  p.month = static_cast<int>((d >> 21) & 0x0F);
  p.day = static_cast<int>((d >> 16) & 0x1F);
  p.hour = static_cast<int>((d >> 11) & 0x1F);
  p.minute = static_cast<int>((d >> 5) & 0x3F);
  p.second = static_cast<int>(d & 0x1F) * 2;
  return p;
}

int64_t JulianDay(int year, int month, int day) {
  int64_t y = year, m = month;
  if (m < 3) {  // January and February count as months 13 and 14 of the year before
    m += 12;
    y -= 1;
  }
  // Years start in March here, so the leap day falls at the end and the month term needs no leap
  // test: March gives 2 / 5 = 0 days, April 155 / 5 = 31. For 1 January 1970 (month 13 of 1969)
  // the sum is 306 + 1 + 1721119 + 25202 + 693960 = 2440588.
  return (153 * (m - 3) + 2) / 5 + day + 1721119 + 1461 * (y % 100) / 4 + 146097 * (y / 100) / 4;
}

void JulianDayToDate(int64_t jd, int* year, int* month, int* day) {
  int64_t j = jd - 1721119;
  // Takes the century off first, then the year within it, then the month counted from March as 0.
  // For 2440588, j is 719469, c is 19, ya is 69, and the month comes out as 10 with day 1, still
  // in year 1969.
  int64_t c = (4 * j - 1) / 146097;
  int64_t d = (4 * j - 1 - 146097 * c) / 4;
  int64_t ya = (4 * d + 3) / 1461;
  d = (4 * d + 3 - 1461 * ya + 4) / 4;
  int64_t m = (5 * d - 3) / 153;
  d = (5 * d - 3 - 153 * m + 5) / 5;
  int64_t y = 100 * c + ya;
  // Back to years that start in January: months 0 to 9 are March to December, while 10 and 11 are
  // January and February of the next year, so 10 in 1969 becomes month 1 of 1970.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

UnixTime PartsToUnix(const DateTimeParts& p) {
  // Parts out of range are carried, not refused: month 0 and day 0 of 1980, from a DOS value of 0,
  // count as 30 November 1979.
  int64_t days = JulianDay(p.year, p.month, p.day) - kUnixEpochDay;
  return days * kSecondsPerDay + int64_t{p.hour} * 3600 + int64_t{p.minute} * 60 + p.second;
}

DateTimeParts UnixToParts(UnixTime t) {
  // Rounding the day down keeps the rest within 0 to 86399: for t = -1 the day is -1 and the rest
  // 86399, which is 31 December 1969 23:59:59.
  int64_t days = FloorDiv(t, kSecondsPerDay);
  int64_t rest = t - days * kSecondsPerDay;
  DateTimeParts p;
  JulianDayToDate(days + kUnixEpochDay, &p.year, &p.month, &p.day);
  p.hour = static_cast<int>(rest / 3600);
  p.minute = static_cast<int>(rest / 60 % 60);
  p.second = static_cast<int>(rest % 60);
  return p;
}

UnixTime DosToUnix(DosDateTime dos) { return PartsToUnix(UnpackDosDateTime(dos)); }

DosDateTime UnixToDos(UnixTime t) {
  static const UnixTime kFirst = PartsToUnix({1980, 1, 1, 0, 0, 0});
  static const UnixTime kLast = PartsToUnix({2107, 12, 31, 23, 59, 59});
  // The instant is clamped before it is split, since PackDosDateTime holds the year alone: without
  // this, 31 December 1979 would become 31 December 1980.
  return PackDosDateTime(UnixToParts(std::clamp(t, kFirst, kLast)));
}

int DosWeekday(DosDateTime dos) {
  DateTimeParts p = UnpackDosDateTime(dos);
  // Day numbers taken modulo 7 start at Monday, hence the first + 1 to start at Sunday; the second
  // makes the range 1 to 7. For 1 January 1980 it is 2444241 % 7 + 1 = 3, Tuesday. DayName counts
  // from 0, so its argument is one less than this result.
  return static_cast<int>((JulianDay(p.year, p.month, p.day) + 1) % 7) + 1;
}

std::string FormatDateTime(const DateTimeParts& p, std::string_view pattern) {
  std::string result(pattern);
  // The pattern in capitals, on the stack for the usual short pattern.
  char small[64];
  std::string large;
  char* upper_chars = small;
  // A pattern of exactly 64 characters still fits in the array, because the view made from it
  // carries its length and needs no terminator.
  if (pattern.size() > sizeof small) {
    large.assign(pattern);
    upper_chars = large.data();
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];  // the program runs in the C locale: capitals are a..z less 32
    upper_chars[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  const std::string_view upper(upper_chars, pattern.size());
  std::string year = Digits(p.year, 4);
  // Both year forms go in through the token YY: with YYYY in the pattern four digits are laid from
  // its first YY on, otherwise the last two, "24" for 2024.
  if (upper.find("YYYY") == std::string::npos) year = year.substr(2);
  Put(&result, upper, "DD", Digits(p.day, 2));
  Put(&result, upper, "YY", year);
  Put(&result, upper, "MM", Digits(p.month, 2));
  Put(&result, upper, "HH", Digits(p.hour, 2));
  Put(&result, upper, "SS", Digits(p.second, 2));
  Put(&result, upper, "II", Digits(p.minute, 2));
  Put(&result, upper, "NNN", MonthText(p.month));
  return result;
}

std::string FormatDosDateTime(DosDateTime dos, std::string_view pattern) {
  return FormatDateTime(UnpackDosDateTime(dos), pattern);
}

std::string DosDateText(DosDateTime dos) { return FormatDosDateTime(dos, "MM-DD-YY"); }
std::string DosTimeText(DosDateTime dos) { return FormatDosDateTime(dos, "HH:II:SS"); }

std::string DayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? kDayNames[weekday] : "?????";
}
std::string DayAbbrev(int weekday) { return DayName(weekday).substr(0, 3); }
std::string MonthAbbrev(int month) {
  return std::string(MonthText(month));
}

const LocalClock& SystemClock() {
  static const LocalClock clock{
      [] {
        LocalTimeParts t = PlatformLocalTime(PlatformNowSeconds());
        return LocalDate{t.year, t.month, t.day, t.weekday};
      },
      [] {
        int64_t millis = PlatformNowMillis();
        // Second and hundredths come from one reading, so they belong together. Rounding down
        // keeps the hundredths from going negative before 1970: -1 ms is second -1 with 99
        // hundredths.
        int64_t seconds = FloorDiv(millis, 1000);
        LocalTimeParts t = PlatformLocalTime(seconds);
        int hundredths = static_cast<int>(millis - seconds * 1000) / 10;
        return LocalTime{t.hour, t.minute, t.second, hundredths};
      }};
  return clock;
}

LocalDate ReadLocalDate(const LocalClock& clock) { return clock.read_date(); }
LocalTime ReadLocalTime(const LocalClock& clock) { return clock.read_time(); }

namespace {

DateTimeParts Combine(const LocalDate& d, const LocalTime& t) {
  return {d.year, d.month, d.day, t.hour, t.minute, t.second};
}

// Enough for any real clock; a clock that keeps jumping is taken as it stands after that.
constexpr int kMaxClockRereads = 10;

}  // namespace

DosDateTime NowDos(const LocalClock& clock) {
  DosDateTime first = 0;
  DosDateTime second = 0;
  for (int attempt = 0; attempt < kMaxClockRereads; ++attempt) {
    LocalDate d1 = clock.read_date();
    LocalTime t = clock.read_time();
    first = PackDosDateTime(Combine(d1, t));
    second = PackDosDateTime(Combine(clock.read_date(), t));
    // Both values share one time, so they differ just when the date changed between its two
    // readings. Then the time may belong to either day, and everything is read again.
    if (first == second) break;
  }
  return second;
}

DosDateTime NowDosQuick(const LocalClock& clock) {
  LocalDate d = clock.read_date();
  return PackDosDateTime(Combine(d, clock.read_time()));
}

DateTimeParts NowParts(const LocalClock& clock) {
  DateTimeParts parts;
  for (int attempt = 0; attempt < kMaxClockRereads; ++attempt) {
    LocalDate d1 = clock.read_date();
    LocalTime t = clock.read_time();
    LocalDate d2 = clock.read_date();
    parts = Combine(d2, t);
    // Comparing weekdays is enough to notice a midnight, provided the clock's reader sets the
    // weekday along with the date. Unlike NowDos, this keeps odd seconds.
    if (d1.weekday == d2.weekday) break;
  }
  return parts;
}

DosDateTime SecondsToLocalDos(int64_t seconds) {
  LocalTimeParts lt = PlatformLocalTime(seconds);
  DateTimeParts parts;
  parts.year = lt.year;
  parts.month = lt.month;
  parts.day = lt.day;
  parts.hour = lt.hour;
  parts.minute = lt.minute;
  parts.second = lt.second;
  return PackDosDateTime(parts);
}

int64_t LocalDosToSeconds(DosDateTime date) {
  DateTimeParts p = UnpackDosDateTime(date);
  return PlatformLocalToSeconds(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

}  // namespace korvane
