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
  ShowAndLog(ctx, '!', "File " + ShownFileName(name) + " not found");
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
  if (ctx.settings.FTS6URQTIME) time += ctx.state.run_utc_offset;
  return parts.name + parts.extension + " +" + IntToStr(time);
}

}  // namespace

std::string ShownFileName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return shown;
}

void StartPlacing(RunContext& ctx, ScannedMessage& m, FilePlacing* placing) {
  const NodeSettings node = NodeSettingsFor(ctx, m.destination);
  NodeTarget& target = placing->target;
  target.main = MainAddress(ctx.settings);
  target.node = m.destination;
  if (node.link != nullptr) {
    target.file_box = node.link->file_box;
    target.busy_box = node.link->busy_box;
  }
  target.root = OutboundRoot(ctx.settings, m.destination.zone);
  target.flavour = m.decision.own_flavour;
  m.subject = NormalisedSubject(m.subject);
  placing->attach = m.flags.file_attach;
  placing->update = !m.flags.file_attach && m.flags.update_request;
  placing->fields = FieldsOf(m.subject);
}

bool NextFileLine(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                  FilePlacing* placing, NodeLine* line) {
  FilePlacing& p = *placing;
  while (!p.stopped && p.next < p.fields.size()) {
    const std::string& field = p.fields[p.next++];
    int status = 0;
    if (p.attach) {
      p.name = StripQuotes(field);
      const std::string located = LocateInboundFile(ctx.settings, p.name);
      p.size = 0;  // a missing file is counted with 0 bytes
      IgnoreStatus(FileSizeByName(located, &p.size), "a missing file is counted with 0 bytes");
      status = PlanAttach(ctx, session.outbound, p.target, located, m.scan.kill_file,
                          m.scan.truncate_file, line);
    } else {
      p.name = field;
      const std::string request = p.update ? UpdateRequestLine(ctx, field) : field;
      status = PlanRequest(ctx, session.outbound, p.target, request, line);
    }
    if (!line->stem.empty()) {
      p.status = status;
      return true;
    }
    EndFileField(ctx, session, scan, m, placing, status);
  }
  return false;
}

void EndFileField(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                  FilePlacing* placing, int status) {
  FilePlacing& p = *placing;
  if (status == kOutboundOk) {
    if (p.attach) {
      CountTransfer(scan.stats, ctx.index, ctx.settings.STAT, m.origin, m.destination,
                    m.destination, static_cast<uint32_t>(p.size), StatRecord::kFile);
    }
  } else if (status == kAttachMissing) {
    // A name with control bytes is refused like a missing file; the others still go.
    ReportMissing(ctx, p.name);
  } else if (p.attach && status == kBoxNameExhausted) {
    ShowAndLog(ctx, '!', "Can't attach file " + ShownFileName(p.name));
  } else {
    scan.status = static_cast<uint32_t>(status);
    scan.error = session.outbound.error;
    p.stopped = true;
  }
}

}  // namespace korvane
