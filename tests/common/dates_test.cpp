// Tests of the date routines: packing, day numbers past 2038, weekdays, the text patterns and
// the consistent reading of a clock across midnight.
#include "common/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform.h"

namespace korvane::test {
namespace {

// Checks the conversions between calendar parts, packed DOS stamps and Unix seconds against fixed
// values and against each other, then the text forms built from them. Packed stamps hold seconds
// in steps of two and years 1980 to 2107, which is why many cases use even seconds. The clock
// tests replace the system clock with a ticking one, or set it through the environment and put
// that back at the end.
TEST(Dates, PackAndUnpack) {
  // The year since 1980 sits from bit 25, month from 21, day from 16, hour from 11, minute from 5,
  // and half the seconds lowest. For 2026-03-07 09:05:03 the year field is 46 and the seconds
  // field 3 / 2 = 1, which unpacks as 2.
  struct Case {
    DateTimeParts parts;
    DosDateTime dos;
    DateTimeParts back;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000, {1980, 1, 1, 0, 0, 0}},
      {{2026, 3, 7, 9, 5, 3},
       (46u << 25) | (3u << 21) | (7u << 16) | (9u << 11) | (5u << 5) | 1u,
       {2026, 3, 7, 9, 5, 2}},  // the odd second is dropped
      {{2107, 12, 31, 23, 59, 59}, 0xFF9FBF7D, {2107, 12, 31, 23, 59, 58}},
      {{1975, 6, 1, 0, 0, 0}, (6u << 21) | (1u << 16), {1980, 6, 1, 0, 0, 0}},  // no wrap below 1980
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.parts), c.dos) << c.parts.year;
    EXPECT_EQ(UnpackDosDateTime(c.dos), c.back) << c.parts.year;
  }
}

TEST(Dates, UnixTimesAreRightBeyond2038) {
  // Each row is checked in both directions. 2147483648 is the first second that no longer fits a
  // signed 32-bit count.
  struct Case {
    DateTimeParts parts;
    UnixTime t;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 3, 1, 0, 0, 0}, 951868800},
      {{2026, 3, 7, 9, 5, 3}, 1772874303},
      {{2038, 1, 19, 3, 14, 8}, 2147483648LL},
      {{2099, 12, 31, 23, 59, 59}, 4102444799LL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartsToUnix(c.parts), c.t) << c.t;
    EXPECT_EQ(UnixToParts(c.t), c.parts) << c.t;
  }
  EXPECT_EQ(JulianDay(1970, 1, 1), 2440588);
  EXPECT_EQ(DosToUnix(PackDosDateTime({2099, 12, 31, 23, 59, 58})), 4102444798LL);
  EXPECT_EQ(UnixToDos(4102444798LL), PackDosDateTime({2099, 12, 31, 23, 59, 58}));
}

TEST(Dates, EveryDayRoundTrips) {
  // Weekdays from DosWeekday run from 1 for Sunday to 7 for Saturday, so Monday is 2.
  int prev_weekday = 2;  // 31 December 1979 was a Monday
  UnixTime prev = PartsToUnix({1979, 12, 31, 12, 34, 56});
  for (int year = 1980; year <= 2107; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        DateTimeParts p{year, month, day, 12, 34, 56};  // an even second survives packing
        UnixTime t = PartsToUnix(p);
        // A step of exactly 86400 seconds shows that no day is skipped or counted twice at month
        // ends and leap days. ASSERT stops at the first bad day instead of reporting thousands.
        ASSERT_EQ(t - prev, 86400) << year << "-" << month << "-" << day;
        ASSERT_EQ(UnixToParts(t), p);
        DosDateTime dos = PackDosDateTime(p);
        ASSERT_EQ(UnixToDos(t), dos);
        ASSERT_EQ(DosToUnix(dos), t);
        int weekday = DosWeekday(dos);
        // The expected weekday wraps from 7 back to 1: 7 % 7 + 1 = 1, while 2 % 7 + 1 = 3.
        ASSERT_EQ(weekday, prev_weekday % 7 + 1);
        prev = t;
        prev_weekday = weekday;
      }
    }
  }
  // DaysInMonth bounds the loop above, so the century rule gets its own check: 2000 is a leap
  // year, 2100 is not.
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
}

TEST(Dates, WeekdaysAndNames) {
  EXPECT_EQ(DosWeekday(PackDosDateTime({1980, 1, 1, 0, 0, 0})), 3);   // Tuesday
  EXPECT_EQ(DosWeekday(PackDosDateTime({2026, 12, 18, 0, 0, 0})), 6);  // Friday
  EXPECT_EQ(DosWeekday(PackDosDateTime({2000, 2, 29, 0, 0, 0})), 3);   // Tuesday
  // The name functions count days from 0, one less than DosWeekday, but months from 1. An index
  // out of range gives question marks.
  EXPECT_EQ(DayName(0), "Sunday");
  EXPECT_EQ(DayName(6), "Saturday");
  EXPECT_EQ(DayName(7), "?????");
  EXPECT_EQ(DayName(-1), "?????");
  EXPECT_EQ(DayAbbrev(3), "Wed");
  EXPECT_EQ(DayAbbrev(9), "???");
  EXPECT_EQ(MonthAbbrev(1), "Jan");
  EXPECT_EQ(MonthAbbrev(12), "Dec");
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(13), "???");
}

