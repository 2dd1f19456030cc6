// The end of a run asked for by a termination signal: once the message in hand is done, the run
// leaves by the fault path (busy flags released, the current-event file not written).
#pragma once

#include "tracker/core/run_context.h"

namespace korvane {

// Thrown where a run may stop: it carries the signal.
struct RunStopped {
  int signal = 0;
};

// Throws RunStopped when a termination signal came.
void StopIfSignalled(RunContext& ctx);

// The end of a stopped run: a line on stderr and at "!" in the log; returns the exit code
// (128 + the signal's number).
int EndStoppedRun(RunContext& ctx, const RunStopped& stop);

}  // namespace korvane
