// EndRun: every orderly end of a run passes here, so the log always gets its "end" line and no
// busy flag of ours outlives the run.
#include "tracker/run/exit_run.h"

#include <cstdio>

namespace korvane {

void RaiseExitFloor(RunContext& ctx, int code) {
  if (code > ctx.state.ExitFloor) ctx.state.ExitFloor = code;
}

int FinalExitCode(const RunContext& ctx, int code) {
  return code > ctx.state.ExitFloor ? code : ctx.state.ExitFloor;
}

void RunExitCleanups(RunContext& ctx) {
  std::vector<std::function<void()>> cleanups;
  cleanups.swap(ctx.exit_cleanups);
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

int EndRun(RunContext& ctx, int code) {
  LogLine(ctx.log, '+', "end");
  LogClearError(ctx.log);
  RunExitCleanups(ctx);
  const int final_code = FinalExitCode(ctx, code);
  std::fflush(stdout);
  return final_code;
}

}  // namespace korvane
