// One message of an area from its reading to its end: flags and addresses settled, accepted or
// left alone, routed, placed or packed, receipted, reported, and marked sent or deleted.
#include "tracker/scan/scan_message.h"

#include <string>

#include "common/dates.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/outbound/outbound.h"
#include "tracker/routing/routing_flags.h"
#include "tracker/routing/routing_nodelist.h"
#include "tracker/routing/routing_own.h"
#include "tracker/service/service_messages.h"
#include "tracker/scan/scan_ping.h"
#include "tracker/scan/traffic_log.h"

namespace korvane {

namespace {

// The flags of the data model, from the attributes of the area's kind and the FLAGS codes.
void CollectFlags(RunContext& ctx, ScannedArea& scan, const MessageHeader& h, ScannedMessage& m) {
  MessageBase& b = *scan.base;
  const uint32_t mask = h.flags_mask;
  ScanFlags& f = m.scan;
  m.flags = CollectMessageFlags(b.FlavourAttributes(), mask, b.Kind() == BaseKind::kJam, false);
  f.in_transit = h.Has(Attribute::kInTransit);
  f.kill_sent = h.Has(Attribute::kKillSent) || HasCode(mask, "K/S");
  f.program = HasCode(mask, "PGM");
  f.return_receipt = h.Has(Attribute::kIsReturnReceipt);
  // What the dynamic base holds is sent again, whatever it says.
  f.sent = !scan.dynamic && (h.Has(Attribute::kSent) || HasCode(mask, "SNT"));
  const StoredMarks own = b.OwnMarks();
  f.locked = own.locked || HasCode(mask, "LOK");
  f.kill_file = own.kill_file || HasCode(mask, "KFS");
  f.truncate_file = own.truncate_file || HasCode(mask, "TFS");
  f.orphan = own.orphan;
  f.netmail_type = own.netmail_type;
  f.echomail = ctx.settings.CHECKSQUISHECHOMAIL && !scan.dynamic && b.IsEchomail();
}

// A JAM message may carry its routing command as a plain text line: the first such line counts.
void FindPlainRouteLine(RunContext& ctx, ScannedArea& scan, ControlLineState& lines,
                        const NetAddress& origin) {
  MessageBase& b = *scan.base;
  std::string line;
  while (!b.EndOfText()) {
    b.ReadLine(kMaxLineLength, &line);
    if (!line.empty() && line[0] != kCtrlA && IsRouteLine(line)) {
      CaptureRouteLine(lines, line);
      FindRouteHop(lines, ctx.settings, origin);
      break;
    }
  }
  b.RewindText();
}

// Zones from MSGID or DOMAIN, the INTL destination, the zone gate, the packed
// destination, the routing command's hop, local or transit.
void SettleAddresses(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                     const MessageHeader& header, ScannedMessage& m) {
  const Settings& s = ctx.settings;
  ControlLineState& lines = session.lines;
  if (s.USEMSGIDADDRESS && !lines.intl_seen && !lines.domain_seen) {
    NetAddress a;
    const std::string first = ExtractWord(lines.msgid_text, 1);
    if (!first.empty() && ParseAddressInText(first, &a) && a.net == m.origin.net &&
        a.node == m.origin.node && a.point == m.origin.point) {
      m.origin.zone = a.zone;
      m.destination.zone = a.zone;
    }
  }
  if (!lines.intl_seen && lines.domain_seen) {
    const NetAddress& dd = lines.domain_dest;
    const NetAddress& dor = lines.domain_orig;
    if (dd.net == m.destination.net && dd.node == m.destination.node &&
        dd.point == m.destination.point) {
      m.destination.zone = dd.zone;
    }
    if (dor.net == m.origin.net && dor.node == m.origin.node && dor.point == m.origin.point) {
      m.origin.zone = dor.zone;
    }
  }
  if (lines.intl_seen) {
    lines.intl_dest.point = m.destination.point;
  } else {
    lines.intl_dest = m.destination;
  }
  m.intl_dest = lines.intl_dest;
  m.zone_gated = lines.intl_seen && !SameAddress(lines.intl_dest, m.destination);
  m.packed_destination = m.destination;
  if (m.zone_gated) {
    m.packed_destination.zone = m.origin.zone;
    m.packed_destination.point = 0;
  }
  FindRouteHop(lines, s, m.origin);
  if (scan.base->Kind() == BaseKind::kJam && s.JAMROUTENOKLUDGE && !lines.route_seen) {
    FindPlainRouteLine(ctx, scan, lines, m.origin);
  }
  if (scan.dynamic || !s.USELOCALFLAG) {
    m.local = IsOwnAddress(s, m.origin);
  } else {
    m.local = header.Has(Attribute::kLocal);
  }
  m.flags.local = m.local;
  if (s.TRANSITWITHOUTFLAG && !m.scan.in_transit && !IsOwnAddress(s, m.destination) &&
      !IsOwnAddress(s, m.origin)) {
    m.scan.in_transit = true;
  }
  LogLine(ctx.log, '>', "Header parsed");
}

// A message that would not open is passed over and the area goes on. One that is not there (it
// went away meanwhile) has nothing to send; any other stays unsent, and the run ends with 32.
// Of a row of failures with one reason only the first gets its line; the area's end counts
// the rest.
void ReportOpenFailure(RunContext& ctx, ScannedArea& scan, const ScannedMessage& m,
                       const Status& failed) {
  const bool missing = failed.code() == kMsgNoFile;
  if (!missing) {
    RaiseExitFloor(ctx, kExitMailUnwritten);
    if (scan.open_error != 0 && failed.os_error() == scan.open_error) {
      ++scan.open_failures_unsaid;
      return;
    }
    scan.open_error = failed.os_error() != 0 ? failed.os_error() : failed.code();
    scan.open_reason = ErrorText(scan.open_error);
  }
  // A JAM message has no file of its own to name.
  const Status why = missing ? Status::OsError(kMsgNoFile, kErrFileNotFound, "") : failed;
  ShowAndLog(ctx, '!', "Can't open " + IntToStr(m.number) +
                                (scan.base->MessagesAreFiles() ? ".MSG" : "") +
                                OsReasonSuffix(why, MessageFileOf(scan, m.number)));
}

// The Orphan attribute, sent or not, KillSent cleared.
void MarkOrphan(RunContext& ctx, ScannedArea& scan, ScannedMessage& m, bool sent) {
  MessageBase& b = *scan.base;
  MessageHeader h = b.Header();
  h.SetAttribute(Attribute::kOrphan, true);
  h.SetAttribute(Attribute::kSent, sent);
  h.SetAttribute(Attribute::kKillSent, false);
  m.scan.in_transit = false;
  m.scan.kill_sent = false;
  if (Status written = b.WriteHeader(h); !written.ok()) ReportMarkFailure(ctx, scan, m, written);
}

// What the tracker leaves alone.
bool Accepted(RunContext& ctx, ScannedArea& scan, const ScannedMessage& m) {
  const ScanFlags& f = m.scan;
  if (f.locked || scan.base->IsDeleted() || f.sent || f.echomail || !f.netmail_type) return false;
  // The final destination decides: mail that only names us as its zone gate is still to route.
  if (!ctx.settings.EXPORTLOCAL && IsOwnAddress(ctx.settings, m.intl_dest)) return false;
  return f.in_transit || m.local;
}

bool HasFiles(const MessageFlags& f) { return f.file_attach || f.file_request || f.update_request; }

// The files of an attach or request leave only with mail written here: never for mail in
// transit, whatever origin it names, and with USELOCALFLAG off not for mail that a Via line
// shows to have come through another system.
bool FilesWrittenHere(const Settings& s, const ScannedMessage& m, const ControlLineState& lines) {
  if (m.scan.in_transit || !m.local) return false;
  return s.USELOCALFLAG || !lines.foreign_via_seen;
}

// Mail that claims to be ours but is not gets no flow or request line: it travels on as
// netmail, its attach or request flags with it, and the files stay where they are.
void KeepFilesForOwnMail(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                         ScannedMessage& m) {
  if (scan.dynamic || !m.local || !HasFiles(m.flags) ||
      FilesWrittenHere(ctx.settings, m, session.lines)) {
    return;
  }
  WritePendingBlankLine(ctx);
  ShowAndLog(ctx, '!', "Msg " + FormatAddress(m.origin) + ctx.settings.arrow +
                                FormatAddress(m.intl_dest) + ": " +
                                (m.flags.file_attach ? "Attach" : "Request") +
                                " not written here: packed without its files");
  m.flags.file_attach = false;
  m.flags.file_request = false;
  m.flags.update_request = false;
}

// The bounce the routing decision asks for, written into the dynamic base while the answered
// message is still the current one.
void WriteBounce(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                 const BounceRequest& b) {
  const AnsweredMessage answered = AnsweredOf(scan, m);
  uint32_t status = 0;
  if (b.kind == BounceRequest::Kind::kLoop) {
    WritePendingBlankLine(ctx);
    status = WriteLoopBounce(session.service, ctx, b.own_address, answered, session.lines,
                             m.intl_dest);
  } else {
    WritePendingBlankLine(ctx);
    std::string origin_reason;
    if (PassesNodelistCheck(ctx, m.origin, &origin_reason)) origin_reason.clear();
    if (!ReportBadDestination(ctx, m.origin, m.intl_dest, m.zone_gated, b.reason, origin_reason,
                              IsOwnAddress(ctx.settings, m.origin))) {
      return;
    }
    status = WriteBadDestinationBounce(session.service, ctx, b.own_address, answered,
                                       session.lines, b.reason, b.destination, m.zone_gated,
                                       ctx.index.names());
    if (status == 0) m.bounce_written = true;
  }
  if (status != 0) {
    DynamicBaseFailed(session, scan);
    return;
  }
  ctx.state.rescan_dynamic = true;
}

// The files of a local attach or request placed into the destination's outbound or file box,
// each flow or request line between its journal line and the word after it. Sets the area
// status on a failure that stops the area.
void PlaceFiles(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                MessageCommit& commit) {
  FilePlacing placing;
  StartPlacing(ctx, m, &placing);
  OutboundState& out = session.outbound;
  NodeLine line;
  while (NextFileLine(ctx, session, scan, m, &placing, &line)) {
    int status = placing.status;
    if (status == kOutboundOk) {
      // A kill between the line and the mark never writes it twice.
      const bool journaled = commit.BeforeLine(line.file, line.text);
      status = AddNodeLine(out, line, journaled);
      if (journaled) commit.AfterLine(status == kOutboundOk, line.file, line.made_new);
    }
    // The flag stays until the commit that covers the message's mark.
    status = EndNodeLine(out, placing.target, line, status, true);
    EndFileField(ctx, session, scan, m, &placing, status);
  }
}

// The routing decision, the files of an attach or request, the bounces. False when the
// message goes no further (left alone, or straight to the end of the message).
bool Route(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
           MessageCommit& commit) {
  RouteInput in;
  in.origin = m.origin;
  in.destination = m.destination;
  in.flags = m.flags;
  in.dynamic = scan.dynamic;
  in.redirected = m.zone_gated;
  in.lines = &session.lines;
  m.decision = DecideRoute(ctx, session.routing, in);
  const RouteDecision& d = m.decision;
  if (d.bounce_due) WriteBounce(ctx, session, scan, m, d.bounce);
  if (d.action == RouteAction::kRoute) LogLine(ctx.log, '>', "Address computing completed");
  if (d.action == RouteAction::kLeaveAlone) return false;
  m.routed = true;
  if (d.action == RouteAction::kPlaceFiles) {
    PlaceFiles(ctx, session, scan, m, commit);
    m.handled = true;
    m.hop = m.destination;
    m.hop_flavour = d.own_flavour;
  } else {
    m.destination = d.destination;
    m.hop = d.hop;
    m.hop_flavour = d.hop_flavour;
    if (d.loop_sent_direct) m.notice1 = std::string(kLoopSentDirectText);
    if (d.bounced) {
      m.bounced = true;
      m.kill_bounced = m.bounce_written && ctx.settings.KILLBOUNCED;
      if (scan.status == 0) MarkOrphan(ctx, scan, m, true);
    }
  }
  if (scan.status != 0) return false;
  if (!m.bounced && SameAddress(m.hop, ZeroAddress)) return false;
  return true;
}

// The message packed for its hop: the packet made ready, the journal line, the append, the
// packet closed (a file box's renamed, its line noted only then) and the end of the packing.
void PackForHop(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                MessageCommit& commit) {
  PacketPlan plan;
  if (!PlanPacket(ctx, session, scan, m, &plan)) return;
  // A file box's packet is journaled under its final name, with the name it is built under.
  if (commit.BeforeAppend(plan.box ? plan.shown_name : plan.file, plan.box ? plan.file : "")) {
    const bool packed = AppendToPacket(session, m, plan);
    if (!packed || !plan.box) commit.AfterAppend(packed, plan.file);
    if (ClosePacket(ctx, session, scan, m, plan, packed)) {
      commit.AfterAppend(scan.status == 0, plan.shown_name);
    }
  } else {
    DropPacket(session, scan);
  }
  EndPacking(ctx, session, scan, m, plan);
}

// The receipt for an audit request.
void AuditReceipt(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m) {
  if (m.handled || !m.flags.audit_request || scan.status != 0) return;
  if (SameAddress(m.hop, ZeroAddress) || IsOwnAddress(ctx.settings, m.origin)) return;
  if (scan.dynamic && SameAddress(m.hop, session.lines.unpacked_from)) return;
  std::string reason;
  if (!PassesNodelistCheck(ctx, m.origin, &reason)) return;
  ShowAndLog(ctx, '!', "Audit requested");
  const uint32_t status =
      WriteAuditReceipt(session.service, ctx, OwnAddressInZone(ctx.settings, m.origin),
                        AnsweredOf(scan, m), session.lines, m.hop);
  if (status != 0) {
    DynamicBaseFailed(session, scan);
    return;
  }
  ctx.state.rescan_dynamic = true;
}

// What happened, on the screen and in the log.
void Report(RunContext& ctx, const ScannedMessage& m, bool deleted) {
  if (m.bounced) return;
  ReportParts p;
  p.hop = m.hop;
  p.intl_dest = m.intl_dest;
  p.zone_gated = m.zone_gated;
  p.routing_destination = m.destination;
  p.hop_flavour = m.hop_flavour;
  p.attach = m.handled && m.flags.file_attach;
  p.kill_file = m.scan.kill_file;
  p.truncate_file = m.scan.truncate_file;
  p.deleted = deleted;
  const std::string suffix = ReportSuffix(p);
  const std::string intl = FormatAddress(m.intl_dest);
  std::string screen;
  std::string log;
  if (m.handled && m.flags.file_attach) {
    screen = log = "Attached " + ShownFileName(m.subject) + " to " + intl + suffix;
  } else if (m.handled && m.flags.update_request) {
    screen = log = "Requested update " + ShownFileName(m.subject) + " from " + intl + suffix;
  } else if (m.handled) {
    screen = log = "Requested " + ShownFileName(m.subject) + " from " + intl + suffix;
  } else {
    const std::string route = FormatAddress(m.origin) + ctx.settings.arrow + intl + suffix;
    screen = "Packed msg " + route;
    log = "Packed " + route;
  }
  ConsoleWriteLine(screen);
  LogLine(ctx.log, ':', log);
}

enum class Next { kEndOfMessage, kNextOnly };

// One message from its opening to its mark: addresses, acceptance, routing, packing, the
// receipt, the kill decision, the report and the Sent mark. kNextOnly: the message was passed
// over, nothing of the end-of-message work is due.
Next RouteAndPackMessage(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                         ScannedMessage& m) {
  MessageBase& b = *scan.base;
  const Settings& s = ctx.settings;
  ResetControlLines(session.lines);
  m.number = b.CurrentNumber();
  if (s.DEBUGPRINT) {
    WritePendingBlankLine(ctx);
    ConsoleWriteLine("Reading msg #" + IntToStr(m.number));
  }
  LogLine(ctx.log, '>', "Processing msg #" + IntToStr(m.number));
  if (const Status opened = b.OpenMessage(); !opened.ok()) {
    ReportOpenFailure(ctx, scan, m, opened);
    return Next::kNextOnly;
  }
  LogLine(ctx.log, '>', "Opened successfully");
  const MessageHeader header = b.Header();
  m.destination = header.destination;
  m.origin = header.origin;
  m.subject = header.subject;
  CollectFlags(ctx, scan, header, m);
  SettleAddresses(ctx, session, scan, header, m);

  // Echomail is reported once and marked so.
  if (m.scan.echomail) {
    ShowAndLog(ctx, '!', "Msg " + FormatAddress(m.origin) + s.arrow +
                                  FormatAddress(m.intl_dest) + ": Echomail message");
    if (!m.scan.orphan) MarkOrphan(ctx, scan, m, true);
  }
  if (AnswerPing(ctx, session, scan, m, header)) return Next::kNextOnly;
  if (!Accepted(ctx, scan, m)) return Next::kNextOnly;
  LogLine(ctx.log, '>', "Yes, process it now");
  m.add_via = !(scan.dynamic && b.Header().Has(Attribute::kSent));
  KeepFilesForOwnMail(ctx, session, scan, m);

  // The journal lines of the message and its mark: one commit for its whole way.
  MessageCommit commit(ctx, session, scan, m);
  if (!Route(ctx, session, scan, m, commit)) {
    return m.routed ? Next::kEndOfMessage : Next::kNextOnly;
  }
  if (!m.handled && !m.bounced && !SameAddress(m.hop, NullAddress)) {
    PackForHop(ctx, session, scan, m, commit);
  }
  AuditReceipt(ctx, session, scan, m);
  TracePing(ctx, session, scan, m, header);
  WritePendingBlankLine(ctx);
  if (scan.status != 0) return Next::kEndOfMessage;

  // Kill decision.
  const bool kill = KillAfterPacking(s, scan, m);
  if (m.scan.kill_sent && !kill) {
    MessageHeader h = b.Header();
    h.SetAttribute(Attribute::kKillSent, false);
    if (Status written = b.WriteHeader(h); !written.ok()) ReportMarkFailure(ctx, scan, m, written);
  }
  Report(ctx, m, kill);

  LogLine(ctx.log, '>', "Setting sent flag");
  // Packed mail may wait for its packet's flush; the rest is marked now.
  commit.Mark(kill);
  return Next::kEndOfMessage;
}

// The end of a message, handled or not: dynamic mail left pending, a fresh file time for FIDO
// mail that stays, the busy report.
void EndOfMessage(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                  const ScannedMessage& m) {
  if (scan.dynamic && scan.status == kScanNodeBusy) session.dynamic_pending = true;
  if (scan.base->MessagesAreFiles() &&
      (scan.status != 0 || (m.routed && !m.bounced && SameAddress(m.hop, ZeroAddress)))) {
    // Mail that stays gets a fresh file time, so that the next fast rescan looks at it again.
    SetFileDateByName(scan.base->MessageFileName(m.number), NowDos());
  }
  // A flag that could not be made was reported once, at "!": the node is not busy, and its mail
  // stays without a busy line for every message.
  if (scan.status == kScanNodeBusy && session.outbound.flag_fault) scan.status = 0;
  if (scan.status == kScanNodeBusy) WritePendingBlankLine(ctx);
  ReportBusy(ctx, session.outbound.busy_node, &scan.status);
  if (scan.status == kScanPackFailed) scan.status = 0;
}

}  // namespace

std::string MessageFileOf(const ScannedArea& scan, uint32_t number) {
  if (scan.base->MessagesAreFiles()) return scan.base->MessageFileName(number);
  return scan.area->path + " #" + IntToStr(number);
}

std::string OsReasonSuffix(const Status& failed, const std::string& file) {
  const int code = failed.os_error() != 0 ? failed.os_error() : failed.code();
  return " (" + ErrorText(code) + ": " + file + ")";
}

void ReportMarkFailure(RunContext& ctx, const ScannedArea& scan, const ScannedMessage& m,
                       const Status& failed) {
  ShowAndLog(ctx, '!', "Can't mark msg #" + IntToStr(m.number) +
                                OsReasonSuffix(failed, MessageFileOf(scan, m.number)));
  RaiseExitFloor(ctx, kExitMailUnwritten);
}

void DynamicBaseFailed(ScanSession& session, ScannedArea& scan) {
  scan.status = kScanDynamicBaseFailed;
  scan.error = session.service.error;
}

MessageSource SourceOf(ScannedArea& scan) { return SourceOfBase(*scan.base); }

AnsweredMessage AnsweredOf(ScannedArea& scan, const ScannedMessage& m) {
  AnsweredMessage a;
  a.source = SourceOf(scan);
  a.origin = m.origin;
  a.destination = m.intl_dest;
  a.packed_destination = m.packed_destination;
  a.program = m.scan.program;
  a.return_receipt = m.scan.return_receipt;
  return a;
}

void ProcessMessage(RunContext& ctx, ScanSession& session, ScannedArea& scan) {
  ScannedMessage m;
  if (RouteAndPackMessage(ctx, session, scan, m) == Next::kEndOfMessage) {
    EndOfMessage(ctx, session, scan, m);
  }
  // The flags kept for the marks to come are bounded: when full, the commit comes now.
  if (session.outbound.flags.KeptFull()) {
    FlushHeldMarks(ctx, session, scan);
    ReleaseAreaFlags(session);
  }
  LogLine(ctx.log, '>', "So, let's go to next msg");
  scan.base->NextMessage();
}

}  // namespace korvane
