// Attaching and requesting files for a node: flow-file and request-file lines in the outbound,
// or copies in the node's file box under a name that does not clash with a different file.
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/outbound/outbound.h"

namespace korvane {

namespace {

bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

std::string NodeBaseName(const NetAddress& node) {
  if (node.point != 0) return "0000" + LowerCaseStr(HexWord(node.point));
  return LowerCaseStr(HexWord(node.net) + HexWord(node.node));
}

char Next(char c) { return static_cast<char>(c + 1); }

// The next extension to try, or false when the search is over.
bool NextExtension(std::string* ext) {
  std::string& e = *ext;
  if (e.empty() || e == ".") {
    e = ".0";
    return true;
  }
  if (e.size() <= 3) {
    e += "0";
    return true;
  }
  char& c3 = e[2];
  char& c4 = e[3];
  if (c3 == '9' && (c4 == 'Z' || c4 == 'z')) return false;
  if ((c4 >= '0' && c4 <= '8') || (c4 >= 'A' && c4 <= 'Y') || (c4 >= 'a' && c4 <= 'y')) {
    c4 = Next(c4);
  } else if (c4 == '9') {
    c4 = 'a';
  } else {
    // "Z", "z", and any other character carry into the third one, so the search always ends.
    c4 = '0';
    c3 = (c3 >= '0' && c3 <= '8') ? Next(c3) : '1';
  }
  return true;
}

bool UseFileBox(const NodeTarget& t) { return !t.file_box.empty() && !t.busy_box; }

}  // namespace

std::string LocateInboundFile(const Settings& settings, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const std::string& dir : settings.INBOUND) {
    if (FileExists(WithTrailingSlash(dir) + name)) return WithTrailingSlash(dir) + name;
  }
  return name;
}

bool UniqueBoxName(const std::string& box, const std::string& name, const std::string& extension,
                   DosDateTime time, int64_t size, std::string* result) {
  std::string ext = extension;
  const std::string dir = WithTrailingSlash(box);
  for (int tries = 0; tries < 4096; ++tries) {
    const std::string candidate = dir + name + ext;
    PathInfo info;
    int64_t candidate_size = 0;
    DosDateTime candidate_time = 0;
    if (!PlatformStatPath(candidate, &info).ok() ||
        (info.is_regular && FileSizeByName(candidate, &candidate_size).ok() &&
         candidate_size == size && FileDateByName(candidate, &candidate_time).ok() &&
         candidate_time == time)) {
      *result = name + ext;
      return true;
    }
    if (!NextExtension(&ext)) return false;
  }
  return false;
}

int TouchFlowFile(const std::string& path) {
  if (FileExists(path)) return kOutboundOk;
  const int code = CreateExclusive(path).code();
  return code == kErrNone || code == kErrFileExists ? kOutboundOk : kFlowWriteFailed;
}

namespace {

// kFlowWriteFailed, with why in out.error.
int FlowFailed(OutboundState& out, Status why) {
  out.error = std::move(why);
  return kFlowWriteFailed;
}

// kFlowWriteFailed for a file that could not be made or written (a DOS code, or 0 for unknown).
int FlowFailed(OutboundState& out, int code, const std::string& file) {
  return FlowFailed(out, code != 0 ? PlatformStatus(code, file)
                                   : Status::Error(kErrWriteFault, "cannot write " + file));
}

// Copies the file into the box, then erases or truncates the original as the message asks.
int AttachToBox(OutboundState& out, const NodeTarget& t, const std::string& source, bool kill,
                bool truncate) {
  const SplitPathParts parts = SplitPath(source);
  // The caller found the source; should it vanish now, the copy below fails.
  DosDateTime time = 0;
  int64_t size = 0;
  IgnoreStatus(FileDateByName(source, &time),
               "the caller found the source; should it vanish now, the copy below fails");
  IgnoreStatus(FileSizeByName(source, &size),
               "the caller found the source; should it vanish now, the copy below fails");
  std::string box_name;
  if (!UniqueBoxName(t.file_box, parts.name, parts.extension, time, size, &box_name)) {
    return kBoxNameExhausted;
  }
  const std::string target = WithTrailingSlash(t.file_box) + box_name;
  if (!ForceDirectories(t.file_box)) return FlowFailed(out, 0, t.file_box);
  if (!CopyFileOver(source, target) || !SetFileDateByName(target, time)) {
    return FlowFailed(out, 0, target);
  }
  if (kill) {
    if (Status erased = PlatformDelete(source); !erased.ok()) return FlowFailed(out, erased);
  } else if (truncate) {
    FileHandle file;
    Status cut = OpenRetry(source, OpenMode::kReadWrite, &file);
    if (cut.ok()) cut = TruncateFile(file, 0);
    const Status closed = CloseFile(file);
    if (cut.ok()) cut = closed;
    if (!cut.ok()) return FlowFailed(out, cut);
  }
  return kOutboundOk;
}

// A node line that met a symbolic link on its way (a node directory swapped for one after the
// look at the node's files): said once for the node, which counts as busy; its mail stays.
int LineOrBusy(OutboundState& out, const NodeTarget& t, const std::string& stem,
               const std::string& file, int status) {
  if (status != kFlowWriteFailed || !NodeBusyOnLink(out, t.node, stem, file, out.error)) {
    return status;
  }
  out.error = Status();
  return kNodeBusy;
}

// A planned line added and ended without a journal: the flag given back.
int WriteNodeLine(OutboundState& out, const NodeTarget& t, const NodeLine& line, int status) {
  if (line.stem.empty()) return status;
  if (status == kOutboundOk) status = AddNodeLine(out, line, true);
  return EndNodeLine(out, t, line, status, false);
}

// Takes the node's busy flag; 700 (node remembered) or a switch to the busy box when taken.
int TakeFlag(RunContext& ctx, OutboundState& out, const NodeTarget& t, const std::string& stem,
             bool* to_box) {
  if (out.flags.Take(stem, ctx.settings.TASKNUMBER)) return kOutboundOk;
  if (!t.file_box.empty() && t.busy_box) {
    *to_box = true;
    return kOutboundOk;
  }
  out.busy_node = t.node;
  return kNodeBusy;
}

// The node's flow file, named, with its busy flag taken as TakeFlag does.
int TakeFlowFile(RunContext& ctx, OutboundState& out, const NodeTarget& t, OutboundName* flow,
                 bool* to_box) {
  const int status = FlowFileName(ctx.settings, t.main, t.node, t.flavour, true, t.root, flow);
  if (status != kOutboundOk) return status;
  return TakeFlag(ctx, out, t, flow->Stem(), to_box);
}

}  // namespace

