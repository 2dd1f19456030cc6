// The orderly end of a tracker run: the "end" log line, the held resources released, and the
// exit code raised to the run's exit floor. A stage that must end the run writes its screen and
// log lines and returns Status::Error(exit code, text); only the run sequence ends the run.
#pragma once

#include "common/status.h"
#include "tracker/core/exit_codes.h"
#include "tracker/core/run_context.h"

namespace korvane {


// Raises the run's exit floor to `code` (the highest code met so far wins); the line that
// says why is `reason`, else the last "!" line the run logged.
void RaiseExitFloor(RunContext& ctx, int code, const std::string& reason = "");

// Logs "end" at level "+", discards a pending log error, runs the exit cleanups, flushes the
// screen and returns the code the process ends with: max(code, exit_floor). A code other than 0
// also writes the line that decided it to stderr ("korvane: " + the line), so that a job whose
// output is dropped still tells why: `ended`'s message and detail when it decided the code,
// else the line that raised the exit floor.
int EndRun(RunContext& ctx, int code);
int EndRun(RunContext& ctx, const Status& ended);

// The stderr lines of a run that ends with a code other than 0 for a reason (and its detail).
void ShowExitReason(const std::string& reason, const std::string& detail = "");

// Runs and forgets the exit cleanups, last registered first (also on the fault exit).
void RunExitCleanups(RunContext& ctx);

// The code EndRun returns for `code`.
int FinalExitCode(const RunContext& ctx, int code);

}  // namespace korvane
