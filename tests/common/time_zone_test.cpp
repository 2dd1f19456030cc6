// Tests of the TZ rule parser: offsets, the four date forms, the ten-field form, invalid strings
// falling back to PST8PDT, the daylight test in both hemispheres, and local time turned from UTC.
#include "common/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.h"
#include "common/platform.h"
#include "common/tzif.h"
#include "tests/support/test_support.h"
#include "tests/support/file_stamp.h"

namespace korvane::test {
namespace {

UnixTime At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return PartsToUnix({year, month, day, hour, minute, second});
}

// The state a rule gives: names, offsets and, with daylight time, its dates.
struct ZoneFields {
  const char* std_name;
  const char* dst_name;
  int32_t std_offset, dst_offset;
  bool has_dst;
  UnixTime start, end;
};

void ExpectFields(const TimeZone& tz, const ZoneFields& f, const std::string& label) {
  EXPECT_TRUE(TimeZoneValid(tz)) << label;
  EXPECT_EQ(tz.std_name, f.std_name) << label;
  EXPECT_EQ(tz.dst_name, f.dst_name) << label;
  EXPECT_EQ(tz.std_offset, f.std_offset) << label;
  EXPECT_EQ(tz.dst_offset, f.dst_offset) << label;
  EXPECT_EQ(tz.has_dst, f.has_dst) << label;
  if (f.has_dst) {
    EXPECT_EQ(tz.dst_start, f.start) << label;
    EXPECT_EQ(tz.dst_end, f.end) << label;
  }
}

TEST(TimeZone, ValidRuleStrings) {
  struct Case {
    const char* rules;
    int year;
    ZoneFields fields;
  } cases[] = {
      // No rules: the default dates, first Sundays of April and October at 02:00.
      {"EST5EDT", 2026, "EST", "EDT", 18000, 14400, true, At(2026, 4, 5, 2), At(2026, 10, 4, 2)},
      {"EST5EDT,M3.2.0,M11.1.0", 2026, "EST", "EDT", 18000, 14400, true, At(2026, 3, 8, 2),
       At(2026, 11, 1, 2)},
      {"est5edt;m3.2.0;m11.1.0", 2026, "est", "edt", 18000, 14400, true, At(2026, 3, 8, 2),
       At(2026, 11, 1, 2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, "CET", "CEST", -3600, -7200, true, At(2026, 3, 29, 2),
       At(2026, 10, 25, 3)},
      {"AAA+1:2:3BBB0:0:3,M2.5.0/0,M12.5.6/23:59", 2026, "AAA", "BBB", 3723, 3, true,
       At(2026, 2, 22, 0), At(2026, 12, 26, 23, 59)},
      {"EST5EDT4:30,M3.2.0,M11.1.0", 2026, "EST", "EDT", 18000, 16200, true, At(2026, 3, 8, 2),
       At(2026, 11, 1, 2)},
      {"IST-5:30", 2026, "IST", "IST", -19800, -19800, false, 0, 0},
      {"EST5", 2026, "EST", "EST", 18000, 18000, false, 0, 0},
      // Day of the year counting 29 February (n) and never counting it (Jn).
      {"AAA3BBB,59,J60/1", 2024, "AAA", "BBB", 10800, 7200, true, At(2024, 2, 29, 2),
       At(2024, 3, 1, 1)},
      {"AAA3BBB,59,J60/1", 2023, "AAA", "BBB", 10800, 7200, true, At(2023, 3, 1, 2),
       At(2023, 3, 1, 1)},
      {"AAA3BBB,0,J365", 2024, "AAA", "BBB", 10800, 7200, true, At(2024, 1, 1, 2),
       At(2024, 12, 31, 2)},
      // Weekday of the year: the first Sunday is 4 January 2026, the tenth Wednesday 11 March.
      {"AAA3BBB,w1.0,W10.3/4", 2026, "AAA", "BBB", 10800, 7200, true, At(2026, 1, 4, 2),
       At(2026, 3, 11, 4)},
      // An odd second in a rule time is lowered by one.
      {"EST5EDT,M3.2.0/2:00:01,M11.1.0/1:59:59", 2026, "EST", "EDT", 18000, 14400, true,
       At(2026, 3, 8, 2), At(2026, 11, 1, 1, 59, 58)},
  };
  for (const Case& c : cases) {
    TimeZone tz;
    ASSERT_TRUE(SetTimeZone(tz, c.rules, c.year)) << c.rules;
    ExpectFields(tz, c.fields, c.rules);
  }
}

TEST(TimeZone, SemicolonsBecomeCommasInTheStoredString) {
  TimeZone tz;
  SetTimeZone(tz, "EST5EDT;M3.2.0;M11.1.0", 2026);
  EXPECT_EQ(TzString(tz), "EST5EDT,M3.2.0,M11.1.0");
}

TEST(TimeZone, EmptyKeepsTheDefaultsAndIsValid) {
  TimeZone tz;
  EXPECT_TRUE(SetTimeZone(tz, "", 2026));
  EXPECT_EQ(TzString(tz), "");
  EXPECT_EQ(tz.std_offset, 28800);
  EXPECT_EQ(tz.dst_offset, 25200);
  EXPECT_EQ(tz.dst_start, At(2026, 4, 5, 2));
}

// TZDIR pointed at the zone files the tree carries, for the life of the object: no test
// depends on the machine's own zone database.
class FixtureZoneDatabase {
 public:
  FixtureZoneDatabase() {
    const char* old = std::getenv("TZDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZDIR", (SourceDir() + "/tests/data/zoneinfo").c_str(), 1);
  }
  ~FixtureZoneDatabase() {
    if (had_) {
      ::setenv("TZDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TZDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// ":Area/City" and "Area/City" name a zone of the database: the rule its file gives for the
// present is in force, the name is what the zone is shown as.
TEST(TimeZone, ZoneNamesOfTheDatabaseGiveTheirRules) {
  FixtureZoneDatabase database;
  struct Case {
    const char* text;
    const char* rule;
    ZoneFields fields;
  } cases[] = {
      {":Europe/Moscow", "MSK-3", {"MSK", "MSK", -10800, -10800, false, 0, 0}},
      {"Europe/Moscow", "MSK-3", {"MSK", "MSK", -10800, -10800, false, 0, 0}},
      {":Asia/Kathmandu", "<+0545>-5:45", {"+0545", "+0545", -20700, -20700, false, 0, 0}},
      // Daylight time from the last Saturday of March at 23:00 (the Sunday's "-1").
      {":America/Nuuk", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
       {"-02", "-01", 7200, 3600, true, At(2026, 3, 28, 23), At(2026, 10, 25, 0)}},
  };
  for (const Case& c : cases) {
    TimeZone tz;
    ASSERT_TRUE(SetTimeZone(tz, c.text, 2026)) << c.text;
    std::string rule;
    EXPECT_TRUE(ZoneRuleByName(c.text[0] == ':' ? c.text + 1 : c.text, &rule)) << c.text;
    EXPECT_EQ(rule, c.rule);
    EXPECT_EQ(TzString(tz), c.text);
    ExpectFields(tz, c.fields, c.text);
    if (c.fields.has_dst) {
      // Another year takes the same rule, without the name being looked up again.
      const TimeZone moved = ZoneForYear(tz, 2027);
      EXPECT_EQ(moved.dst_start, At(2027, 3, 27, 23)) << c.text;
      EXPECT_EQ(TzString(moved), c.text);
    }
  }
  // Names that no file of the database answers, or that are no names of it.
  for (const char* text : {":Mars/Olympus", "Mars/Olympus", ":", ":Europe/../Europe/Moscow",
                           ":/usr/share/zoneinfo/Europe/Moscow", ":Europe", ":Europe/"}) {
    TimeZone tz;
    EXPECT_FALSE(SetTimeZone(tz, text, 2026)) << text;
    EXPECT_EQ(TzString(tz), "PST8PDT") << text;
  }
}

// A zone file is read field by field; a short or old one gives no rule.
TEST(TimeZone, TzifFilesWithoutARuleGiveNone) {
  const std::string moscow = ReadFile(SourceDir() + "/tests/data/zoneinfo/Europe/Moscow");
  ASSERT_GT(moscow.size(), 100u);
  std::string rule;
  ASSERT_TRUE(TzifFooterRule(moscow, &rule));
  EXPECT_EQ(rule, "MSK-3");
  std::string old_version = moscow;
  old_version[4] = '\0';
  std::string no_footer = moscow.substr(0, moscow.size() - 7);  // "MSK-3\n" and its line feed
  for (const std::string& bytes : {old_version, no_footer, moscow.substr(0, 60),
                                   std::string("TZif2"), std::string()}) {
    EXPECT_FALSE(TzifFooterRule(bytes, &rule)) << bytes.size();
  }
}

TEST(TimeZone, InvalidStringsLeavePst8PdtInForce) {
  FixtureZoneDatabase database;  // "EST" is no zone there
  const char* cases[] = {
      "EST",                              // a name and nothing else
      "5EST",                             // no name
      "EST+EDT",                          // a sign without hours
      "EST5:",                            // ends with a colon
      "EST5::30EDT",                      // an empty minute
      "EST5:30:00:00EDT",                 // too many parts
      "EST99EDT",                         // no such offset
      "EST5EDT,M3.2.0",                   // a start rule without end
      "EST5EDT,X3.2.0,M11.1.0",           // an unknown date form
      "EST5EDT,M13.1.0,M11.1.0",          // month 13
      "EST5EDT,M3.6.0,M11.1.0",           // week 6
      "EST5EDT,M3.2.7,M11.1.0",           // weekday 7
      "EST5EDT,J0,J100",                  // Jn starts at 1
      "EST5EDT,366,10",                   // n ends at 365
      "EST5EDT,12a,100",                  // not a number
      "EST5EDT,M3.2.0/2:0:0:0,M11.1.0",   // a bad rule time
      "EST5EDT,M3.2.0,M11.1.0,M12.1.0",   // a third rule
      "EST5EDT,M3.2.0,M11.1.0x",          // trailing characters
      "EST5EDT 4",                        // a blank after the daylight name
  };
  for (const char* rules : cases) {
    TimeZone tz;
    SetTimeZone(tz, "CET-1CEST", 2026);
    EXPECT_FALSE(SetTimeZone(tz, rules, 2026)) << rules;
    EXPECT_FALSE(TimeZoneValid(tz)) << rules;
    EXPECT_EQ(TzString(tz), "PST8PDT") << rules;
    EXPECT_EQ(tz.std_name, "PST") << rules;
    EXPECT_EQ(tz.std_offset, 28800) << rules;
    EXPECT_EQ(tz.dst_offset, 25200) << rules;
    EXPECT_TRUE(tz.has_dst) << rules;
    EXPECT_EQ(tz.dst_start, At(2026, 4, 5, 2)) << rules;
    EXPECT_EQ(tz.dst_end, At(2026, 10, 4, 2)) << rules;
  }
}

TEST(TimeZone, TenFieldForm) {
  struct Case {
    const char* text;
    const char* rules;  // nullptr: not rewritten
  } cases[] = {
      {"GMT0BST,3,-1,0,3600,10,-1,0,7200,3600", "GMT0BST-1:0:0,M3.5.0/1:0:0,M10.5.0/2:0:0"},
      {"EST5EDT 3 2 0 7200 11 1 0 7200 3600", "EST5EDT+4:0:0,M3.2.0/2:0:0,M11.1.0/2:0:0"},
      {"IST-5:30XST,4,1,6,5430,9,5,6,0,1800", "IST-5:30XST-6:0:0,M4.1.6/1:30:30,M9.5.6/0:0:0"},
      {"GMT0BST,3,-1,0,-3600,10,-1,0,7200,3600", nullptr},  // a negative time
      {"GMT0BST,3,-1,0,1:00,10,-1,0,7200,3600", nullptr},   // not an integer
      {"GMT0,3,-1,0,3600,10,-1,0,7200,3600", nullptr},      // no daylight name
      {"GMT0BST,3,-1,0,3600,10,-1,0,7200", nullptr},        // nine fields
  };
  for (const Case& c : cases) {
    std::string rules = "untouched";
    EXPECT_EQ(RewriteTenFieldZone(c.text, &rules), c.rules != nullptr) << c.text;
    EXPECT_EQ(rules, c.rules ? c.rules : "untouched") << c.text;
  }

  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "GMT0BST,3,-1,0,3600,10,-1,0,7200,3600", 2026));
  EXPECT_EQ(TzString(tz), "GMT0BST,3,-1,0,3600,10,-1,0,7200,3600");
  EXPECT_EQ(tz.std_offset, 0);
  EXPECT_EQ(tz.dst_offset, -3600);
  EXPECT_EQ(tz.dst_start, At(2026, 3, 29, 1));
  EXPECT_EQ(tz.dst_end, At(2026, 10, 25, 2));
  EXPECT_FALSE(SetTimeZone(tz, "GMT0BST,3,-1,0,-3600,10,-1,0,7200,3600", 2026));
}

TEST(TimeZone, DaylightTestIsStrictAtBothEnds) {
  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "EST5EDT,M3.2.0,M11.1.0", 2026));
  struct Case {
    UnixTime local;
    bool daylight;
  } cases[] = {
      {At(2026, 1, 15, 12), false},
      {At(2026, 3, 8, 2), false},  // the start itself
      {At(2026, 3, 8, 2, 0, 1), true},
      {At(2026, 7, 1, 12), true},
      {At(2026, 11, 1, 2), false},  // the end itself
      {At(2026, 11, 1, 1, 59, 59), true},
      {At(2026, 12, 24, 12), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDaylightTime(tz, c.local), c.daylight) << c.local;
    EXPECT_EQ(UtcOffset(tz, c.local), c.daylight ? 14400 : 18000) << c.local;
    EXPECT_EQ(ZoneName(tz, c.local), c.daylight ? "EDT" : "EST") << c.local;
  }
  ASSERT_TRUE(SetTimeZone(tz, "EST5", 2026));
  EXPECT_FALSE(IsDaylightTime(tz, At(2026, 7, 1, 12)));
}

// Daylight time that begins in October and ends in April spans the turn of the year.
TEST(TimeZone, SouthernHemisphereHasDaylightTimeInItsSummer) {
  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "AEST-10AEDT,M10.1.0,M4.1.0/3", 2026));
  EXPECT_GT(tz.dst_start, tz.dst_end);
  struct Case {
    UnixTime local;
    bool daylight;
  } cases[] = {
      {At(2026, 1, 15, 12), true},
      {At(2026, 4, 5, 2, 59, 59), true},
      {At(2026, 4, 5, 3), false},
      {At(2026, 6, 21, 12), false},
      {At(2026, 10, 4, 2), false},
      {At(2026, 10, 4, 2, 0, 1), true},
      {At(2026, 12, 25, 12), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDaylightTime(tz, c.local), c.daylight) << c.local;
    EXPECT_EQ(UtcOffset(tz, c.local), c.daylight ? -39600 : -36000) << c.local;
  }
}

