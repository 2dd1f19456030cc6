// Everything one tracker run shares between its stages: run state, command-line options, time
// zone, log, settings, routing rules, macros and the nodelist index. Built once by the run
// sequence and passed by reference; a test builds a fresh one of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/time_zone.h"
#include "nodelist/index_reader.h"
#include "tracker/core/cmd_options.h"
#include "tracker/core/macro_table.h"
#include "tracker/core/route_rules.h"
#include "tracker/core/run_state.h"
#include "tracker/core/settings.h"

namespace korvane {

struct RunContext {
  RunState state;
  CmdOptions options;
  TimeZone tz;
  Log log;
  Settings settings;
  RouteRules rules;
  MacroTable macros;
  NodelistIndex index;

  // Called by EndRun at the end of the run: each stage that holds something another program
  // must not find left behind (a busy flag) registers its release here.
  std::vector<std::function<void()>> exit_cleanups;
};

}  // namespace korvane
