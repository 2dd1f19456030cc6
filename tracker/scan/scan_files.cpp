// The files of a local attach or request: each name of the subject attached to the destination's
// flow file or box, or requested from it (update requests with the file's time).
#include <string>

#include "common/dates.h"
#include "common/files.h"
#include "common/strings.h"
#include "tracker/outbound/outbound.h"
#include "tracker/routing/routing_own.h"
#include "tracker/scan/scan.h"
#include "tracker/scan/scan_message.h"
#include "tracker/scan/statistics.h"

namespace korvane {

namespace {

// The subject's fields split and joined again with single blanks, quotes balanced.
std::string NormalisedSubject(const std::string& subject) {
  return CutText(JoinFields(subject, SplitFields(subject)));
}

std::vector<std::string> FieldsOf(const std::string& text) {
  const FieldIndex index = SplitFields(text);
  std::vector<std::string> fields;
  for (size_t i = 1; i <= index.size(); ++i) {
    std::string field = GetField(text, i, index);
    if (!field.empty()) fields.push_back(field);
  }
  return fields;
}

void ReportMissing(RunContext& ctx, const std::string& name) {
  SayAboutMessage(ctx, '!', "File " + ShownFileName(name) + " not found");
}

void Attach(RunContext& ctx, ScanSession& session, AreaScan& scan, MessageWork& m,
            const NodeTarget& target) {
  for (const std::string& field : FieldsOf(m.subject)) {
    const std::string name = StripQuotes(field);
    const std::string located = LocateInboundFile(ctx.settings, name);
    int64_t size = 0;  // a missing file is counted with 0 bytes
    IgnoreStatus(FileSizeByName(located, &size), "a missing file is counted with 0 bytes");
    const int status = AttachFile(ctx, session.outbound, target, located, m.scan.kill_file,
                                  m.scan.truncate_file);
    if (status == kOutboundOk) {
      CountTransfer(scan.stats, ctx.index, ctx.settings.STAT, m.origin, m.destination,
                    m.destination, static_cast<uint32_t>(size), StatRecord::kFile);
    } else if (status == kAttachMissing) {
      ReportMissing(ctx, name);
    } else if (status == kBoxNameExhausted) {
      SayAboutMessage(ctx, '!', "Can't attach file " + ShownFileName(name));
    } else {
      scan.status = static_cast<uint32_t>(status);
      scan.error = session.outbound.error;
      return;
    }
  }
}

// The request line of an update request: the file found in an inbound directory with its time,
// else the name as located.
std::string UpdateRequestLine(RunContext& ctx, const std::string& name) {
  const std::string located = LocateInboundFile(ctx.settings, name);
  if (!FileExists(located)) return located;
  const SplitPathParts parts = SplitPath(located);
  DosDateTime date = 0;
  IgnoreStatus(FileDateByName(located, &date), "0 when the date cannot be had");
  int64_t time = DosToUnix(date);
  if (ctx.settings.FTS6URQTIME) time += ctx.state.RunUtcOffset;
  return parts.name + parts.extension + " +" + IntToStr(time);
}

void Request(RunContext& ctx, ScanSession& session, AreaScan& scan, MessageWork& m,
             const NodeTarget& target, bool update) {
  for (const std::string& field : FieldsOf(m.subject)) {
    const std::string line = update ? UpdateRequestLine(ctx, field) : field;
    const int status = RequestFile(ctx, session.outbound, target, line);
    if (status == kAttachMissing) {
      // A name with control bytes is refused like a missing file; the others still go.
      ReportMissing(ctx, field);
    } else if (status != kOutboundOk) {
      scan.status = static_cast<uint32_t>(status);
      scan.error = session.outbound.error;
      return;
    }
  }
}

}  // namespace

std::string ShownFileName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return shown;
}

void PlaceFiles(RunContext& ctx, ScanSession& session, AreaScan& scan, MessageWork& m,
                MessageCommit& commit) {
  const NodeSettings node = NodeSettingsFor(ctx, m.destination);
  NodeTarget target;
  target.main = MainAddress(ctx.settings);
  target.node = m.destination;
  if (node.link != nullptr) {
    target.file_box = node.link->file_box;
    target.busy_box = node.link->busy_box;
  }
  target.root = OutboundRoot(ctx.settings, m.destination.zone);
  target.flavour = m.decision.own_flavour;
  m.subject = NormalisedSubject(m.subject);
  // Each flow and request line goes through the journal like an append to a packet: a kill
  // between the line and the mark never writes it twice.
  OutboundState& out = session.outbound;
  out.before_line = [&](const std::string& file, const std::string& line) {
    return commit.BeforeLine(file, line);
  };
  out.after_line = [&](const std::string& file, bool ok, bool made_new) {
    commit.AfterLine(ok, file, made_new);
  };
  if (m.flags.file_attach) {
    Attach(ctx, session, scan, m, target);
  } else {
    Request(ctx, session, scan, m, target, m.flags.update_request);
  }
  out.before_line = nullptr;
  out.after_line = nullptr;
}

}  // namespace korvane