TEST(TimeZone, CurrentOffsetAndUtcNowComeFromTheClock) {
  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "CET-1CEST,M3.5.0,M10.5.0/3", 2026));
  auto clock_at = [](DateTimeParts p) {
    return LocalClock{[p] {
                        int weekday = DosWeekday(PackDosDateTime(p)) - 1;
                        return LocalDate{p.year, p.month, p.day, weekday};
                      },
                      [p] { return LocalTime{p.hour, p.minute, p.second, 0}; }};
  };
  LocalClock summer = clock_at({2026, 7, 1, 0, 30, 0});
  EXPECT_EQ(UtcOffset(tz, summer), -7200);
  EXPECT_EQ(ZoneName(tz, summer), "CEST");
  EXPECT_EQ(NowUtcDos(tz, summer), PackDosDateTime({2026, 6, 30, 22, 30, 0}));
  LocalClock winter = clock_at({2026, 1, 1, 0, 30, 0});
  EXPECT_EQ(UtcOffset(tz, winter), -3600);
  EXPECT_EQ(ZoneName(tz, winter), "CET");
  EXPECT_EQ(NowUtcDos(tz, winter), PackDosDateTime({2025, 12, 31, 23, 30, 0}));
}

TEST(TimeZone, RulesFallInTheYearOfTheClock) {
  setenv("KORVANE_NOW", "1907755200", 1);  // 15 June 2030 12:00 UTC
  setenv("TZ", "UTC0", 1);
  PlatformResetTimeZone();
  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "EST5EDT"));
  EXPECT_EQ(tz.dst_start, At(2030, 4, 7, 2));
  EXPECT_EQ(tz.dst_end, At(2030, 10, 6, 2));
  EXPECT_EQ(UtcOffset(tz), 14400);  // local 12:00 on 15 June is daylight time
  EXPECT_EQ(ZoneName(tz), "EDT");
  unsetenv("KORVANE_NOW");
  PlatformResetTimeZone();
}

