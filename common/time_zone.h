// The local time zone from a TZ-style rule string ("EST5EDT,M3.2.0,M11.1.0", the ten-field form,
// or a zone name of the system's database), used to state UTC times and to tell local time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dates.h"

namespace korvane {

inline constexpr std::string_view kDefaultTzString = "PST8PDT";

// Set it with SetTimeZone before use (that also places the default daylight dates in the year).
struct TimeZone {
  std::string tz_string{kDefaultTzString};  // the rule string in force, at most 255 characters
  // The rule parsed for it: the same, or the rule of the zone a name of the database gives.
  std::string rule_text{kDefaultTzString};
  std::string std_name = "PST";
  std::string dst_name = "PDT";
  int32_t std_offset = 28800;  // seconds to add to local time for UTC (positive west)
  int32_t dst_offset = 25200;
  bool has_dst = true;
  UnixTime dst_start = 0;      // local instants of this year at which daylight time begins and ends
  UnixTime dst_end = 0;
  bool tz_valid = false;
  int rule_year = 0;           // the year dst_start and dst_end fall in
};

// Parses the rule string into tz for the given year (the year the daylight dates fall in);
// on failure the PST8PDT defaults are in force. Returns tz_valid. ":Area/City", and "Area/City"
// that is no rule, name a zone of the system's zone database: the rule its file gives for the
// present is used (a name that no file answers fails).
bool SetTimeZone(TimeZone& tz, std::string_view rules, int year);
// The same for the current year of the local clock.
bool SetTimeZone(TimeZone& tz, std::string_view rules);
// The rule string of a zone of the database ("Europe/Moscow" gives "MSK-3"); false when none.
bool ZoneRuleByName(const std::string& name, std::string* rule);

bool TimeZoneValid(const TimeZone& tz);
const std::string& TzString(const TimeZone& tz);

// Whether daylight time is in force at a local instant. A start after the end in the year
// (southern hemisphere) means daylight time from the start to the end of the year and from the
// beginning of the year to the end.
bool IsDaylightTime(const TimeZone& tz, UnixTime local);

// Seconds to add to local time to obtain UTC, at a local instant or now by the local clock.
int32_t UtcOffset(const TimeZone& tz, UnixTime local);
int32_t UtcOffset(const TimeZone& tz, const LocalClock& clock = SystemClock());

// dst_name or std_name by the same test.
const std::string& ZoneName(const TimeZone& tz, UnixTime local);
const std::string& ZoneName(const TimeZone& tz, const LocalClock& clock = SystemClock());

// The current time in UTC by the time zone in force.
DosDateTime NowUtcDos(const TimeZone& tz, const LocalClock& clock = SystemClock());

// The same rules with the daylight dates placed in another year.
TimeZone ZoneForYear(const TimeZone& tz, int year);

// Whether daylight time is in force at an instant of UTC (seconds since 1970 UTC) by the dates of
// the zone's own year: the start is read in standard time, the end in daylight time, so that
// each instant of UTC has exactly one local time.
bool IsDaylightTimeAtUtc(const TimeZone& tz, int64_t utc);

// The local wall-clock instant of an instant of UTC, with the daylight dates of its own year.
UnixTime UtcToLocal(const TimeZone& tz, int64_t utc);
// The instant of UTC of a local wall-clock instant (daylight time decided as UtcOffset does).
int64_t LocalToUtc(const TimeZone& tz, UnixTime local);

// From now on the local clock of the process and the local times of files follow the zone,
// whatever TZ and the system say (the tracker's TZ keyword).
void UseZoneForLocalTime(const TimeZone& tz);

// Rewrites a ten-field zone text ("GMT0BST,3,-1,0,3600,10,-1,0,7200,3600": names and standard
// offset, start month, week (-1 last), weekday, time in seconds, the same for the end, daylight
// shift in seconds) into the rule form; false (text untouched) when it is not of that form.
bool RewriteTenFieldZone(std::string_view text, std::string* rules);

}  // namespace korvane