TEST(Dates, FormatPatterns) {
  const DateTimeParts march{2026, 3, 7, 9, 5, 3};
  const DateTimeParts y2001{2001, 11, 23, 23, 59, 58};
  struct Case {
    DateTimeParts parts;
    const char* pattern;
    const char* text;
  } cases[] = {
      {march, " DD NNN HH:II:SS ", " 07 Mar 09:05:03 "},
      {y2001, "DD NNN YY  HH:II:SS", "23 Nov 01  23:59:58"},
      {march, " DD NNN YYYY HH:II:SS UTC ", " 07 Mar 2026 09:05:03 UTC "},
      {march, "DD NNN YYYY HH:II:SS", "07 Mar 2026 09:05:03"},
      {march, "dd nnn yy hh:ii:ss", "07 Mar 26 09:05:03"},  // lower-case tokens
      {march, "MM-DD-YY", "03-07-26"},
      {march, "DD DD", "07 DD"},                  // only the first occurrence
      {march, "(YYYY)", "(2026)"},
      {march, "Y", "Y"},                          // no token: unchanged
      {{2026, 3, 123, 9, 5, 3}, "DD", "12"},      // too wide: the leading digits stay
      {{2026, 0, 7, 9, 5, 3}, "NNN.", "???."},
      {march, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.parts, c.pattern), c.text) << c.pattern;

  DosDateTime dos = PackDosDateTime({2005, 1, 2, 3, 4, 6});
  // The month comes first here: 01-02-05 is 2 January 2005.
  EXPECT_EQ(DosDateText(dos), "01-02-05");
  EXPECT_EQ(DosTimeText(dos), "03:04:06");
  EXPECT_EQ(FormatDosDateTime(dos, kViaDatePattern), " 02 Jan 2005 03:04:06 UTC ");
}

// Instants outside the packed range are held at its nearest end instead of wrapping.
TEST(Dates, UnixToDosHoldsToTheDosRange) {
  EXPECT_EQ(UnixToDos(0), PackDosDateTime({1980, 1, 1, 0, 0, 0}));
  EXPECT_EQ(UnixToDos(PartsToUnix({2200, 1, 1, 0, 0, 0})),
            PackDosDateTime({2107, 12, 31, 23, 59, 58}));
}

// A clock whose every reading advances by one second from a start instant.
struct TickingClock {
  UnixTime now;
  // Both lambdas hold a pointer to this object, so it must outlive the clock it returns and stay
  // where it is.
  LocalClock clock() {
    return {[this] {
              DateTimeParts p = UnixToParts(now++);
              // LocalDate counts weekdays from 0, hence the minus one.
              int weekday = DosWeekday(PackDosDateTime(p)) - 1;
              return LocalDate{p.year, p.month, p.day, weekday};
            },
            [this] {
              DateTimeParts p = UnixToParts(now++);
              return LocalTime{p.hour, p.minute, p.second, 0};
            }};
  }
};

TEST(Dates, ClockReadAcrossMidnightNeverMixesDays) {
  const UnixTime midnight = PartsToUnix({2026, 1, 1, 0, 0, 0});
  // The starts move midnight to before, between and after the single reads. Pairing the old date
  // with a time just past midnight would land almost a day too early and break the lower bound.
  for (UnixTime start = midnight - 6; start <= midnight + 2; ++start) {
    TickingClock ticking{start};
    LocalClock clock = ticking.clock();
    UnixTime got = DosToUnix(NowDos(clock));
    // The result is an instant that was really passed during the reads (to the even second).
    EXPECT_GE(got, (start - 1) / 2 * 2) << start - midnight;
    EXPECT_LE(got, ticking.now) << start - midnight;

    // A fresh clock is needed because the reads above have already moved the first one on.
    // NowParts keeps odd seconds, so its lower bound is start itself.
    TickingClock ticking2{start};
    LocalClock clock2 = ticking2.clock();
    UnixTime got2 = PartsToUnix(NowParts(clock2));
    EXPECT_GE(got2, start) << start - midnight;
    EXPECT_LE(got2, ticking2.now) << start - midnight;
  }
}

TEST(Dates, SystemClockFollowsTheInjectedInstant) {
  // This instant is 2026-03-07 09:05:03 UTC; EST5 lies five hours behind, so the local hour is 4.
  setenv("KORVANE_NOW", "1772874303", 1);
  setenv("TZ", "EST5", 1);
  PlatformResetTimeZone();
  LocalDate d = ReadLocalDate();
  LocalTime t = ReadLocalTime();
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 7);
  EXPECT_EQ(d.weekday, 6);  // Saturday
  EXPECT_EQ(t.hour, 4);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 3);
  EXPECT_EQ(NowDos(), PackDosDateTime({2026, 3, 7, 4, 5, 3}));
  EXPECT_EQ(NowDosQuick(), PackDosDateTime({2026, 3, 7, 4, 5, 3}));
  unsetenv("KORVANE_NOW");
  setenv("TZ", "UTC0", 1);
  PlatformResetTimeZone();
}

}  // namespace
}  // namespace korvane::test
