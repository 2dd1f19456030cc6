// The tracker's run sequence: start-up, the stages of the run in their order, and the end.
// Faults that escape a stage end the run with exit code 1 and a line on stderr, nothing logged.
#include "tracker/run.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/time_zone.h"
#include "tracker/command_line.h"
#include "tracker/config.h"
#include "tracker/dynamic_base.h"
#include "tracker/events.h"
#include "tracker/exit_run.h"
#include "tracker/home_dir.h"
#include "tracker/index_start.h"
#include "tracker/node_query.h"
#include "tracker/outbound.h"
#include "tracker/pack_recovery.h"
#include "tracker/polls.h"
#include "tracker/repack.h"
#include "tracker/run_context.h"
#include "tracker/scan.h"
#include "tracker/signal_stop.h"
#include "tracker/start_time.h"
#include "tracker/version.h"

namespace korvane {

namespace {

constexpr char kInstanceEventName[] = "/SEM32/Korvane/Is Running Now";

void ShowBanner() {
  ConsoleWriteLine("");
  ConsoleWriteLine(std::string(kProgramName) + " " + std::string(kVersionNumber) +
                   std::string(kVersionStage) + "     Korvane project");
  ConsoleWriteLine("Netmail tracker for FidoNet systems on Linux.");
  ConsoleWriteLine("Free software, provided as is, without any warranty.");
  ConsoleWriteLine("");
}

// The zone comes from TZ first, then from the operating system's own view of the zone; the TZ
// keyword of the configuration may replace it later.
void SetUpTimeZone(RunContext& ctx) {
  SetTimeZone(ctx.tz, PlatformGetEnv("TZ"));
  const std::string from_os = PlatformZoneString();
  if (!from_os.empty()) SetTimeZone(ctx.tz, from_os);
}

// Who keeps the guard, so that the sysop can find the other run (or the unusable lock folder).
std::string GuardHolderText(const InstanceGuardHolder& holder) {
  const std::string lock = "Lock file " + holder.lock_file;
  if (holder.open_error != 0) {
    return lock + " cannot be opened (error " + std::to_string(holder.open_error) + ")";
  }
  if (holder.pid == 0) return lock + " is held by another process";
  return lock + " is held by process " + std::to_string(holder.pid);
}

void TakeInstanceGuard(RunContext& ctx) {
  InstanceGuardHolder holder;
  if (AcquireInstanceGuard(kInstanceEventName, &holder)) return;
  const std::string who = GuardHolderText(holder);
  ConsoleWriteLine("Other task is running!");
  ConsoleWriteLine(who);
  ConsoleWriteLine("");
  LogLine(ctx.log, '!', "Other task is running");
  LogLine(ctx.log, '!', who);
  ExitRun(ctx, 4);
}

// The end of every run: the index closed (a failure ends with 8), then "Done.".
[[noreturn]] void FinishRun(RunContext& ctx) {
  CloseIndexAtEnd(ctx);
  ConsoleWriteLine("");
  ConsoleWriteLine("Done.");
  ConsoleWriteLine("");
  ExitRun(ctx, 0);
}

int Run(RunContext& ctx, int argc, char** argv) {
  InstallTerminationCleanup();
  SetUpTimeZone(ctx);
  ctx.state.HomeDir = FindHomeDir();
  LogSetup(ctx.log, "KVR ", "NUL", "!");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (AsksForVersion(args)) {
    ConsoleWriteLine(VersionLine());
    return 0;
  }
  ShowBanner();

  for (const std::string& arg : args) ctx.options.Arguments += " " + arg;
  const CommandLineResult parsed = ParseCommandLine(
      args, ctx.options, [&](const std::string& text) { LogLine(ctx.log, '!', text); },
      ctx.state.HomeDir);
  if (parsed == CommandLineResult::kHelpShown) return 0;
  if (parsed == CommandLineResult::kBadQuery) return 16;
  TakeStartTime(ctx);
  // The configuration ends with the log set up, the index opened and the route file read.
  ReadConfiguration(ctx);

  if (ctx.options.QueryGiven) {
    RunQuery(ctx);
    FinishRun(ctx);
  }

  TakeInstanceGuard(ctx);
  // A killed run's last steps between packing and marking are finished while its busy flags
  // still keep the mailer off the packets concerned.
  RecoverInterruptedPacking(ctx);
  // Only a dead run can have left flags with our task line in them: the guard is ours now.
  RemoveStaleBusyFlags(ctx);

  EventState events;
  SettleCurrentEvent(ctx, events);
  LogLine(ctx.log, '>', "TZ=" + TzString(ctx.tz));

  ScanSession session;
  try {
    if (!InitScanSession(ctx, session, events.CurrentEvent.EventName)) {
      throw std::bad_alloc();
    }
    ApplyEventToSession(events, session);
    StartPackCommit(ctx, session);
    PrepareDynamicBase(ctx, events.PreviousEvent.DynamicPending != 0);

    StopIfSignalled(ctx);
    DetectChangesAndRepack(ctx, events, session);
    StopIfSignalled(ctx);
    MakePolls(ctx, events, session);
    RunScans(ctx, session);
    StopIfSignalled(ctx);

    CreateRepackFlag(ctx);
    KillEmptyOutbounds(ctx, events);
    WriteCurrentEvent(ctx, events, session);
  } catch (...) {
    // The cleanups reach into the session (its held busy flags): run them while it exists.
    RunExitCleanups(ctx);
    throw;
  }
  FinishRun(ctx);
}

}  // namespace

int TrackerMain(int argc, char** argv) {
  RunContext ctx;
  try {
    return Run(ctx, argc, argv);
  } catch (const RunStopped& stop) {
    // A termination signal: the message in hand was finished; the flags go as on a fault.
    const int code = EndStoppedRun(ctx, stop);
    RunExitCleanups(ctx);
    return code;
  } catch (const std::bad_alloc&) {
    ConsoleErrorLine("korvane: internal fault: out of memory");
  } catch (const std::exception& e) {
    ConsoleErrorLine(std::string("korvane: internal fault: ") + e.what());
  } catch (...) {
    ConsoleErrorLine("korvane: internal fault");
  }
  // A fault ends the run at once, but no busy flag of ours may stay behind to block a node.
  RunExitCleanups(ctx);
  return 1;
}

}  // namespace korvane
