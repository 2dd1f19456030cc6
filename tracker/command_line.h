// The tracker's command line: the options into CmdOptions, illegal ones reported, and the
// usage text. A bad option never stops the run; only the help request ends it at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tracker/cmd_options.h"

namespace korvane {

enum class CommandLineResult {
  kGoOn,       // run with the options parsed
  kHelpShown,  // the usage text was shown: end with exit code 0 now
};

// Parses the arguments (without the program name) into `options`. Each illegal argument gives the
// screen line "Illegal option: " + its upper-case form, and the same text goes to `log_error`
// (level "!"); after the last argument one empty screen line follows if any was illegal.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args, CmdOptions& options,
                                   const std::function<void(const std::string&)>& log_error);

// The usage text, line by line.
const std::vector<std::string>& UsageLines();
void ShowUsage();

}  // namespace korvane
