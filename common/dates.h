// Dates and times: the packed DOS date, broken-down parts, seconds since 1970 and the text
// forms of message dates, Via lines and logs; also the local clock read consistently.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {


// Packed FAT date and time: bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour,
// 5-10 minute, 0-4 second/2.
using DosDateTime = uint32_t;

// Seconds since 1970-01-01 00:00 of a local wall-clock instant (no zone adjustment). Computed in
// 64 bits so that dates up to 2107 are right; stored files keep their own widths (JAM: unsigned
// 32-bit).
using UnixTime = int64_t;

struct DateTimeParts {
  int year = 1980;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool operator==(const DateTimeParts& a, const DateTimeParts& b);

struct LocalDate {
  int year = 1980, month = 1, day = 1;
  int weekday = 0;  // 0 = Sunday
};

struct LocalTime {
  int hour = 0, minute = 0, second = 0;
  int hundredths = 0;
};

// Where the local date and the local time are read from; tests pass their own readers.
struct LocalClock {
  std::function<LocalDate()> read_date;
  std::function<LocalTime()> read_time;
};

// The system clock (which honours KORVANE_NOW as a fixed instant).
const LocalClock& SystemClock();

// 28..31; February has 29 days in leap years.
int DaysInMonth(int year, int month);

// Packing drops an odd second; the year is held to 1980..2107.
DosDateTime PackDosDateTime(const DateTimeParts& parts);
// Seconds come back as twice the stored value.
DateTimeParts UnpackDosDateTime(DosDateTime dos);

// Day number of a date (1 January 1970 is 2440588) and back.
int64_t JulianDay(int year, int month, int day);
void JulianDayToDate(int64_t jd, int* year, int* month, int* day);

UnixTime PartsToUnix(const DateTimeParts& parts);
DateTimeParts UnixToParts(UnixTime t);
UnixTime DosToUnix(DosDateTime dos);
// Instants before 1980 give 1 January 1980 00:00, after 2107 the last DOS second.
DosDateTime UnixToDos(UnixTime t);

// 1 Sunday, 2 Monday, ... 7 Saturday.
int DosWeekday(DosDateTime dos);

// Pattern tokens (any case, first occurrence of each): DD day, MM month, YY year (four digits
// when the pattern holds YYYY), HH hour, II minute, SS second, NNN month abbreviation. The
// result has exactly the pattern's length.
std::string FormatDateTime(const DateTimeParts& parts, std::string_view pattern);
std::string FormatDosDateTime(DosDateTime dos, std::string_view pattern);
std::string DosDateText(DosDateTime dos);  // "MM-DD-YY"
std::string DosTimeText(DosDateTime dos);  // "HH:II:SS"

// The patterns of the message date field, the Via lines, the log lines and the traffic log.
inline constexpr std::string_view kMsgDatePattern = "DD NNN YY  HH:II:SS";
inline constexpr std::string_view kViaDatePattern = " DD NNN YYYY HH:II:SS UTC ";
inline constexpr std::string_view kLogDatePattern = " DD NNN HH:II:SS ";
inline constexpr std::string_view kTrafficDatePattern = "DD NNN YYYY HH:II:SS";
inline constexpr std::string_view kTrafficDatePatternBlanks = " DD NNN YYYY HH:II:SS ";

std::string DayName(int weekday);     // 0 = "Sunday" .. 6 = "Saturday", else "?????"
std::string DayAbbrev(int weekday);   // first three letters of DayName
std::string MonthAbbrev(int month);   // 1 = "Jan" .. 12 = "Dec", else "???"

LocalDate ReadLocalDate(const LocalClock& clock = SystemClock());
LocalTime ReadLocalTime(const LocalClock& clock = SystemClock());

// Date and time that belong together: a date read on both sides of the time reading, again
// while the two disagree (midnight passed in between).
DosDateTime NowDos(const LocalClock& clock = SystemClock());
// Date and time read once (where a midnight race does not matter).
DosDateTime NowDosQuick(const LocalClock& clock = SystemClock());
// Local date and time as parts, read date, time, date again while the weekdays differ.
DateTimeParts NowParts(const LocalClock& clock = SystemClock());

// DosDateTime of an instant (seconds since 1970) as the system's local wall-clock time, and back.
DosDateTime SecondsToLocalDos(int64_t seconds);
int64_t LocalDosToSeconds(DosDateTime date);

}  // namespace korvane
