// The tracker's run sequence: start-up, the stages of the run in their order, and the end.
// A stage that must end the run returns its status here, and only here is the exit code decided;
// faults that escape a stage end the run with exit code 1 and a line on stderr, nothing logged.
#include "tracker/run/run.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/time_zone.h"
#include "tracker/run/command_line.h"
#include "tracker/config/config.h"
#include "tracker/service/dynamic_base.h"
#include "tracker/events/events.h"
#include "tracker/core/exit_codes.h"
#include "tracker/core/end_run.h"
#include "tracker/run/home_dir.h"
#include "tracker/run/index_start.h"
#include "tracker/run/node_query.h"
#include "tracker/outbound/outbound.h"
#include "tracker/scan/pack_recovery.h"
#include "tracker/events/polls.h"
#include "tracker/events/repack.h"
#include "tracker/config/route_file.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"
#include "tracker/core/signal_stop.h"
#include "tracker/core/start_time.h"
#include "tracker/core/version.h"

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
    return lock + " cannot be opened (error " + std::to_string(holder.open_error) + ": " +
           ErrorText(holder.open_error) + ")";
  }
  if (holder.pid == 0) return lock + " is held by another process";
  return lock + " is held by process " + std::to_string(holder.pid);
}

Status TakeInstanceGuard(RunContext& ctx) {
  InstanceGuardHolder holder;
  if (AcquireInstanceGuard(kInstanceEventName, &holder)) return Status::Ok();
  const std::string who = GuardHolderText(holder);
  ConsoleWriteLine("Other task is running!");
  ConsoleWriteLine(who);
  ConsoleWriteLine("");
  LogLine(ctx.log, '!', "Other task is running");
  LogLine(ctx.log, '!', who);
  return Status::Error(kExitOtherTaskRunning, "Other task is running");
}

// The end of every run that did its work: the index closed (a failure ends with 8), then "Done.".
int FinishRun(RunContext& ctx) {
  const Status closed = CloseIndexAtEnd(ctx);
  if (!closed.ok()) return EndRun(ctx, closed);
  ConsoleWriteLine("");
  ConsoleWriteLine("Done.");
  ConsoleWriteLine("");
  return EndRun(ctx, 0);
}

// The seam's disk, put in place when the run reaches its step and kept until the run has ended.
class SeamInForce {
 public:
  explicit SeamInForce(const RunSeam& seam) : seam_(seam) {}
  void Reach(RunStep step) {
    if (seam_.disk != nullptr && step == seam_.disk_from && !scope_) scope_.emplace(*seam_.disk);
  }

 private:
  const RunSeam& seam_;
  std::optional<DiskScope> scope_;
};

// The stages between the guard and the end; the first that fails ends them with its status.
Status RunStages(RunContext& ctx, EventState& events, ScanSession& session, SeamInForce& seam) {
  if (!InitScanSession(ctx, session, events.current_event.event_name)) throw std::bad_alloc();
  ApplyEventToSession(events, session);
  seam.Reach(RunStep::kPackJournal);
  if (const Status journal = StartPackCommit(ctx, session); !journal.ok()) return journal;
  seam.Reach(RunStep::kScans);
  PrepareDynamicBase(ctx, events.previous_event.dynamic_pending != 0);

  StopIfSignalled(ctx);
  const Status repacked = DetectChangesAndRepack(ctx, events, session);
  if (!repacked.ok()) return repacked;
  StopIfSignalled(ctx);
  MakePolls(ctx, events, session);
  RunScans(ctx, session);
  StopIfSignalled(ctx);

  CreateRepackFlag(ctx);
  KillEmptyOutbounds(ctx, events);
  WriteCurrentEvent(ctx, events, session);
  return Status::Ok();
}

int Run(RunContext& ctx, const std::vector<std::string>& args, SeamInForce& seam) {
  InstallTerminationCleanup();
  SetUpTimeZone(ctx);
  ctx.state.home_dir = FindHomeDir();
  LogSetup(ctx.log, "KVR ", "NUL", "!");
  if (AsksForVersion(args)) {
    ConsoleWriteLine(VersionLine());
    return 0;
  }
  ShowBanner();

  for (const std::string& arg : args) ctx.options.arguments += " " + arg;
  const CommandLineResult parsed = ParseCommandLine(
      args, ctx.options, [&](const std::string& text) { LogLine(ctx.log, '!', text); },
      ctx.state.home_dir);
  if (parsed == CommandLineResult::kHelpShown) return kExitDone;
  if (parsed == CommandLineResult::kBadQuery) return kExitBadSettingsFile;
  TakeStartTime(ctx);
  // The configuration, with the log set up; then the index and the route file.
  Status started = ReadConfiguration(ctx);
  if (started.ok()) started = OpenIndexAtStart(ctx);
  if (started.ok()) started = ReadRouteFile(ctx);
  if (!started.ok()) return EndRun(ctx, started);

  if (ctx.options.query_given) {
    RunQuery(ctx);
    return FinishRun(ctx);
  }

  const Status guard = TakeInstanceGuard(ctx);
  if (!guard.ok()) return EndRun(ctx, guard);
  // A killed run's last steps between packing and marking are finished while its busy flags
  // still keep the mailer off the packets concerned.
  // A mark it could not make ends the run before anything is packed again.
  const Status recovered = RecoverInterruptedPacking(ctx);
  if (!recovered.ok()) return EndRun(ctx, recovered);
  // Only a dead run can have left flags with our task line in them: the guard is ours now. A
  // run that ended removed its template last: then there is nothing to look for.
  if (StaleFlagsMayBeLeft(ctx)) RemoveStaleBusyFlags(ctx);

  EventState events;
  SettleCurrentEvent(ctx, events);
  LogLine(ctx.log, '>', "TZ=" + TzString(ctx.tz));

  ScanSession session;
  Status ended;
  try {
    ended = RunStages(ctx, events, session, seam);
  } catch (...) {
    // The cleanups reach into the session (its held busy flags): run them while it exists.
    RunExitCleanups(ctx);
    throw;
  }
  // Also a run that a stage ended says "end" and lets its busy flags go while the session
  // still exists, before anything of the session is taken down.
  if (!ended.ok()) return EndRun(ctx, ended);
  return FinishRun(ctx);
}

}  // namespace

int RunTracker(RunContext& ctx, const std::vector<std::string>& args, const RunSeam& seam) {
  SeamInForce in_force(seam);
  try {
    return Run(ctx, args, in_force);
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
  return kExitInternalFault;
}

int TrackerMain(int argc, char** argv) {
  RunContext ctx;
  return RunTracker(ctx, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

}  // namespace korvane
