// Reading the configuration file at the start of a run, and the start-up that follows it: the
// log set up with its begin lines.
#pragma once

#include <string>

#include "common/status.h"
#include "tracker/core/run_context.h"

namespace korvane {

// The configuration file's full name: config_file_name, in home_dir when it names no directory.
std::string ConfigFilePath(const RunContext& ctx);

// Reads the configuration file into ctx.settings and completes the start-up in its order: the
// packet file, the configured log with its begin lines, the file closed, an empty screen line.
// An error is shown (and logged once the log is set up) and returned with code 16; the run
// then ends.
Status ReadConfiguration(RunContext& ctx);

}  // namespace korvane
