// EndRun: every orderly end of a run passes here, so the log always gets its "end" line and no
// busy flag of ours outlives the run.
#include "tracker/core/end_run.h"

#include <string>

#include "common/platform.h"

namespace korvane {

void RaiseExitFloor(RunContext& ctx, int code, const std::string& reason) {
  if (code <= ctx.state.exit_floor) return;
  ctx.state.exit_floor = code;
  ctx.state.exit_floor_reason = reason.empty() ? ctx.log.last_error_text : reason;
}

void ShowExitReason(const std::string& reason, const std::string& detail) {
  ConsoleFlush();  // after the screen lines that came before it
  ConsoleErrorLine("korvane: " + reason);
  if (!detail.empty()) ConsoleErrorLine("korvane: " + detail);
}

int FinalExitCode(const RunContext& ctx, int code) {
  return code > ctx.state.exit_floor ? code : ctx.state.exit_floor;
}

void RunExitCleanups(RunContext& ctx) {
  std::vector<std::function<void()>> cleanups;
  cleanups.swap(ctx.exit_cleanups);
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

int EndRun(RunContext& ctx, int code) { return EndRun(ctx, Status::Error(code, "")); }

int EndRun(RunContext& ctx, const Status& ended) {
  LogLine(ctx.log, '+', "end");
  LogClearError(ctx.log);
  RunExitCleanups(ctx);
  const int final_code = FinalExitCode(ctx, ended.code());
  ConsoleFlush();
  if (final_code == 0) return final_code;
  if (ended.code() == final_code && !ended.message().empty()) {
    ShowExitReason(ended.message(), ended.detail());
  } else if (!ctx.state.exit_floor_reason.empty()) {
    ShowExitReason(ctx.state.exit_floor_reason);
  } else {
    ShowExitReason("exit code " + std::to_string(final_code));
  }
  return final_code;
}

}  // namespace korvane
