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

void FailWithLine(RunContext& ctx, const std::string& name, int line) {
  LogLine(ctx.log, '!', "Error in " + name);
  FailWithText(ctx, LineErrorText(line, name));
}

}  // namespace korvane