int AttachFile(RunContext& ctx, OutboundState& out, const NodeTarget& t,
               const std::string& file_path, bool kill, bool truncate) {
  NodeLine line;
  const int status = PlanAttach(ctx, out, t, file_path, kill, truncate, &line);
  return WriteNodeLine(out, t, line, status);
}

int RequestFile(RunContext& ctx, OutboundState& out, const NodeTarget& t,
                const std::string& request_line) {
  NodeLine line;
  const int status = PlanRequest(ctx, out, t, request_line, &line);
  return WriteNodeLine(out, t, line, status);
}

int PlanAttach(RunContext& ctx, OutboundState& out, const NodeTarget& t,
               const std::string& file_path, bool kill, bool truncate, NodeLine* line) {
  *line = NodeLine();
  out.error = Status();
  if (HasControlBytes(file_path)) return kAttachMissing;
  const std::string located = LocateInboundFile(ctx.settings, file_path);
  PathInfo info;
  if (!PlatformStatPath(located, &info).ok() || !info.is_regular) return kAttachMissing;
  const std::string source = ResolveCase(located);
  bool to_box = UseFileBox(t);
  if (!to_box) {
    OutboundName flow;
    const int status = TakeFlowFile(ctx, out, t, &flow, &to_box);
    if (status != kOutboundOk) return status;
    if (!to_box) {
      line->stem = flow.Stem();
      line->file = flow.Path();
      // The mailer resolves relative paths against its own directory: the line names the file
      // from the root.
      line->text = (kill ? "^" : truncate ? "#" : "") + PlatformAbsolutePath(source);
      line->made_new = !FileExists(line->file);
      return kOutboundOk;
    }
  }
  return AttachToBox(out, t, source, kill, truncate);
}

int PlanRequest(RunContext& ctx, OutboundState& out, const NodeTarget& t,
                const std::string& request_line, NodeLine* line) {
  *line = NodeLine();
  out.error = Status();
  if (HasControlBytes(request_line)) return kAttachMissing;
  bool to_box = UseFileBox(t);
  if (!to_box) {
    OutboundName flow;
    const int status = TakeFlowFile(ctx, out, t, &flow, &to_box);
    if (status != kOutboundOk) return status;
    if (!to_box) {
      line->stem = flow.Stem();
      if (TouchFlowFile(flow.Path()) != kOutboundOk) return FlowFailed(out, 0, flow.Path());
      line->file = flow.Stem() + ".req";
      line->text = request_line;
      line->made_new = !FileExists(line->file);
      return kOutboundOk;
    }
  }
  if (!ForceDirectories(t.file_box)) return FlowFailed(out, 0, t.file_box);
  const std::string stem = WithTrailingSlash(t.file_box) + NodeBaseName(t.node);
  const std::string flow = stem + "." + FlowExtension(ctx.settings, t.flavour);
  if (TouchFlowFile(flow) != kOutboundOk) return FlowFailed(out, 0, flow);
  if (const int code = LogAppendRaw(stem + ".req", request_line); code != 0) {
    return FlowFailed(out, code, stem + ".req");
  }
  return kOutboundOk;
}

int AddNodeLine(OutboundState& out, const NodeLine& line, bool journaled) {
  if (!journaled) {
    return FlowFailed(out, Status::Error(kErrWriteFault, "no journal line for " + line.file));
  }
  const int code = LogAppendRaw(line.file, line.text);
  return code == 0 ? kOutboundOk : FlowFailed(out, code, line.file);
}

int EndNodeLine(OutboundState& out, const NodeTarget& t, const NodeLine& line, int status,
                bool keep) {
  if (!line.file.empty()) status = LineOrBusy(out, t, line.stem, line.file, status);
  if (keep) {
    out.flags.Keep(line.stem);
  } else {
    out.flags.Release(line.stem);
  }
  return status;
}

}  // namespace korvane
