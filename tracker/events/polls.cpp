// Polls (an empty flow file or an empty packet that makes the mailer call a node) once per
// occurrence of an event, and the cleanup of outbound directories left empty.
#include "tracker/events/polls.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/flavour.h"
#include "tracker/outbound/outbound.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/events/repack.h"
#include "tracker/routing/routing_own.h"
#include "tracker/scan/scan.h"
#include "tracker/core/settings.h"
#include "tracker/scan/traffic_log.h"

namespace korvane {

namespace {

constexpr char kSearching[] = "Searching for empty outbounds ...";

std::string WithoutSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

std::string PollKind(const PollRule& poll) { return poll.packet ? " PKT " : " "; }

uint32_t PacketPoll(RunContext& ctx, ScanSession& session, const PollRule& poll) {
  const Settings& s = ctx.settings;
  const NodeSettings node = NodeSettingsFor(ctx, poll.address);
  OutboundName name;
  const int r = PacketFileName(s, MainAddress(s), poll.address, poll.flavour,
                               OutboundRoot(s, poll.address.zone), &name);
  if (r != kOutboundOk) return static_cast<uint32_t>(r);
  if (!session.outbound.flags.Take(name.Stem(), s.TASKNUMBER)) {
    session.outbound.busy_node = poll.address;
    return kStatusBusy;
  }
  uint32_t status = 0;
  const std::string path = name.Path();
  int64_t size = 0;  // missing or zero-length: a new empty packet
  if (!FileSizeByName(path, &size).ok() || size == 0) {
    const uint8_t type = node.link ? node.link->packet_type : kPacketType2Plus;
    const std::string password = node.link ? node.link->password : "";
    if (CreatePacket(session.packet, type, node.own_address, poll.address,
                     CutText(DomainOfZone(s, node.own_address.zone), 8),
                     CutText(DomainOfZone(s, poll.address.zone), 8), CutText(password, 8), path)) {
      LogLine(ctx.log, ' ', GeneratedPacketLine(type, path));
    } else {
      status = kPollCreatePacketFailed;
    }
  }
  session.outbound.flags.Release(name.Stem());
  return status;
}

uint32_t FlowPoll(RunContext& ctx, ScanSession& session, const PollRule& poll) {
  const Settings& s = ctx.settings;
  OutboundName name;
  const int r = FlowFileName(s, MainAddress(s), poll.address, poll.flavour, true,
                             OutboundRoot(s, poll.address.zone), &name);
  if (r != kOutboundOk) return static_cast<uint32_t>(r);
  if (!session.outbound.flags.Take(name.Stem(), s.TASKNUMBER)) {
    session.outbound.busy_node = poll.address;
    return kStatusBusy;
  }
  const int touched = TouchFlowFile(name.Path());
  session.outbound.flags.Release(name.Stem());
  return static_cast<uint32_t>(touched);
}

// "Parsed " and the given parts, each in double quotes, separated by commas.
std::string ParsedLine(const std::vector<std::string>& parts) {
  std::string line = "Parsed ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += ",";
    line += "\"" + parts[i] + "\"";
  }
  return line;
}

void AddPathParts(const std::string& path, std::vector<std::string>* parts) {
  const SplitPathParts p = SplitPath(path);
  parts->push_back(p.directory);
  parts->push_back(p.name);
  parts->push_back(p.extension);
}

// Removes an empty directory and says so; a directory that is not empty stays silently.
void KillIfEmpty(RunContext& ctx, const std::string& dir, const std::vector<std::string>& parts) {
  if (!RemoveDirectory(dir).ok()) return;
  LogLine(ctx.log, '>', ParsedLine(parts));
  const std::string text = "Killed " + dir + "/";
  ConsoleWriteLine(text);
  LogLine(ctx.log, ' ', text);
}

}  // namespace

bool PollsDue(const EventState& ev) {
  return ev.current_event.event_name != ev.previous_event.event_name ||
         ev.previous_event.run_start <= ev.event_start_time;
}

uint32_t MakeOnePoll(RunContext& ctx, ScanSession& session, const PollRule& poll) {
  return poll.packet ? PacketPoll(ctx, session, poll) : FlowPoll(ctx, session, poll);
}

void MakePolls(RunContext& ctx, const EventState& ev, ScanSession& session) {
  if (!PollsDue(ev)) return;
  bool made = false;
  for (const PollRule& poll : ctx.rules.polls) {
    if (poll.event != ev.current_event.event_name) continue;
    made = true;
    const std::string text =
        "Polling" + FlavourName(poll.flavour) + PollKind(poll) + FormatAddress(poll.address);
    ConsoleWriteLine(text);
    LogLine(ctx.log, ':', text);
    uint32_t status = MakeOnePoll(ctx, session, poll);
    ReportBusy(ctx, poll.address, &status);
    if (status != 0) {
      ConsoleWriteLine("Error " + IntToStr(status) + "\a");
      LogLine(ctx.log, '!', "Error " + IntToStr(status) + " while polling" + PollKind(poll) +
                                FormatAddress(poll.address));
    }
  }
  if (made && !ctx.state.scan_dynamic_first) ConsoleWriteLine("");
}

void KillEmptyOutbounds(RunContext& ctx, const EventState& ev) {
  const Settings& s = ctx.settings;
  const bool event_changed = ev.current_event.event_name != ev.previous_event.event_name;
  if (!ctx.options.kill_empty && !(s.KILLEMPTYOUTBOUNDS && event_changed)) return;
  ConsoleWriteLine(kSearching);
  LogLine(ctx.log, '#', kSearching);

  const std::string outbound = WithoutSlash(s.OUTBOUND);
  for (const OutboundDir& d : ListOutboundDirs(s)) {
    const std::string& dir = d.path;

    // Point directories first, so that a zone outbound holding only empty ones goes too.
    std::vector<DirEntryInfo> inner;
    if (PlatformListDir(dir, &inner).ok()) {
      for (const DirEntryInfo& i : inner) {
        if (!i.info.is_directory || !IsPointDirName(i.name)) continue;
        std::vector<std::string> parts;
        AddPathParts(dir + "/" + i.name, &parts);
        KillIfEmpty(ctx, dir + "/" + i.name, parts);
      }
    }
    // The outbound of the main zone and the domain outbounds of its extension stay.
    if (d.own_extension) continue;
    std::vector<std::string> parts;
    AddPathParts(outbound, &parts);
    AddPathParts(dir, &parts);
    KillIfEmpty(ctx, dir, parts);
  }
}

}  // namespace korvane
