// Ending the run on a configuration or route file that cannot be used; both files share the
// screen and log lines of these failures.
#include "tracker/settings_file_exit.h"

#include "common/log.h"
#include "common/platform.h"
#include "tracker/exit_run.h"
#include "tracker/prepared_line.h"

namespace korvane {

void FailWithText(RunContext& ctx, const std::string& text) {
  ConsoleWriteLine("");
  ConsoleWriteLine(text);
  ExitRun(ctx, 16);
}

void FailToOpen(RunContext& ctx, const std::string& name) {
  FailWithText(ctx, "Can't open file " + name);
}

void FailWithLine(RunContext& ctx, const std::string& name, int line,
                  const std::string& reason) {
  const std::string where = LineErrorText(line, name);
  LogLine(ctx.log, '!', "Error in " + name);
  if (ctx.state.LogActive) {
    LogLine(ctx.log, '!', where);
    if (!reason.empty()) LogLine(ctx.log, '!', reason);
  }
  ConsoleWriteLine("");
  ConsoleWriteLine(where);
  if (!reason.empty()) ConsoleWriteLine(reason);
  ExitRun(ctx, 16);
}

}  // namespace korvane
