// Reading the route file named by ROUTE into the routing rules, poll rules and events of the
// run, in file order; every error ends the run with code 16.
#pragma once

#include <string>

#include "common/status.h"
#include "tracker/config/prepared_line.h"
#include "tracker/core/run_context.h"

namespace korvane {

// The route file's full name: ROUTE, in home_dir when it names no directory.
std::string RouteFilePath(const RunContext& ctx);

struct RouteParseResult {
  enum Status { kOk, kBadLine, kIoError } status = kOk;
  int line = 0;        // the physical line of a bad line
  std::string reason;  // for a bad line: the command and what is wrong with it
};

// Reads every line of an open reader into ctx.rules (emptied first) and sets hours_rules_present.
RouteParseResult ParseRouteLines(RunContext& ctx, PreparedLineReader& reader);

// Reads the file named by ROUTE; "NUL" (any case) gives no rules. An error is shown and logged
// and returned with code 16; the run then ends.
Status ReadRouteFile(RunContext& ctx);

}  // namespace korvane
