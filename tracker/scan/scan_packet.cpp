// A message packed for its hop: the packet in the outbound under the node's busy flag (or a new
// one in the node's file box), created when missing, checked, appended to, and the traffic log.
#include <string>

#include "common/dates.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/outbound/outbound.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_writer.h"
#include "tracker/routing/routing_nodelist.h"
#include "tracker/routing/routing_own.h"
#include "tracker/scan/scan_message.h"
#include "tracker/scan/statistics.h"
#include "tracker/scan/traffic_log.h"

namespace korvane {

namespace {

constexpr int kBoxNameTries = 4096;

// A new packet name in the file box: eight hex digits of the current time, counted up until
// neither the name nor its temporary form is taken. "" when none is free.
std::string NewBoxPacketName(const std::string& box) {
  const std::string dir = WithTrailingSlash(box);
  uint32_t t = static_cast<uint32_t>(PartsToUnix(NowParts()));
  for (int i = 0; i < kBoxNameTries; ++i, ++t) {
    const std::string name = dir + LowerCaseStr(HexLong(t)) + ".pkt";
    if (!PathExists(name) && !PathExists(PacketTempName(name))) return name;
  }
  return "";
}

// A link met on the way to the packet (a node directory swapped for one after its look): the
// node counts as busy, its mail stays, the area goes on. A file box (no `stem`) is not ours.
bool LinkOnTheWay(ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                  const std::string& stem, const std::string& file) {
  if (stem.empty()) return false;
  if (!NodeBusyOnLink(session.outbound, m.hop, stem, file, session.packet.error)) return false;
  scan.status = kScanNodeBusy;
  return true;
}

// A packet that is missing or empty is created; an existing one is checked so that
// nothing is ever appended behind a half-written message. The packet stays open for the append
// (WritePackedMessage closes it). False with the area status set.
bool MakePacketReady(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                     const ScannedMessage& m, const LinkRecord& link, const NetAddress& own,
                     const std::string& stem, const std::string& file,
                     const std::string& shown_name) {
  std::string aside;
  // A packet the look before the node's take found missing is made at once; should one be there
  // after all (made in between), it is looked at as any other.
  const bool seen_missing = !stem.empty() && TakeSawNoFile(session.outbound, stem, file);
  session.outbound.take_look = OutboundState::TakeLook{};
  PacketState state = PacketState::kMissing;
  if (seen_missing) {
    CloseAppendingPacket(session.packet);
  } else {
    state = OpenPacketForAppend(session.packet, file, &aside);
  }
  if (state == PacketState::kReady) return true;
  if (state == PacketState::kFailed && LinkOnTheWay(session, scan, m, stem, file)) return false;
  if (state == PacketState::kRepaired) {
    ShowAndLog(ctx, '!', "Packet " + shown_name + " ended in a half-written message: cut back");
    return true;
  }
  if (state == PacketState::kFailed) {
    ShowAndLog(ctx, '!',
               "Can't pack msg to " + shown_name + ReasonSuffix(session.packet.error));
    scan.status = kScanPackFailed;
    scan.error = session.packet.error;
    RaiseExitFloor(ctx, kExitMailUnwritten);
    return false;
  }
  if (state == PacketState::kSetAside) {
    ShowAndLog(ctx, '!', "Packet " + shown_name + " is damaged: set aside as " + aside);
  }
  const Settings& s = ctx.settings;
  if (!CreatePacketForAppend(session.packet, link.packet_type, own, m.hop,
                             DomainOfZone(s, own.zone), DomainOfZone(s, m.hop.zone), link.password,
                             file)) {
    if (seen_missing && session.packet.error.code() == kErrFileExists) {
      return MakePacketReady(ctx, session, scan, m, link, own, stem, file, shown_name);
    }
    if (LinkOnTheWay(session, scan, m, stem, file)) return false;
    scan.status = kScanCreatePacketFailed;
    scan.error = session.packet.error;
    return false;
  }
  LogLine(ctx.log, ' ', GeneratedPacketLine(link.packet_type, shown_name));
  return true;
}

// The own address named in the Via line and the notices.
NetAddress ShownOwnAddress(RunContext& ctx, const ScannedMessage& m, const NodeSettings& node) {
  if (m.decision.boss_routed) return m.origin;
  if (m.local) return node.own_address;
  return OwnAddressInZone(ctx.settings, m.hop);
}

// Once the packet is ready: the originator check, then what is to be appended, and where.
void PlanAppend(RunContext& ctx, ScannedArea& scan, ScannedMessage& m, const NodeSettings& node,
                const std::string& file, const std::string& shown_name, PacketPlan* plan) {
  const Settings& s = ctx.settings;
  const NetAddress own = ShownOwnAddress(ctx, m, node);
  const std::string via_domain = s.VIADOMAIN ? CutText(DomainOfZone(s, own.zone), 8) : "";
  std::string reason;
  if (!scan.dynamic && !PassesNodelistCheck(ctx, m.origin, &reason)) {
    m.notice2 = OriginatorNotice(m.origin, reason);
    ShowAndLog(ctx, ':', "Notify: The originator, " + FormatAddress(m.origin) + ", is " +
                                  reason);
  }
  PackRequest& request = plan->request;
  request.source = SourceOf(scan);
  request.own_address = own;
  request.via_domain = via_domain;
  request.packet_file = file;
  request.keep_route = m.decision.keep_route;
  request.add_via = m.add_via;
  request.packed_origin = m.origin;
  request.packed_destination = m.packed_destination;
  request.extra_flags = m.decision.extra_flags;
  request.notice1 = m.notice1;
  request.notice2 = m.notice2;
  request.dynamic = scan.dynamic;
  plan->file = file;
  plan->shown_name = shown_name;
}

void WriteTraffic(RunContext& ctx, ScanSession& session, ScannedArea& scan,
                  const ScannedMessage& m) {
  if (scan.status != 0) return;
  if (scan.dynamic && SameAddress(m.hop, session.lines.unpacked_from)) return;
  TrafficEntry entry;
  entry.origin = m.origin;
  entry.intl_dest = m.intl_dest;
  entry.hop = m.hop;
  entry.packed_destination = m.packed_destination;
  entry.text_bytes = m.packed.text_bytes;
  entry.to_line = m.packed.to_line;
  entry.from_line = m.packed.from_line;
  entry.replyaddr_text = session.lines.reply_addr_text;
  WriteTrafficEntry(ctx, SourceOf(scan), entry);
}

// The file box: a new packet built under a name the mailer ignores, renamed when complete.
bool PlanBoxPacket(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                   const NodeSettings& node, PacketPlan* plan) {
  plan->box = true;
  const std::string& box = node.link->file_box;
  if (!ForceDirectories(box)) {
    scan.status = kBoxCreateFailed;
    scan.error = Status::Error(kBoxCreateFailed, "cannot make the folder " + box);
    return false;
  }
  const std::string final_name = NewBoxPacketName(box);
  if (final_name.empty()) {
    scan.status = kBoxCreateFailed;
    scan.error = Status::Error(kBoxCreateFailed, "no free packet name in " + box);
    return false;
  }
  const std::string temp = PacketTempName(final_name);
  plan->file = temp;
  const NetAddress own = node.own_address;
  if (!MakePacketReady(ctx, session, scan, m, *node.link, own, "", temp, final_name)) {
    CloseAppendingPacket(session.packet);
    EndPacking(ctx, session, scan, m, *plan);
    return false;
  }
  PlanAppend(ctx, scan, m, node, temp, final_name, plan);
  return true;
}

}  // namespace

std::string OriginatorNotice(const NetAddress& origin, const std::string& reason) {
  return std::string("The ") + (origin.point != 0 ? "bossnode of the " : "") + "originator, " +
         FormatAddress(origin) + ", is *" + reason + "*. Please *DON'T* reply to this message!";
}

bool PlanPacket(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                PacketPlan* plan) {
  const Settings& s = ctx.settings;
  if (s.HOLDHOLD && IsDownOrHold(ctx, m.hop)) m.hop_flavour = Flavour::Hold;
  const NodeSettings node = NodeSettingsFor(ctx, m.hop);
  if (node.link == nullptr) {
    scan.status = kScanCreatePacketFailed;
    return false;
  }
  const bool has_box = !node.link->file_box.empty();
  if (has_box && !node.link->busy_box) return PlanBoxPacket(ctx, session, scan, m, node, plan);

  OutboundName name;
  const int st = PacketFileName(s, MainAddress(s), m.hop, m.hop_flavour,
                                OutboundRoot(s, m.hop.zone), &name, &session.outbound);
  if (st == kZoneOutOfRange) {
    // No outbound directory can name such a zone: the message stays, the area goes on.
    ShowAndLog(ctx, '!', "Can't pack msg to " + FormatAddress(m.hop) + ": zone " +
                                  IntToStr(m.hop.zone) + " has no outbound");
    scan.status = kScanPackFailed;
    return false;
  }
  if (st != 0) {
    scan.status = static_cast<uint32_t>(st);
    return false;
  }
  session.outbound.take_look = OutboundState::TakeLook{};  // what this take's look sees
  session.outbound.make_after_take = name.Path();  // made at once when the look finds it missing
  const bool taken = session.outbound.flags.Take(name.Stem(), s.TASKNUMBER);
  session.outbound.make_after_take.clear();
  if (!taken) {
    session.outbound.busy_node = m.hop;
    if (has_box && node.link->busy_box) return PlanBoxPacket(ctx, session, scan, m, node, plan);
    scan.status = kScanNodeBusy;
    return false;
  }
  const std::string file = name.Path();
  plan->stem = name.Stem();
  plan->file = file;
  // The presented own address heads a packet we create.
  const NetAddress own = node.own_address;
  if (!MakePacketReady(ctx, session, scan, m, *node.link, own, name.Stem(), file, file)) {
    CloseAppendingPacket(session.packet);
    EndPacking(ctx, session, scan, m, *plan);
    return false;
  }
  PlanAppend(ctx, scan, m, node, file, file, plan);
  plan->request.keep_open = true;  // its node's flag stays ours until the commit
  return true;
}

void DropPacket(ScanSession& session, ScannedArea& scan) {
  CloseAppendingPacket(session.packet);
  scan.status = kScanPackFailed;
}

bool AppendToPacket(ScanSession& session, ScannedMessage& m, const PacketPlan& plan) {
  return WritePackedMessage(session.packet, plan.request, session.lines, session.pack_clock,
                            &m.packed);
}

bool ClosePacket(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                 const PacketPlan& plan, bool packed) {
  if (!packed) {
    ShowAndLog(ctx, '!',
               "Can't pack msg to " + plan.shown_name + ReasonSuffix(m.packed.error));
    scan.status = kScanPackFailed;
    scan.error = m.packed.error;
    RaiseExitFloor(ctx, kExitMailUnwritten);
  } else {
    if (m.packed.repaired) {
      ShowAndLog(ctx, '!',
                 "Packet " + plan.shown_name + " ended in a half-written message: cut back");
    }
    CountTransfer(scan.stats, ctx.index, ctx.settings.STAT, m.origin, m.destination, m.hop,
                  m.packed.text_bytes, StatRecord::kMail);
  }
  CloseAppendingPacket(session.packet);  // closed already unless the packing stopped early
  if (!plan.box || scan.status != 0) return false;
  const int rc = PublishPacket(session.packet, plan.file, plan.shown_name);
  if (rc != 0) {
    scan.status = static_cast<uint32_t>(rc);
    scan.error = session.packet.error;
  }
  return true;
}

void EndPacking(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                const PacketPlan& plan) {
  if (plan.box) {
    if (scan.status != 0) {
      IgnoreStatus(PlatformDelete(plan.file),
                   "a temporary packet left behind is removed by the next run");
      return;
    }
  } else if (scan.status == 0) {
    // Kept until the commit that covers the message (and for the next message to the node).
    session.outbound.flags.Keep(plan.stem);
  } else {
    CloseKeptPacket(session.packet, plan.file);  // not kept past its node's flag
    session.outbound.flags.Release(plan.stem);
  }
  WriteTraffic(ctx, session, scan, m);
}

}  // namespace korvane
