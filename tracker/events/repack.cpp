// Change detection and repacking: the stamps and rules of two runs compared, the outbound
// scanned for our packets, each unpacked into the dynamic base under the node's busy flag.
#include "tracker/events/repack.h"

#include <algorithm>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/strings.h"
#include "msgbase/fido_base.h"
#include "nodelist/index_reader.h"
#include "tracker/outbound/outbound.h"
#include "tracker/events/repack_pending.h"
#include "tracker/config/route_file.h"
#include "tracker/routing/routing_own.h"
#include "tracker/scan/scan.h"
#include "tracker/core/signal_stop.h"
#include "tracker/scan/traffic_log.h"
#include "tracker/events/unpack.h"
#include "tracker/core/exit_codes.h"

namespace korvane {

namespace {

// Decides from the stamps and rules of the previous and current event records whether packets must
// come back out of the outbound, and brings them back. DetectChangesAndRepack drives it: it first
// undoes half-done unpacks, then combines the mask of DecideRepack with the nodes still due and
// hands the list to RepackWithMasks, which opens the dynamic base once for all masks.
// CollectOutboundPackets then lists the directories afresh for each mask and unpacks packet by
// packet. Nodes found busy travel back in a vector and become the new record of due repacks.
// CreateRepackFlag relies on PacketsUnpacked, which the collecting loop sets, so it has to come
// after it.
constexpr char kRepacking[] = "Repacking messages...";
constexpr char kOpenError[] = "Error opening dynamic message base";

std::string WithoutSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty string as well, so callers check the length themselves.
bool AllHex(const std::string& s) { return std::all_of(s.begin(), s.end(), IsHex); }

// Expects hex digits, already checked by the caller. Setting bit 0x20 folds upper case to lower,
// so "012C" runs through 0, 1, 18 to 300. More than four digits would lose their high bits in the
// cast; callers pass three or four.
uint16_t HexValue(const std::string& s) {
  uint32_t v = 0;
  for (char c : s) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<uint16_t>(v);
}

// Name and extension (with its dot) of an entry; an extension of only "." counts as none.
void NameParts(const std::string& entry, std::string* name, std::string* ext) {
  // The last dot splits, and the extension keeps it: "0002012c.pnt" gives "0002012c" and ".pnt".
  const size_t dot = entry.rfind('.');
  if (dot == std::string::npos) {
    *name = entry;
    ext->clear();
  } else {
    *name = entry.substr(0, dot);
    *ext = entry.substr(dot);
  }
  if (*ext == ".") ext->clear();
}

// A packet name: eight hex digits and the packet extension of a flavour that is repacked.
bool IsRepackablePacket(const Settings& settings, const std::string& entry, std::string* base) {
  std::string name, ext;
  NameParts(entry, &name, &ext);
  // The extension needs its dot and at least one more character, because the dot is cut off before
  // the comparison with the configured extensions. *base is set only on success and keeps the case
  // found on disk.
  if (name.size() != 8 || !AllHex(name) || ext.size() < 2) return false;
  for (const FlavourProperties& f : kFlavours) {
    if (f.repacked && SameTextNoCase(ext.substr(1), PacketExtension(settings, f.flavour))) {
      *base = name;
      return true;
    }
  }
  return false;
}

void SortByName(std::vector<DirEntryInfo>* entries) {
  std::sort(entries->begin(), entries->end(),
            [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
}

// Packets of one directory for net/node from their names (point_dir false) or for the points of
// `boss` (point_dir true).
void PacketsIn(const Settings& settings, const std::string& dir, uint16_t zone, bool point_dir,
               const NetAddress& boss, std::vector<OutboundPacket>* out) {
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(dir, &entries).ok()) return;
  SortByName(&entries);
  for (const DirEntryInfo& e : entries) {
    std::string base;
    if (!e.info.is_regular || !IsRepackablePacket(settings, e.name, &base)) continue;
    OutboundPacket p;
    p.path = dir + "/" + e.name;
    p.stem = dir + "/" + LowerCaseStr(base);
    p.size = e.info.size;
    if (point_dir) {
      p.node = NetAddress{zone, boss.net, boss.node, HexValue(base.substr(4))};
    } else {
      p.node = NetAddress{zone, HexValue(base.substr(0, 4)), HexValue(base.substr(4)), 0};
    }
    out->push_back(p);
  }
  if (point_dir) return;
  for (const DirEntryInfo& e : entries) {
    // A linked point directory is not ours to read or empty: its node is left alone.
    if (!e.info.is_directory || e.info.is_link || !IsPointDirName(e.name)) continue;
    std::string name, ext;
    NameParts(e.name, &name, &ext);
    const NetAddress pnt_boss{zone, HexValue(name.substr(0, 4)), HexValue(name.substr(4)), 0};
    PacketsIn(settings, dir + "/" + e.name, zone, true, pnt_boss, out);
  }
}

// A packet that the repacking scan takes: its node fits the mask, and it holds messages.
bool IsPacketToRepack(RunContext& ctx, const NetAddress& mask, const OutboundPacket& p) {
  // An empty file and one of exactly kEmptyPacketSize hold no messages, so neither causes an
  // unpack nor keeps a node due.
  return ctx.index.AddressMatchesMask(mask, p.node) && p.size != 0 &&
         p.size != static_cast<int64_t>(kEmptyPacketSize);
}

void AddOnce(std::vector<NetAddress>* nodes, const NetAddress& node) {
  if (std::find(nodes->begin(), nodes->end(), node) == nodes->end()) nodes->push_back(node);
}

// A dynamic base that failed while packets were unpacked into it ends the run.

Status EndWithBaseError(RunContext& ctx, uint32_t code) {
  const std::string text = "Dynamic message base error " + IntToStr(code);
  ConsoleWriteLine(text + "\a");
  LogLine(ctx.log, '!', "Error " + IntToStr(code) + " in dynamic message base");
  return Status::Error(kExitBadSettingsFile, text);
}

// Commits the packets waiting in `group` and gives back the busy flags kept for them; the error
// of the dynamic base that stops the repack, or 0.
uint32_t CommitUnpacked(RunContext& ctx, ScanSession& session, FidoMsgBase& base,
                        UnpackGroup& group) {
  const UnpackCommit commit = CommitUnpackGroup(ctx, session.packet, base, group);
  ReleaseAreaFlags(session);
  if (commit.unpacked != 0) ctx.state.packets_unpacked = true;
  return commit.base_error;
}

}  // namespace

ChangeReport DecideRepack(RunContext& ctx, EventState& ev) {
  ChangeReport c;
  const EventRecord& prev = ev.previous_event;
  EventRecord& cur = ev.current_event;
  const Settings& s = ctx.settings;

  // An unusable previous record counts as a change of both, without the lines.
  c.route_changed = !ev.previous_usable || prev.route_time != cur.route_time ||
                   prev.route_size != cur.route_size;
  c.index_changed = (!ev.previous_usable || prev.index_time != cur.index_time ||
                    prev.index_size != cur.index_size) &&
                   cur.index_size != 0;
  if (c.route_changed && ev.previous_usable && prev.route_time != kStampMissing) {
    ConsoleWriteLine("Route file was changed");
    LogLine(ctx.log, ' ', "Route file (" + RouteFilePath(ctx) + ") was changed");
  }
  if (c.index_changed && ev.previous_usable && prev.index_time != kStampMissing) {
    ConsoleWriteLine("Nodelist index was changed");
    LogLine(ctx.log, ' ', "Nodelist index was changed");
  }

  // Without /R nothing is repacked when implicit repacking is off.
  if (s.DISABLEIMPLICITREPACK && !ctx.options.repack_given) return c;

  // Everything, when the rules in force may have changed.
  const bool event_rules_matter =
      prev.event_rule_used != 0 || (!cur.event_name.empty() && EventHasRules(ctx.rules, cur.event_name));
  const bool full = (s.REPACKONROUTECHANGE && c.route_changed) ||
                    (s.REPACKONINDEXCHANGE && c.index_changed) ||
                    (event_rules_matter && (!SameRules(ctx.rules, cur, prev) || c.route_changed)) ||
                    (s.CONDITIONALREPACK && ctx.state.hours_rules_present &&
                     ctx.state.prev_slot != ctx.state.now_slot);
  if (full) {
    c.repack = true;
    return c;
  }

  // Otherwise the destinations of /R.
  if (ctx.options.repack_given) {
    const NetAddress main = MainAddress(s);
    NetAddress mask;
    if (ParseAddressMask(ctx.options.repack_mask, main, true, &mask)) {
      c.repack = true;
      c.mask = mask;
    }
  }
  return c;
}

std::vector<OutboundDir> ListOutboundDirs(const Settings& settings) {
  std::vector<OutboundDir> out;
  const std::string outbound = WithoutSlash(settings.OUTBOUND);
  if (outbound.empty()) return out;
  const SplitPathParts parts = SplitPath(outbound);
  const std::string own_ext = parts.extension == "." ? "" : parts.extension;
  const std::string parent = parts.directory.empty() ? "." : WithoutSlash(parts.directory);
  std::vector<DirEntryInfo> entries;  // their kinds are all that is needed
  if (!PlatformListNames(parent.empty() ? "/" : parent, &entries).ok()) return out;
  SortByName(&entries);
  const uint16_t main_zone = settings.ADDRESS.empty() ? 0 : settings.ADDRESS.front().zone;
  for (const DirEntryInfo& e : entries) {
    // The outbound itself may be a link of the sysop's; a zone's or domain's beside it is not
    // one of ours to follow.
    if (!e.info.is_directory) continue;
    std::string name, ext;
    NameParts(e.name, &name, &ext);
    if (e.info.is_link && !SameTextNoCase(e.name, parts.name + own_ext)) continue;
    if (!SameTextNoCase(name, parts.name) && !IsOwnDomain(settings, name)) continue;
    OutboundDir d;
    d.path = parts.directory + e.name;
    if (SameTextNoCase(ext, own_ext)) {
      d.own_extension = d.zone_known = true;
      d.zone = main_zone;
    } else if (ext.size() == 4 && AllHex(ext.substr(1))) {
      d.zone_known = true;
      d.zone = HexValue(ext.substr(1));
    }
    out.push_back(d);
  }
  return out;
}

bool IsPointDirName(const std::string& entry) {
  std::string name, ext;
  NameParts(entry, &name, &ext);
  return SameTextNoCase(ext, ".pnt") && name.size() == 8 && AllHex(name);
}

std::vector<OutboundPacket> ListOutboundPackets(const Settings& settings, const NetAddress& mask) {
  std::vector<OutboundPacket> out;
  for (const OutboundDir& d : ListOutboundDirs(settings)) {
    if (!d.zone_known || (mask.zone != AddrAny && mask.zone != d.zone)) continue;
    PacketsIn(settings, d.path, d.zone, false, NetAddress{}, &out);
  }
  return out;
}

uint32_t CollectOutboundPackets(RunContext& ctx, ScanSession& session, const NetAddress& mask,
                                FidoMsgBase& base, std::vector<NetAddress>* busy_nodes,
                                UnpackGroup& pending) {
  for (const OutboundPacket& p : ListOutboundPackets(ctx.settings, mask)) {
    // Between packets: an unpack is all or nothing, and what is stored is committed first.
    if (StopSignal() != 0) CommitUnpacked(ctx, session, base, pending);
    StopIfSignalled(ctx);
    if (!IsPacketToRepack(ctx, mask, p)) continue;
    if (!session.outbound.flags.Take(p.stem, ctx.settings.TASKNUMBER)) {
      session.outbound.busy_node = p.node;
      uint32_t status = kStatusBusy;
      ReportBusy(ctx, p.node, &status);
      if (busy_nodes != nullptr) AddOnce(busy_nodes, p.node);
      continue;
    }
    const UnpackOutcome outcome =
        UnpackPacket(ctx, session.packet, p.path, p.node, base, &pending);
    // A packet waiting in the group keeps its node's flag until the group's commit.
    if (outcome.pending) session.outbound.flags.Keep(p.stem);
    session.outbound.flags.Release(p.stem);
    if (outcome.result == UnpackResult::kUnpacked && !outcome.pending) {
      ctx.state.packets_unpacked = true;
    }
    if (outcome.result == UnpackResult::kBaseError) return outcome.base_error;
    if (UnpackGroupFull(pending) || session.outbound.flags.KeptFull()) {
      if (const uint32_t error = CommitUnpacked(ctx, session, base, pending); error != 0) {
        return error;
      }
    }
  }
  return 0;
}

// Uses the same listing and the same test as CollectOutboundPackets. They must agree, or a node
// could stay due for packets that no repack would take.
bool HasRepackablePackets(RunContext& ctx, const NetAddress& node) {
  for (const OutboundPacket& p : ListOutboundPackets(ctx.settings, node)) {
    if (IsPacketToRepack(ctx, node, p)) return true;
  }
  return false;
}

RepackOutcome RepackWithMasks(RunContext& ctx, ScanSession& session,
                              const std::vector<NetAddress>& masks,
                              std::vector<NetAddress>* busy_nodes) {
  RepackOutcome outcome;
  ConsoleWriteLine(kRepacking);
  LogLine(ctx.log, '#', kRepacking);
  ctx.state.scan_dynamic_first = true;

  // The dynamic base, read by nobody here: no control-line hook.
  MessageBaseOptions options = session.base_options;
  options.control_line_hook = nullptr;
  FidoMsgBase base(options);
  base.SetDefaultZone(MainAddress(ctx.settings).zone);
  base.SetPath(ctx.settings.DYNAMICPATH);
  if (!base.Prepare().ok()) {
    ConsoleWriteLine(std::string(kOpenError) + "!\a");
    LogLine(ctx.log, '!', kOpenError);
    outcome.ended = Status::Error(kExitBadSettingsFile, kOpenError);
    return outcome;
  }
  base.SetMode(MessageMode::kNetmail);

  // Every packet of the nodes matched, unpacked into the dynamic base; their syncs grouped.
  uint32_t error = 0;
  UnpackGroup group;
  ReleaseAreaFlags(session);
  for (const NetAddress& mask : masks) {
    error = CollectOutboundPackets(ctx, session, mask, base, busy_nodes, group);
    if (error != 0) break;
  }
  const uint32_t committed = CommitUnpacked(ctx, session, base, group);
  if (error == 0) error = committed;
  const uint32_t closed = static_cast<uint32_t>(base.Close().code());
  outcome.base_error = error != 0 ? error : closed;
  return outcome;
}

// Passes no list for busy nodes: they are reported and skipped, but not recorded as due.
Status RepackWithMask(RunContext& ctx, ScanSession& session, const NetAddress& mask) {
  const RepackOutcome outcome = RepackWithMasks(ctx, session, {mask}, nullptr);
  if (!outcome.ended.ok()) return outcome.ended;
  if (outcome.base_error != 0) return EndWithBaseError(ctx, outcome.base_error);
  return Status::Ok();
}

Status RecoverInterruptedUnpacks(RunContext& ctx) {
  // The folders and claims by their kinds as the directories tell them, no look at each entry.
  std::vector<std::string> dirs;
  for (const OutboundDir& d : ListOutboundDirs(ctx.settings)) {
    dirs.push_back(d.path);
    std::vector<DirEntryInfo> entries;
    if (!PlatformListNames(d.path, &entries).ok()) continue;
    SortByName(&entries);
    for (const DirEntryInfo& e : entries) {
      if (e.info.is_directory && !e.info.is_link && IsPointDirName(e.name)) {
        dirs.push_back(d.path + "/" + e.name);
      }
    }
  }
  for (const std::string& dir : dirs) {
    std::vector<DirEntryInfo> entries;
    if (!PlatformListNames(dir, &entries).ok()) continue;
    SortByName(&entries);
    std::string packet_entry;
    uint32_t highest = 0;
    for (const DirEntryInfo& e : entries) {
      if (!e.info.is_regular || !ParseClaimedName(e.name, &packet_entry, &highest)) continue;
      const Status undone = UndoInterruptedUnpack(ctx, dir, e.name);
      if (!undone.ok()) return undone;
    }
  }
  return Status::Ok();
}

// Recovery has to come first: a claimed packet does not have a packet's name, so the listings
// below would miss it until its name is restored.
Status DetectChangesAndRepack(RunContext& ctx, EventState& events, ScanSession& session) {
  const Status recovered = RecoverInterruptedUnpacks(ctx);
  if (!recovered.ok()) return recovered;
  const ChangeReport c = DecideRepack(ctx, events);

  // What earlier runs left due: the nodes this run's own repack does not cover, as long as
  // the outbound still holds something of theirs; a node whose packets went is forgotten.
  const std::vector<NetAddress> pending = ReadPendingRepacks(ctx);
  std::vector<NetAddress> masks;
  if (c.repack) masks.push_back(c.mask);
  for (const NetAddress& node : pending) {
    // A node inside this run's mask gets no mask of its own, which would scan its packets twice.
    // If it is busy again, the scan puts it back into the list.
    if (c.repack && ctx.index.AddressMatchesMask(c.mask, node)) continue;
    if (!HasRepackablePackets(ctx, node)) continue;
    const std::string text = "Repack of " + FormatAddress(node) + " is still due";
    ConsoleWriteLine(text);
    LogLine(ctx.log, ' ', text);
    masks.push_back(node);
  }

  std::vector<NetAddress> busy;
  const RepackOutcome outcome =
      masks.empty() ? RepackOutcome{} : RepackWithMasks(ctx, session, masks, &busy);
  // Returns without rewriting the record, so the nodes noted by earlier runs stay due.
  if (!outcome.ended.ok()) return outcome.ended;
  if (outcome.base_error != 0) {
    // Where the repack stopped is not known here: everything that was due stays due.
    for (const NetAddress& node : pending) AddOnce(&busy, node);
    WritePendingRepacks(ctx, busy);
    return EndWithBaseError(ctx, outcome.base_error);
  }
  // The new record holds just the nodes found busy now. An empty list with an old record present
  // removes the file; with neither, there is nothing to write or remove.
  if (!busy.empty() || !pending.empty()) WritePendingRepacks(ctx, busy);
  return Status::Ok();
}

void CreateRepackFlag(RunContext& ctx) {
  if (!ctx.settings.CREATEREPACKFLAG || !ctx.state.packets_unpacked) return;
  FileHandle file;
  if (CreateRetry(ctx.state.home_dir + "KORREPCK." + TaskExt(ctx.settings.TASKNUMBER), &file).ok()) {
    IgnoreStatus(CloseFile(file), "an empty flag file: it is there once created");
  }
}

}  // namespace korvane
