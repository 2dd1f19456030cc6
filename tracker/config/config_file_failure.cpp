// Ending the run on a configuration or route file that cannot be used; both files share the
// screen and log lines of these failures.
#include "tracker/config/config_file_failure.h"

#include "common/log.h"
#include "common/platform.h"
#include "tracker/config/prepared_line.h"

namespace korvane {

Status FailWithText(RunContext&, const std::string& text) {
  ConsoleWriteLine("");
  ConsoleWriteLine(text);
  return Status::Error(kExitBadSettingsFile, text);
}

Status FailToOpen(RunContext& ctx, const std::string& name) {
  return FailWithText(ctx, "Can't open file " + name);
}

Status FailWithLine(RunContext& ctx, const std::string& name, int line,
                    const std::string& reason) {
  const std::string where = LineErrorText(line, name);
  LogLine(ctx.log, '!', "Error in " + name);
  if (ctx.state.log_active) {
    LogLine(ctx.log, '!', where);
    if (!reason.empty()) LogLine(ctx.log, '!', reason);
  }
  ConsoleWriteLine("");
  ConsoleWriteLine(where);
  if (!reason.empty()) ConsoleWriteLine(reason);
  return Status::Error(kExitBadSettingsFile, where, reason);
}

}  // namespace korvane
