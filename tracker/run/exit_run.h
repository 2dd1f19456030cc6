// The orderly end of a tracker run: the "end" log line, the held resources released, and the
// exit code raised to the run's exit floor. A stage that must end the run writes its screen and
// log lines and returns Status::Error(exit code, text); only the run sequence ends the run.
#pragma once

#include "common/status.h"
#include "tracker/run/run_context.h"

namespace korvane {

// Mail could not be written (a write error while packing, a busy flag that could not be made,
// an area that could not be scanned to its end); it stays unsent.
inline constexpr int kExitMailUnwritten = 32;

// Raises the run's exit floor to `code` (the highest code met so far wins).
void RaiseExitFloor(RunContext& ctx, int code);

// Logs "end" at level "+", discards a pending log error, runs the exit cleanups, flushes the
// screen and returns the code the process ends with: max(code, ExitFloor).
int EndRun(RunContext& ctx, int code);

// Runs and forgets the exit cleanups, last registered first (also on the fault exit).
void RunExitCleanups(RunContext& ctx);

// The code EndRun returns for `code`.
int FinalExitCode(const RunContext& ctx, int code);

}  // namespace korvane
