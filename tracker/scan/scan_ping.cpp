// PING answered at its destination, TRACE notices for PINGs in transit, with the guards against
// answers to answers and the bound on answers per run.
#include "tracker/scan/scan_ping.h"

#include <string>

#include "common/dates.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/flavour.h"
#include "tracker/routing/routing_own.h"
#include "tracker/core/end_run.h"
#include "tracker/core/screen_lines.h"
#include "tracker/service/service_messages.h"

namespace korvane {

namespace {

// Answers netmail to PING at one of our addresses and sends the sender a notice when such mail
// passes through. AnswerPing takes only messages for our own addresses and TracePing only those
// for others, already packed, so no message gets both. They share the counter ping_answers in the
// run state, and each sets rescan_dynamic once its mail is written, which makes RunScans go
// through the dynamic base after the netmail areas.
constexpr std::string_view kPingName = "PING";

// Mail no robot answers: from "PING" or from a service robot, a receipt, or from us.
bool FromRobotOrUs(const Settings& s, const MessageHeader& header, const ScannedMessage& m) {
  // Two robots answering each other would never stop, so a single hit is enough to refuse. A
  // receipt is looked for both in the header and in the scan's flags.
  return SameTextNoCase(TrimBlanks(header.from_name), kPingName) ||
         SameTextNoCase(TrimBlanks(header.from_name), kServiceFromName) ||
         header.Has(Attribute::kIsReturnReceipt) || m.scan.return_receipt ||
         IsOwnAddress(s, m.origin);
}

std::string UtcNowText() {
  return FormatDateTime(UnixToParts(PlatformNowSeconds()), kTrafficDatePattern);
}

std::string FromText(const RunContext& ctx, const ScannedMessage& m) {
  return FormatAddress(m.origin) + ctx.settings.arrow + FormatAddress(m.intl_dest);
}

// Whether one more answer may be written this run; the log says why not.
bool AnswerAllowed(RunContext& ctx, const ScannedMessage& m, const char* what) {
  // Replies and notices share the limit: after 50 of them the 51st is refused. The callers raise
  // the counter before they write, so a failed write uses up a place too.
  if (ctx.state.ping_answers < kMaxPingAnswersPerRun) return true;
  LogLine(ctx.log, '!', std::string(what) + " for msg " + FromText(ctx, m) + " not written: " +
                            IntToStr(kMaxPingAnswersPerRun) + " PING answers this run already");
  return false;
}

}  // namespace

bool AddressedToPing(const MessageHeader& header) {
  return SameTextNoCase(TrimBlanks(header.to_name), kPingName);
}

bool AnswerPing(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                const MessageHeader& header) {
  const Settings& s = ctx.settings;
  const ScanFlags& f = m.scan;
  // False leaves the message to the caller; true means it is finished with here, even when no
  // reply could be written.
  if (!s.PING || scan.dynamic || !AddressedToPing(header) || !IsOwnAddress(s, m.intl_dest)) {
    return false;
  }
  if (f.locked || scan.base->IsDeleted() || f.sent || f.echomail || !f.netmail_type ||
      header.Has(Attribute::kReceived) || FromRobotOrUs(s, header, m)) {
    return false;
  }
  // Left for the next run, unmarked.
  if (!AnswerAllowed(ctx, m, "PING reply")) return true;
  MessageBase& b = *scan.base;
  MessageHeader marked = header;
  marked.SetAttribute(Attribute::kReceived, true);
  // Without the stored mark a later run would answer again, so a failure here ends the work before
  // any reply is written.
  if (const Status written = b.WriteHeader(marked); !written.ok()) {
    ReportMarkFailure(ctx, scan, m, written);
    return true;
  }
  ShowAndLog(ctx, '!', "PING for " + FormatAddress(m.intl_dest) + " from " +
                                FormatAddress(m.origin));
  ctx.state.ping_answers++;
  const uint32_t status =
      WritePingReply(session.service, ctx, m.intl_dest, AnsweredOf(scan, m), session.lines,
                     UtcNowText());
  if (status != 0) {
    DynamicBaseFailed(session, scan);
    return true;
  }
  ctx.state.rescan_dynamic = true;
  // Deleted only after the reply is written. If that fails, the received mark already stored still
  // prevents a second answer.
  if (s.KILLPING) {
    if (const Status deleted = b.DeleteMessage(); !deleted.ok()) {
      ShowAndLog(ctx, '!', "Can't delete msg #" + IntToStr(m.number) +
                                    OsReasonSuffix(deleted, MessageFileOf(scan, m.number)));
      RaiseExitFloor(ctx, kExitMailUnwritten);
    }
  }
  return true;
}

void TracePing(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
               const MessageHeader& header) {
  const Settings& s = ctx.settings;
  if (!s.TRACE || scan.dynamic || scan.status != 0 || !AddressedToPing(header)) return;
  if (m.handled || m.bounced || !m.packed.ok || IsOwnAddress(s, m.intl_dest)) return;
  // The notice names the hop, so a message without a real one gets none.
  if (SameAddress(m.hop, ZeroAddress) || SameAddress(m.hop, NullAddress)) return;
  if (FromRobotOrUs(s, header, m)) return;
  // Asked last, so that the log mentions the limit only for a message otherwise due a notice.
  if (!AnswerAllowed(ctx, m, "TRACE notice")) return;
  ctx.state.ping_answers++;
  const std::string flavour = TrimBlanks(FlavourName(m.hop_flavour));
  const uint32_t status =
      WriteTraceNotice(session.service, ctx, OwnAddressInZone(s, m.origin), AnsweredOf(scan, m),
                       session.lines, UtcNowText(), m.hop, flavour);
  if (status != 0) {
    DynamicBaseFailed(session, scan);
    return;
  }
  ctx.state.rescan_dynamic = true;
}

}  // namespace korvane
