// The pending empty line is written once, before the first line about a message of an area.
#include "tracker/core/screen_lines.h"

#include "common/log.h"
#include "common/platform.h"

namespace korvane {

void WritePendingBlankLine(RunContext& ctx) {
  if (!ctx.state.blank_line_pending) return;
  ConsoleWriteLine("");
  ctx.state.blank_line_pending = false;
}

void ShowAndLog(RunContext& ctx, char level, const std::string& text) {
  WritePendingBlankLine(ctx);
  ConsoleWriteLine(text);
  LogLine(ctx.log, level, text);
}

}  // namespace korvane
