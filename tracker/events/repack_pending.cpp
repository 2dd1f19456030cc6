// The record of repacks still due for busy nodes: read at the start of the repacking step,
// rewritten at its end through a temporary file, removed when nothing is due.
#include "tracker/events/repack_pending.h"

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "tracker/events/events.h"
#include "tracker/routing/routing_own.h"

namespace korvane {

namespace {

// Turns a list of node addresses into a text file and back, reader and writer agreeing on the path
// through the task number. Reading loads the whole file before parsing, so a read that fails
// midway yields no nodes, not the first few. Writing fills and closes a sibling file, then renames
// it over the record; an empty list deletes the record instead.
constexpr char kTempSuffix[] = ".tmp";

bool ReadAll(const std::string& name, std::string* text) {
  FileHandle file;
  if (!FileExists(name) || !OpenRetry(name, OpenMode::kRead, &file).ok()) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    size_t got = 0;
    if (!ReadRetry(file, buffer, sizeof buffer, &got).ok()) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text->append(buffer, got);
  }
  // Close comes first in the condition so that the handle is closed after a read error too.
  return CloseFile(file).ok() && ok;
}

bool WriteAll(const std::string& name, const std::string& text) {
  FileHandle file;
  if (!CreateRetry(name, &file).ok()) return false;
  // Flushed before the caller renames, so that the new name does not reach the disk ahead of its
  // content.
  const bool written = WriteRetry(file, text.data(), text.size()).ok() && FlushToDisk(file).ok();
  return CloseFile(file).ok() && written;
}

}  // namespace

std::string PendingRepackFileName(const RunContext& ctx) {
  return ctx.state.home_dir + "KORRPEND." + TaskExt(ctx.settings.TASKNUMBER);
}

std::vector<NetAddress> ReadPendingRepacks(const RunContext& ctx) {
  std::vector<NetAddress> nodes;
  std::string text;
  if (!ReadAll(PendingRepackFileName(ctx), &text)) return nodes;
  const NetAddress main = MainAddress(ctx.settings);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    NetAddress node;
    if (!line.empty() && ParseAddress(line, main, &node)) nodes.push_back(node);
    // Steps past the newline; "1:2/3\n1:2/4" gives 6, then 12, beyond the size of 11, so an
    // unterminated last line still counts.
    at = end + 1;
  }
  return nodes;
}

bool WritePendingRepacks(RunContext& ctx, const std::vector<NetAddress>& nodes) {
  const std::string name = PendingRepackFileName(ctx);
  if (nodes.empty()) {
    // A record already absent counts as success; a failed delete falls through to the report
    // below.
    if (!FileExists(name) || DeleteRetry(name).ok()) return true;
  } else {
    std::string text;
    for (const NetAddress& node : nodes) text += FormatAddress(node) + "\n";
    const std::string temp = name + kTempSuffix;
    if (WriteAll(temp, text) && RenameReplace(temp, name).ok()) return true;
    IgnoreStatus(PlatformDelete(temp), "the failed temporary copy; the caller reports the failure");
  }
  ConsoleWriteLine("Can't write " + name + "\a");
  LogLine(ctx.log, '!', "Can't write " + name);
  return false;
}

}  // namespace korvane
