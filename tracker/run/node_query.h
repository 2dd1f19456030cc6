// The nodelist query of "korvane /#addr": what the nodelist says about a node, its region and
// hub, its system and work time, and how the rules would route mail to it now, on the console.
#pragma once

#include <string>

#include "tracker/core/run_context.h"

namespace korvane {

// Writes the answer for `query_text` (the address as typed) to the console.
void NodelistQuery(RunContext& ctx, const std::string& query_text);

// Query mode, once the configuration, route file and index are loaded: answers the query of the
// command line, with the routing of the run's current event. Writes no file.
void RunQuery(RunContext& ctx);

}  // namespace korvane
