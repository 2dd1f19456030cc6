// Fuzz target for the time-zone rule parser: rule strings and the ten-field form, then the
// daylight test and offsets at a few instants of the year.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/time_zone.h"
#include "fuzz/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Zone names find no zone file: the answer never depends on the machine's zone database.
  setenv("TZDIR", "/dev/null/zoneinfo", 1);
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  const char* seeds[] = {"8EST5EDT,M3.2.0,M11.1.0", "8CET-1CEST,M3.5.0/2,M10.5.0/3",
                         "8GMT0BST,3,-1,0,3600,10,-1,0,7200,3600", "\x10<+0330>-3:30",
                         "8AEST-10AEDT,M10.1.0,M4.1.0/3", "8EST5EDT,J60/2,300/2", "8PST8PDT",
                         "8NZST-12NZDT-13:00:00,M9.5.0,M4.1.0/3"};
  int n = 0;
  for (const char* s : seeds) fuzz::WriteSeed(dir, "seed" + std::to_string(n++), s);
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the year the daylight dates are placed in.
  int year = 1970 + data[0] % 140;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  TimeZone tz;
  SetTimeZone(tz, text, year);
  if (TimeZoneValid(tz) != tz.tz_valid) abort();
  if (tz.tz_string.size() > 255) abort();
  if (!tz.tz_valid && tz.tz_string != kDefaultTzString) abort();  // the defaults are in force
  UnixTime starts[] = {0, tz.dst_start, tz.dst_end, tz.dst_start - 1, tz.dst_end + 1,
                       static_cast<UnixTime>(year - 1970) * 365 * 86400};
  for (UnixTime t : starts) {
    IsDaylightTime(tz, t);
    UtcOffset(tz, t);
    ZoneName(tz, t);
  }
  std::string rules;
  if (RewriteTenFieldZone(text, &rules)) {
    TimeZone tz2;
    SetTimeZone(tz2, rules, year);
  }
  return 0;
}
