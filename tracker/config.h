// Reading the configuration file at the start of a run, and the start-up that follows it: the
// log set up, the begin lines, the index opened and the route file read.
#pragma once

#include <string>

#include "tracker/run_context.h"

namespace korvane {

// The configuration file's full name: ConfigFileName, in HomeDir when it names no directory.
std::string ConfigFilePath(const RunContext& ctx);

// Reads the configuration file into ctx.settings and completes the start-up in its order: the
// packet file, the configured log with its begin lines, the file closed, an empty screen line,
// the nodelist index opened, the route file read. Any error ends the run with code 16.
void ReadConfiguration(RunContext& ctx);

}  // namespace korvane
