// Ending the run on a configuration or route file that cannot be used: a blank line and the
// reason on the screen, then exit code 16.
#pragma once

#include <string>

#include "common/status.h"
#include "tracker/core/run_context.h"
#include "tracker/core/exit_codes.h"

namespace korvane {

// The reason on the screen after a blank line; returns Status::Error(16, text).
Status FailWithText(RunContext& ctx, const std::string& text);
// "Can't open file " + name.
Status FailToOpen(RunContext& ctx, const std::string& name);
// A bad line: "Error in " + name in the log, LineErrorText on the screen, and under it the
// reason (the keyword and what is wrong); both screen lines go to the log too once it is set up.
// Returns Status::Error(16, LineErrorText, reason).
Status FailWithLine(RunContext& ctx, const std::string& name, int line,
                    const std::string& reason);

}  // namespace korvane
