// A fixed clock for one test: TZ and KORVANE_NOW are set while the object lives, so every
// reading of the clock and of local time gives the same instant.
#pragma once

#include <stdlib.h>

#include "common/platform.h"

namespace korvane::test {

class FixedClock {
 public:
  // `now`: seconds since 1970-01-01 00:00 UTC, as text; `tz`: a POSIX TZ string.
  explicit FixedClock(const char* now, const char* tz = "UTC0") {
    setenv("TZ", tz, 1);
    setenv("KORVANE_NOW", now, 1);
    PlatformResetTimeZone();
  }
  ~FixedClock() { unsetenv("KORVANE_NOW"); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace korvane::test