// Each instant of UTC has one local time: the switch to daylight time is read in standard time,
// the switch back in daylight time; the dates are those of the instant's own year, whatever
// year the rules were read for.
TEST(TimeZone, UtcTurnsIntoLocalTimeAcrossTheSwitches) {
  struct Case {
    const char* rules;
    int64_t utc;
    UnixTime local;
    bool round_trip;  // false in the hour that the switch back repeats
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 3, 26, 0, 59, 59), At(2023, 3, 26, 1, 59, 59), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 3, 26, 1), At(2023, 3, 26, 2), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 3, 26, 1, 0, 2), At(2023, 3, 26, 3, 0, 2), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 10, 29, 0, 59, 58), At(2023, 10, 29, 2, 59, 58),
       true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 10, 29, 1), At(2023, 10, 29, 2), false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 10, 29, 2), At(2023, 10, 29, 3), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2023, 7, 1, 12), At(2023, 7, 1, 14), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2022, 12, 31, 23, 30), At(2023, 1, 1, 0, 30), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2026, 3, 29, 1, 0, 2), At(2026, 3, 29, 3, 0, 2), true},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2026, 1, 15, 2), At(2026, 1, 15, 13), true},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2026, 6, 21, 2), At(2026, 6, 21, 12), true},
      {"EST5", At(2026, 7, 1, 12), At(2026, 7, 1, 7), true},
      {"CET-1", At(2023, 11, 14, 22, 13, 20), At(2023, 11, 14, 23, 13, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " " +
                 FormatDateTime(UnixToParts(c.utc), "DD NNN YYYY HH:II:SS"));
    TimeZone tz;
    ASSERT_TRUE(SetTimeZone(tz, c.rules, 2026));
    EXPECT_EQ(UtcToLocal(tz, c.utc), c.local);
    if (c.round_trip) {
      EXPECT_EQ(LocalToUtc(tz, c.local), c.utc);
    }
  }
}

