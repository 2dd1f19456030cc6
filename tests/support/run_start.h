// The start of a tracker run as the run sequence does it, for tests that drive the stages in
// this process: the configuration, the nodelist index, the route file, stopping at the first error.
#pragma once

#include "common/status.h"
#include "tracker/config/config.h"
#include "tracker/run/index_start.h"
#include "tracker/config/route_file.h"
#include "tracker/core/run_context.h"

namespace korvane::test {

inline Status StartTrackerRun(RunContext& ctx) {
  Status started = ReadConfiguration(ctx);
  if (started.ok()) started = OpenIndexAtStart(ctx);
  if (started.ok()) started = ReadRouteFile(ctx);
  return started;
}

}  // namespace korvane::test
