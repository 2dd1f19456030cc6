// The pending empty line is written once, before the first line about a message of an area.
#include "tracker/core/screen_lines.h"

#include "common/log.h"
#include "common/platform.h"

namespace korvane {

void FlushBlankLine(RunContext& ctx) {
  if (!ctx.state.BlankLinePending) return;
  ConsoleWriteLine("");
  ctx.state.BlankLinePending = false;
}

void SayAboutMessage(RunContext& ctx, char level, const std::string& text) {
  FlushBlankLine(ctx);
  ConsoleWriteLine(text);
  LogLine(ctx.log, level, text);
}

}  // namespace korvane
