// One area scanned from its opening to its closing: the base and its statistics file opened,
// the messages walked, renumbering and the rescan after it, the closing lines and errors.
#include <memory>
#include <string>

#include "common/dates.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/strings.h"
#include "msgbase/base_of_kind.h"
#include "tracker/core/end_run.h"
#include "tracker/outbound/outbound.h"
#include "tracker/routing/routing_own.h"
#include "tracker/scan/scan.h"
#include "tracker/core/signal_stop.h"
#include "tracker/scan/scan_message.h"
#include "tracker/scan/statistics.h"

namespace korvane {

namespace {

constexpr int kMaxRenumberRounds = 8;  // each successful round frees numbers; a few suffice

// The base object of the area's kind, opened and listed (the dynamic base in full, an area
// since the fast rescan's time where its kind can tell).
void OpenBase(RunContext& ctx, ScanSession& session, ScannedArea& scan) {
  scan.base = MakeMessageBase(
      scan.area->base_type == AreaRecord::kJam ? BaseKind::kJam : BaseKind::kFido,
      session.base_options);
  MessageBase& b = *scan.base;
  b.SetDefaultZone(MainAddress(ctx.settings).zone);
  b.SetPath(scan.area->path);
  scan.error = scan.dynamic ? b.Prepare() : b.PrepareSince(session.fast_rescan_since);
  scan.status = static_cast<uint32_t>(scan.error.code());
}

// With a fast rescan the next run lists only files newer than this run's start: messages that
// an area stopped early did not reach get a fresh time so that they keep their turn.
void KeepUnreachedMessages(RunContext& ctx, ScannedArea& scan) {
  if (!scan.base->MessagesAreFiles() || !ctx.settings.FIDOFASTRESCAN) return;
  const DosDateTime now = NowDos();
  for (; scan.base->HasMessage(); scan.base->NextMessage()) {
    SetFileDateByName(scan.base->MessageFileName(scan.base->CurrentNumber()), now);
  }
}

// Every message from the first while the area status stays 0.
void WalkMessages(RunContext& ctx, ScanSession& session, ScannedArea& scan) {
  scan.base->SetMode(MessageMode::kNetmail);
  scan.base->GotoMessage(1);
  LogLine(ctx.log, '>', "Message base opened");
  // A termination signal lets the message in hand finish, then the area ends.
  // After a failed commit nothing more is packed: its messages, unmarked, must not come again.
  while (scan.status == 0 && scan.base->HasMessage() && StopSignal() == 0 &&
         !session.commit.commit_failed) {
    ProcessMessage(ctx, session, scan);
  }
  FlushHeldMarks(ctx, session, scan);
  ReleaseAreaFlags(session);  // the flags kept for the area go after its commit
  if (scan.open_failures_unsaid > 0) {
    ShowAndLog(ctx, '!', "Can't open " + IntToStr(scan.open_failures_unsaid) +
                                  " more messages in " + scan.area->path + " (" +
                                  scan.open_reason + ")");
    scan.open_failures_unsaid = 0;
  }
  if (scan.status != 0) KeepUnreachedMessages(ctx, scan);
}

// At the end of the area, a FIDO listing that saw numbers above 31999 is renumbered; true when the scan is to
// start again at its first message.
bool RenumberAndRescan(RunContext& ctx, ScanSession& session, ScannedArea& scan) {
  MessageBase& b = *scan.base;
  if (scan.status != 0 || session.commit.commit_failed || !b.NeedsRenumber() ||
      StopSignal() != 0) {
    return false;
  }
  LogLine(ctx.log, '>', "Message base scanning completed");
  ConsoleWriteLine("Renumbering message base ...");
  LogLine(ctx.log, '+', "Renumbering message base ...");
  b.Renumber();
  if (b.Renumbered()) return true;
  if (b.RenumberOverflow()) {
    ConsoleWriteLine("Too many messages\a");
    LogLine(ctx.log, '!', "Too many messages");
    RaiseExitFloor(ctx, kExitMailUnwritten);  // the messages above the last number stay
  }
  return false;
}

// Damaged messages that the walk passed over or read only in part: said once for the area, and
// the run ends with 32, as the mail they held may not have gone.
void ReportDamage(RunContext& ctx, const ScannedArea& scan) {
  const MessageBase::Damage& d = scan.base->FoundDamage();
  if (d.count == 0) return;
  ShowAndLog(ctx, '!', "Damaged messages in " + scan.area->path + ": " + IntToStr(d.count) +
                                " (the first, number " + IntToStr(d.first_number) + ", " +
                                d.first_what + ")");
  RaiseExitFloor(ctx, kExitMailUnwritten);
}

}  // namespace

void ScanArea(RunContext& ctx, ScanSession& session, const AreaRecord& area, ScanKind kind) {
  if (session.commit.commit_failed) return;  // said already; the next run goes on
  ScannedArea scan;
  scan.area = &area;
  scan.dynamic = kind == ScanKind::kDynamic;
  LogLine(ctx.log, '>', "Entry ScanArea");
  OpenBase(ctx, session, scan);
  LogLine(ctx.log, '>', "Message base memory allocated");

  // The statistics file; its problems never stop the scan.
  if (scan.status == 0) {
    const int32_t r = OpenStatistics(scan.stats, area.statistics_file, MainAddress(ctx.settings),
                                     true);
    if (r != 0) WritePendingBlankLine(ctx);
    ReportStatisticsOpen(ctx.log, r, area.statistics_file);
  }

  if (scan.status == 0) {
    WalkMessages(ctx, session, scan);
    for (int round = 0; round < kMaxRenumberRounds && RenumberAndRescan(ctx, session, scan); ++round) {
      WalkMessages(ctx, session, scan);
    }
  }

  // A service message that could not be written stops the area with its own line.
  if (scan.status == kScanDynamicBaseFailed) {
    WritePendingBlankLine(ctx);
    const std::string text = "Error in dynamic message base" + ReasonSuffix(scan.error);
    ConsoleWriteLine(text + "\a");
    LogLine(ctx.log, '!', text);
    // The area stopped there: its later mail stays unsent.
    RaiseExitFloor(ctx, kExitMailUnwritten);
    scan.status = 0;
    scan.error = Status();
  }
  ReportDamage(ctx, scan);
  LogLine(ctx.log, '>', "Message base scanning completed");

  // The statistics file and the base closed.
  const int stats_error = CloseStatistics(scan.stats);
  if (stats_error != 0) WritePendingBlankLine(ctx);
  ReportStatisticsClose(ctx.log, stats_error, area.statistics_file);
  if (scan.status == 0) {
    scan.error = scan.base->Close();
    scan.status = static_cast<uint32_t>(scan.error.code());
  }
  LogLine(ctx.log, '>', "Message base closed");
  scan.base.reset();
  // Every mark of the area is in its file now: the journal's lines are done with.
  EndAreaCommit(ctx, session);
  LogLine(ctx.log, '>', "Message base memory deallocated");

  // A netmail folder that is not there is said in words: it is the usual typing slip.
  if (scan.status != 0) {
    // (A folder that is there but cannot be listed has an OS reason: it gets the number.)
    const bool no_folder = scan.status == kMsgNoDirectory && area.base_type == AreaRecord::kFido &&
                           !scan.dynamic && scan.error.os_error() == 0;
    const std::string text = no_folder
                                 ? "Netmail area " + area.path + ": folder does not exist"
                                 : "Error " + IntToStr(scan.status) + " in " + area.path +
                                       ReasonSuffix(scan.error);
    WritePendingBlankLine(ctx);
    ConsoleWriteLine(text + "\a");
    LogLine(ctx.log, '!', text);
    RaiseExitFloor(ctx, kExitMailUnwritten);
  }
  StopIfSignalled(ctx);
}

}  // namespace korvane
