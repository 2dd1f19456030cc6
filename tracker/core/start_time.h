// The start time of a run: local date and time, the UTC offset belonging to it, and the UTC
// half-hour slot. Taken after the command line and again after a TZ keyword of the configuration.
#pragma once

#include "tracker/core/run_context.h"

namespace korvane {

// Sets run_start, run_utc_offset and now_slot from the clock and the run's time zone, re-reading
// while the offset changed during the reads (a switch between standard and daylight time).
void TakeStartTime(RunContext& ctx);

}  // namespace korvane
