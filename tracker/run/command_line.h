// The tracker's command line: the options into CmdOptions, illegal ones reported, and the
// usage text. A bad option never stops the run; the help request and a bad query end it at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tracker/core/cmd_options.h"

namespace korvane {

enum class CommandLineResult {
  kGoOn,       // run with the options parsed
  kHelpShown,  // the usage text was shown: end with exit code 0 now
  kBadQuery,   // /# with an address that does not parse: "Illegal address" shown, exit code 16
};

// "korvane 0.50": what --version and -V print.
std::string VersionLine();
// True when an argument asks for the version (--version, -V); looked at before anything else.
bool AsksForVersion(const std::vector<std::string>& args);

// Parses the arguments (without the program name) into `options`. Each illegal argument gives the
// screen line "Illegal option: " + its upper-case form, and the same text goes to `log_error`
// (level "!"); after the last argument one empty screen line follows if any was illegal.
// A /# whose address does not parse makes the run a query that fails: the screen line
// "Illegal address: " + the address as typed, and no later argument is looked at.
// `home_dir` is named by the usage text.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args, CmdOptions& options,
                                   const std::function<void(const std::string&)>& log_error,
                                   const std::string& home_dir = "");

// The usage text, line by line.
const std::vector<std::string>& UsageLines();
// The two lines that end the usage text: the home directory (or that KORVANE is not set) and
// the configuration file that a run with these options would read.
std::vector<std::string> UsageWhereLines(const std::string& home_dir,
                                         const std::string& config_name);
void ShowUsage(const std::string& home_dir, const std::string& config_name);

}  // namespace korvane
