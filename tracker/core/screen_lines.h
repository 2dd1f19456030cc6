// Screen spacing of the lines about messages: one empty line between a "Scanning" line and the
// first line about a message, and the lines that go to the screen and the log alike.
#pragma once

#include <string>

#include "tracker/core/run_context.h"

namespace korvane {

// Writes the pending empty screen line, if any, and clears blank_line_pending.
void WritePendingBlankLine(RunContext& ctx);

// Screen and log with the same text (level as given), after the pending empty line.
void ShowAndLog(RunContext& ctx, char level, const std::string& text);

}  // namespace korvane