// With the zone of a TZ keyword in force, the clock and the files' local times follow it, not
// the system's zone; dropping it gives the system's zone back.
TEST(TimeZone, ZoneForLocalTimeReplacesTheSystemsZone) {
  setenv("KORVANE_NOW", "1700000000", 1);  // 14 November 2023 22:13:20 UTC
  setenv("TZ", "UTC0", 1);
  PlatformResetTimeZone();
  TimeZone tz;
  ASSERT_TRUE(SetTimeZone(tz, "CET-1CEST,M3.5.0,M10.5.0/3", 2026));
  UseZoneForLocalTime(tz);
  EXPECT_EQ(NowDos(), PackDosDateTime({2023, 11, 14, 23, 13, 20}));
  EXPECT_EQ(NowUtcDos(tz), PackDosDateTime({2023, 11, 14, 22, 13, 20}));
  EXPECT_EQ(PlatformZoneString(), "Win-1");

  // A file dated in the summer takes the summer's offset.
  TempDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "x");
  const DosDateTime summer_noon = PackDosDateTime({2023, 7, 1, 12, 0, 0});
  ASSERT_TRUE(SetFileDateByName(file, summer_noon));
  PathInfo info;
  ASSERT_EQ(PlatformStatPath(file, &info).code(), 0);
  EXPECT_EQ(info.mtime_seconds, At(2023, 7, 1, 10));
  EXPECT_EQ(LocalDateOf(file), summer_noon);
  EXPECT_EQ(UtcDateOf(file), PackDosDateTime({2023, 7, 1, 10, 0, 0}));

  PlatformResetTimeZone();
  EXPECT_EQ(NowDos(), PackDosDateTime({2023, 11, 14, 22, 13, 20}));
  EXPECT_EQ(LocalDateOf(file), PackDosDateTime({2023, 7, 1, 10, 0, 0}));
  unsetenv("KORVANE_NOW");
}

}  // namespace
}  // namespace korvane::test
