// The tracker run in this process through the program's own run sequence (RunTracker), for tests
// that look inside it or put a disk of their own under it: the environment set as a caller of the
// program sets it (home folder, clock, zone, lock folder), the instance guard let go afterwards.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/support/test_support.h"
#include "tracker/run/run.h"
#include "tracker/core/run_context.h"

namespace korvane::test {

struct HereRun {
  std::string home;  // KORVANE
  std::string now;   // KORVANE_NOW: the clock, in seconds since 1970
  std::string tz;    // TZ
  std::vector<std::string> args;
  RunSeam seam;
};

// The run's exit code; `ctx` is left as the run left it.
inline int RunTrackerHere(RunContext& ctx, const HereRun& run) {
  setenv("KORVANE", run.home.c_str(), 1);
  setenv("KORVANE_NOW", run.now.c_str(), 1);
  setenv("TZ", run.tz.c_str(), 1);
  MakeDirs(TestLockDir());
  setenv("KORVANE_LOCKDIR", TestLockDir().c_str(), 1);
  PlatformResetTimeZone();
  const int code = RunTracker(ctx, run.args, run.seam);
  ReleaseInstanceGuards();
  unsetenv("KORVANE_NOW");
  unsetenv("KORVANE");
  unsetenv("KORVANE_LOCKDIR");
  return code;
}

}  // namespace korvane::test
