// Stopping on a termination signal between messages, and the words and the code it ends with.
#include "tracker/core/signal_stop.h"

#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"

namespace korvane {

void StopIfSignalled(RunContext&) {
  const int sig = StopSignal();
  if (sig != 0) throw RunStopped{sig};
}

int EndStoppedRun(RunContext& ctx, const RunStopped& stop) {
  const std::string text = "Stopped by " + SignalName(stop.signal) + " after the message in hand";
  ConsoleErrorLine("korvane: " + text);
  LogLine(ctx.log, '!', text);
  return SignalExitCode(stop.signal);
}

}  // namespace korvane
