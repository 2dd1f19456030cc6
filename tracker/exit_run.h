// The orderly end of a tracker run from any stage: the "end" log line, the held resources
// released, and the exit code raised to the run's exit floor.
#pragma once

#include "tracker/run_context.h"

namespace korvane {

// Logs "end" at level "+", discards a pending log error, runs the exit cleanups and ends the
// process with max(code, ExitFloor). Does not return.
[[noreturn]] void ExitRun(RunContext& ctx, int code);

// Runs and forgets the exit cleanups, last registered first (also on the fault exit).
void RunExitCleanups(RunContext& ctx);

// The code ExitRun ends with for `code`.
int FinalExitCode(const RunContext& ctx, int code);

}  // namespace korvane
