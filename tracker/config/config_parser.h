// The configuration file's line parser: sections, the keywords of each section and the
// completion of the settings after the last line. It reports bad lines; it never ends the run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tracker/config/prepared_line.h"
#include "tracker/core/run_context.h"

namespace korvane {

enum class ConfigSection { kNone, kMain, kLink, kStat, kDout };

// The state of one pass over the configuration file.
struct ConfigParser {
  explicit ConfigParser(RunContext& context) : ctx(context) {}
  RunContext& ctx;
  ConfigSection section = ConfigSection::kNone;
  bool file_box_given = false;  // the current link block had a FILEBOX line
  std::string problem;          // what is wrong with the line a handler refused

  // Notes why the line is refused; always false, so that a handler can return it.
  bool Wrong(std::string why) {
    problem = std::move(why);
    return false;
  }

  // The address that partial addresses are completed from: the first ADDRESS, else 0:0/0.0.
  NetAddress DefaultAddress() const;
};

// One keyword line of a section; false when the line is an error there (parser.problem then
// says why, without the keyword).
bool ApplyMainKeyword(ConfigParser& parser, const std::string& keyword, const std::string& value);
bool ApplyLinkKeyword(ConfigParser& parser, const std::string& keyword, const std::string& value);
bool ApplyStatKeyword(ConfigParser& parser, const std::string& keyword, const std::string& value);

// Every keyword each section knows, taken from the tables the lines are matched against (the
// manual page of the configuration file is checked against them).
std::vector<std::string> MainKeywordNames();
std::vector<std::string> LinkKeywordNames();
std::vector<std::string> StatKeywordNames();

// Splits a prepared line at its first "=": keyword trimmed and upper-cased, value trimmed.
void SplitKeywordLine(const std::string& line, std::string* keyword, std::string* value);

// Settings back to their defaults, with OLDINDEX and TASKNUMBER from the command line.
void ResetSettings(RunContext& ctx);

// What the settings get after the last line: the default address, DYNAMICPATH, OUTBOUND (the
// current folder; left empty when that is unknown), the ZMH slots in UTC, the catch-all link
// record, the arrow and the task tag.
void CompleteSettings(RunContext& ctx);

struct ConfigParseResult {
  enum Status { kOk, kBadLine, kIoError } status = kOk;
  int line = 0;        // the physical line of a bad line
  std::string reason;  // for a bad line: the keyword and what is wrong, "ZMH: minutes must be 00 or 30"
};

// Resets the settings, reads every line of an open reader into them and completes them.
ConfigParseResult ParseConfigurationLines(RunContext& ctx, PreparedLineReader& reader);

}  // namespace korvane
