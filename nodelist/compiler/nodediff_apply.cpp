// Finding the diffs of the NODEDIFF masks, chaining them onto the nodelists they fit, and
// putting each new nodelist in place of the old one.
#include "nodelist/compiler/nodediff_apply.h"

#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/list_choice.h"
#include "nodelist/compiler/nodediff.h"
#include "nodelist/index_format.h"

namespace korvane {

namespace {

// A diff file read whole into memory. The used flag is shared by all nodelists, so a diff goes to
// one list at most, and the flags still unset at the end pick out the diffs that fitted nothing.
struct WaitingDiff {
  std::string name;
  DosDateTime date = 0;
  std::string text;
  std::string first_line;
  bool used = false;
};

// "Can't <what> <path>", with the system's reason.
Status FileFailure(const std::string& what, const std::string& path, const Status& cause) {
  return Status::Error(kTavFileError, "Can't " + what + " " + path,
                       cause.os_error() != 0 ? ErrorText(cause.os_error()) : "");
}

// Reads chunk by chunk until a read brings zero bytes, so the size need not be known beforehand.
// After a failed read, text may hold the part read so far; callers return on a bad status and
// don't use it.
Status ReadWholeFile(const std::string& path, std::string* text) {
  FileHandle file;
  const Status opened = OpenRetry(path, OpenMode::kRead, &file);
  if (!opened.ok()) return FileFailure("open", path, opened);
  text->clear();
  char buffer[kReadChunkSize];
  for (;;) {
    size_t got = 0;
    const Status read = ReadRetry(file, buffer, sizeof buffer, &got);
    if (!read.ok()) {
      IgnoreStatus(CloseFile(file), "the read failed already: that failure is the one reported");
      return FileFailure("read", path, read);
    }
    if (got == 0) break;
    text->append(buffer, got);
  }
  const Status closed = CloseFile(file);
  if (!closed.ok()) return FileFailure("close", path, closed);
  return Status::Ok();
}

// Only the first 4096 bytes are split, enough for a header line without going through megabytes of
// list. An empty text gives an empty line.
std::string FirstLine(std::string_view text) {
  const std::vector<std::string_view> lines = NodelistTextLines(text.substr(0, 4096));
  return lines.empty() ? "" : std::string(lines[0]);
}

bool IsDayExtension(std::string_view ext) {
  return ext.size() == 3 && ext[0] >= '0' && ext[0] <= '9' && ext[1] >= '0' && ext[1] <= '9' &&
         ext[2] >= '0' && ext[2] <= '9';
}

// The new list's name: the old one's base with the diff's day extension, else the day number
// of the new header.
std::string NewListName(const std::string& list_name, const std::string& diff_name,
                        const std::string& header) {
  // For example, list "NODELIST.100" with diff "NODEDIFF.107" gives "NODELIST.107". With a diff
  // extension that is not three digits and a header of day 7, it gives "NODELIST.007"; with no day
  // number either, "NODELIST.new". The result is never empty, which ApplyWaitingDiffs relies on.
  const size_t list_dot = list_name.rfind('.');
  const std::string base = list_dot == std::string::npos ? list_name : list_name.substr(0, list_dot);
  const size_t diff_dot = diff_name.rfind('.');
  const std::string ext = diff_dot == std::string::npos ? "" : diff_name.substr(diff_dot + 1);
  if (IsDayExtension(ext)) return base + "." + ext;
  const int day = HeaderDayNumber(header);
  if (day >= 0) return base + "." + PadLeft(IntToStr(day), '0', 3);
  return base + ".new";
}

// Writes text under a temporary name in the nodelist directory, flushed, then renamed to path.
Status WriteListFile(CompilerContext& ctx, const std::string& path, const std::string& text) {
  const std::string& dir = ctx.settings.base_dir;
  const std::string temp = RandomFileName(dir.empty() ? "." : dir) + ".tmp";
  FileHandle file;
  Status status = CreateRetry(temp, &file);
  if (!status.ok()) return FileFailure("create", temp, status);
  // The name stays registered on every failure return below, and is taken off only once the rename
  // has made the file the real list. The pop_back there removes the last entry, so nothing else
  // may be pushed in between.
  ctx.temp_files.push_back(temp);
  status = WriteRetry(file, text.data(), text.size());
  // The data is flushed before the rename, so that the final name does not stand for text still
  // waiting to be written.
  if (status.ok()) status = FlushToDisk(file);
  // The file is closed even when the write or flush failed; the earliest failure is the one
  // reported.
  const Status closed = CloseFile(file);
  if (status.ok()) status = closed;
  if (!status.ok()) return FileFailure("write to", temp, status);
  status = RenameReplace(temp, path);
  if (!status.ok()) return FileFailure("create", path, status);
  ctx.temp_files.pop_back();
  return Status::Ok();
}

// The new list of one nodelist, made in memory.
struct ListUpdate {
  // Points into settings.lists, so that container must not gain or lose entries until the updates
  // are written.
  ListEntry* entry = nullptr;
  std::string new_name;
  DiffResult result;
};

}  // namespace

Status ApplyWaitingDiffs(CompilerContext& ctx) {
  CompilerSettings& settings = ctx.settings;
  if (settings.diff_specs.empty()) return Status::Ok();
  const std::vector<ListCandidate> files = ListDirectoryFiles(settings);
  std::set<std::string> list_names;
  for (const ListEntry& e : settings.lists) list_names.insert(e.name);
  std::vector<WaitingDiff> diffs;
  for (const ListCandidate& c : files) {
    // A configured list that also matches a diff mask is not taken for a diff.
    if (list_names.count(c.name) != 0) continue;
    for (const std::string& spec : settings.diff_specs) {
      if (ListSpecNumber(spec, c.name) < 0) continue;
      int64_t size = 0;
      const Status sized = FileSizeByName(settings.base_dir + c.name, &size);
      if (!sized.ok()) return FileFailure("read", settings.base_dir + c.name, sized);
      if (size > kMaxListFileSize) {
        return Status::Error(kTavNodediffFailed,
                             "Nodediff " + settings.base_dir + c.name + " is too large",
                             "a diff above 16777216 bytes is no diff of a list the index can "
                             "hold; the lists and the index stay in force");
      }
      WaitingDiff diff{c.name, c.date, "", "", false};
      Status status = ReadWholeFile(settings.base_dir + c.name, &diff.text);
      if (!status.ok()) return status;
      diff.first_line = FirstLine(diff.text);
      diffs.push_back(std::move(diff));
      // One matching mask is enough: a file that fits several masks is loaded once.
      break;
    }
  }
  if (diffs.empty()) return Status::Ok();

  // Every chain is made in memory first, so that a failing diff leaves every list as it is.
  std::vector<ListUpdate> updates;
  int64_t newest_list = 0;
  for (ListEntry& entry : settings.lists) {
    // Override lists take no diffs; only kind 0, the nodelists, goes on.
    if (entry.kind != 0) continue;
    for (const ListCandidate& c : files) {
      if (c.name == entry.name) newest_list = std::max(newest_list, DosToUnix(c.date));
    }
    const std::string list_path = settings.base_dir + entry.name;
    std::string text;
    Status status = ReadWholeFile(list_path, &text);
    if (!status.ok()) return status;
    ListUpdate update;
    update.entry = &entry;
    // Follows the chain: a list of day 100 takes the diff that starts with its header, the result
    // carries the header of day 107, and that is looked up in turn. Each pass uses up a diff, so
    // the loop must end.
    for (;;) {
      const std::string first = FirstLine(text);
      WaitingDiff* next = nullptr;
      for (WaitingDiff& d : diffs) {
        if (!d.used && d.first_line == first) {
          next = &d;
          break;
        }
      }
      if (next == nullptr) break;
      const std::string diff_path = settings.base_dir + next->name;
      DiffResult result;
      status = ApplyNodediff(text, next->text, kTavNodediffFailed, &result);
      if (!status.ok()) {
        return Status::Error(kTavNodediffFailed, "Nodediff " + diff_path + " " + status.message(),
                             status.detail() + "; " + list_path + " and the index stay in force");
      }
      CompilerMessage(ctx.log, "Nodediff " + diff_path + " applied (CRC " + NodelistCrcText(result.crc) + ")",
                      1, 0);
      next->used = true;
      // entry.name is still the old name during the whole chain; each pass overwrites new_name and
      // result, so only the last list of the chain gets written.
      update.new_name = NewListName(entry.name, next->name, result.first_line);
      update.result = std::move(result);
      text = update.result.text;
    }
    // An empty new_name means no diff fitted, and the list is left alone.
    if (!update.new_name.empty()) updates.push_back(std::move(update));
  }
  std::string lists_text;
  for (const ListEntry& e : settings.lists) {
    if (e.kind != 0) continue;
    lists_text += (lists_text.empty() ? "" : ", ") + settings.base_dir + e.name;
  }
  for (const WaitingDiff& d : diffs) {
    if (d.used) continue;
    const std::string path = settings.base_dir + d.name;
    // A leftover diff stops the run only when strictly newer than the newest nodelist; one of the
    // same or an earlier time is just logged. This check has to stay ahead of the writing loop, so
    // that a stop here changes no file.
    if (DosToUnix(d.date) > newest_list) {
      return Status::Error(kTavNodediffFailed, "Nodediff " + path + " does not fit",
                           "its first line is the first line of no nodelist here (\"" +
                               CutText(d.first_line, 60) + "\"); " + lists_text +
                               " and the index stay in force");
    }
    CompilerMessage(ctx.log, "Nodediff " + path + " is older than the nodelist: left alone", 1, 0);
  }

  // Files change from here on. A failure returns at once, and lists finished in earlier passes
  // keep their new files and names.
  for (ListUpdate& update : updates) {
    ListEntry& entry = *update.entry;
    const std::string old_path = settings.base_dir + entry.name;
    const std::string new_path = settings.base_dir + update.new_name;
    Status status = WriteListFile(ctx, new_path, update.result.text);
    if (!status.ok()) return status;
    CompilerMessage(ctx.log, "New nodelist " + new_path, 1, 0);
    // When the names differ at most in case, the rename may already have replaced the old file,
    // and deleting old_path could remove the new list.
    if (!settings.keep_old_lists && !SameTextNoCase(entry.name, update.new_name)) {
      // A failed delete is only logged, since the new list is already in place.
      const Status erased = PlatformDelete(old_path);
      if (!erased.ok()) {
        CompilerMessage(ctx.log, "Can't delete " + old_path + ": " + ErrorText(erased.os_error()),
                        3, 0);
      } else {
        CompilerMessage(ctx.log, "Removed " + old_path, 1, 0);
      }
    }
    entry.name = update.new_name;
    status = DescribeListFile(settings, &entry);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace korvane
