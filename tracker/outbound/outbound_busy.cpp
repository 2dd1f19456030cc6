// Busy flags: the node's ".bsy" file that keeps the mailer and other tasks off its files while
// we write them, taken atomically, released on every way out, and stale ones of dead runs removed.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/core/task_files.h"
#include "tracker/outbound/outbound.h"

namespace korvane {

bool NodeIsBusy(const std::string& stem) {
  return FileExists(stem + ".bsy") || FileExists(stem + ".csy");
}

std::string TempFlagName(const std::string& stem, int32_t task_number) {
  return stem + "." + IntToStr(task_number) + "-" + IntToStr(PlatformProcessId()) + ".$$$";
}

namespace {

const std::vector<std::string>& UsualNodeExtensions() {
  static const std::vector<std::string> kUsual{"out", "cut", "hut", "dut", "iut", "flo",
                                               "clo", "hlo", "dlo", "ilo", "req"};
  return kUsual;
}

// Says it once per node: on the screen and, through the run's report, at "!" in the log.
void ReportOnce(OutboundState& out, const std::string& stem, const std::string& text,
                bool fault) {
  if (std::find(out.reported_stems.begin(), out.reported_stems.end(), stem) !=
      out.reported_stems.end()) {
    return;
  }
  out.reported_stems.push_back(stem);
  if (out.report) {
    out.report(text, fault);
  } else {
    ConsoleWriteLine(text);
  }
}

// The directories of the outbound that the node's files lie in, as we name them: its point
// directory ("0000000a.pnt") and the zone's outbound ("outbound.003") above it, where there are
// such (the outbound itself is the sysop's to place, a link or not).
std::vector<std::string> NodeDirectories(const std::string& stem) {
  std::vector<std::string> dirs;
  std::string dir = SplitPath(stem).directory;
  for (int level = 0; level < 2 && dir.size() > 1; ++level) {
    const std::string path = dir.substr(0, dir.size() - 1);  // without its "/"
    const SplitPathParts parts = SplitPath(path);
    const std::string ext = parts.extension.size() > 1 ? parts.extension.substr(1) : "";
    const bool point_dir = level == 0 && SameTextNoCase(ext, "pnt") && parts.name.size() == 8;
    const bool zone_dir = ext.size() == 3 && std::all_of(ext.begin(), ext.end(), [](char c) {
                            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                          });
    if (!point_dir && !zone_dir) break;
    dirs.push_back(path);
    if (zone_dir) break;
    dir = parts.directory;
  }
  return dirs;
}

// A symbolic link among the node's files (its flags, packets, flow and request files, as we
// name them): whatever we wrote there would land at the link's target. So would a packet, flow
// or request file with another name (a hard link of someone else's file), and a directory,
// FIFO or device under such a name is none of ours to write or remove. Said as the line to
// report, "" when there is none. The same look tells whether a flag (ours of another run,
// another task's, the mailer's) is there, *busy, and whether our temporary flag's name is taken
// in any case, *temp_taken. Answered by the remembered listing of the node's directory (one look
// at the directory; an lstat of each node file there); a link planted after it is still
// harmless, as nothing in the outbound is opened for writing through a link.
std::string LinkAmongNodeFiles(OutboundState& out, const std::string& stem,
                               const std::string& temp, bool* busy, bool* temp_taken) {
  // The node's own directories first (a point directory, a zone's outbound): a link there
  // would take every file of the node elsewhere.
  const std::vector<std::string> dirs = NodeDirectories(stem);
  const std::vector<EntryKind> dir_kinds = PlatformEntryKinds(dirs);
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (dir_kinds[i].is_link) return "Symbolic link in the outbound: " + dirs[i];
  }
  std::vector<std::string> names{stem + ".bsy", stem + ".csy", temp};
  constexpr size_t kFirstNodeFile = 3;
  const std::vector<std::string>& exts =
      out.node_extensions.empty() ? UsualNodeExtensions() : out.node_extensions;
  for (const std::string& ext : exts) names.push_back(stem + "." + ext);
  const std::vector<EntryKind> kinds = PlatformEntryKinds(names, true);
  for (size_t i = 0; i < names.size(); ++i) {
    if (kinds[i].is_link) return "Symbolic link in the outbound: " + names[i];
    if (i < kFirstNodeFile) continue;
    if (kinds[i].many_names) return "Hard link in the outbound: " + names[i];
    if (kinds[i].is_other) return "Not a plain file in the outbound: " + names[i];
  }
  *busy = kinds[0].is_file || kinds[1].is_file;
  *temp_taken = kinds[2].present;
  out.take_look.stem = stem;
  out.take_look.present = 0;
  for (size_t i = kFirstNodeFile; i < names.size() && i - kFirstNodeFile < 32; ++i) {
    if (kinds[i].present) out.take_look.present |= 1u << (i - kFirstNodeFile);
  }
  return "";
}

std::string UpperBase(const std::string& stem) {
  const size_t slash = stem.find_last_of('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  return stem.substr(0, from) + UpperCaseStr(stem.substr(from));
}

// The spellings of a flag that a mailer or another task writes, looked at as they are now, just
// before the rename (the listing above may miss a flag made within the directory's timestamp
// tick): ".BSY", ".csy" and ".CSY". The lower-case ".bsy" needs no look: the rename never
// replaces it. A link there is said in *link.
bool FlagSpellingTaken(const std::string& stem, std::string* link) {
  const std::string upper = UpperBase(stem);
  std::vector<std::string> names{upper + ".BSY", stem + ".csy", upper + ".CSY"};
  for (const std::string& name : names) {
    const EntryKind kind = PlatformEntryKindExact(name);
    if (kind.is_link) {
      *link = name;
      return true;
    }
    if (kind.is_file) return true;
  }
  return false;
}

// The flag could not be made for another reason than being taken: said once, with the error.
bool FlagFault(OutboundState& out, const std::string& stem, const std::string& what, int code) {
  out.flag_fault = true;
  ReportOnce(out, stem, "Can't " + what + " busy flag " + stem + ".bsy: " + ErrorText(code),
             true);
  return false;
}

// Every flag we take is a hard link of one file of the flags' content in home_dir, made once per
// run: the link is the same atomic, never-replacing take as the rename of a file of its own, and
// spares the file system a new file for each flag (the costliest step of a take: about 10 us for
// link and time against 34 us for a file, create, write and rename, on ext4). Each take gives the
// file a fresh modification time, so that a flag's time is that of its take (a mailer judges
// flags stale by their age; the time is shared by all links, every one of them ours and live).
// The file is removed at the end of the run (or by the next run of the task).
constexpr char kFlagTemplateBase[] = "KORFLAG.";
// A flag taken within this long of the last renewal of the file's time shares that time.
constexpr int64_t kFlagTimeFreshMs = 1000;

void DropFlagTemplate(OutboundState& out) {
  if (!out.flag_template_made) return;
  out.flag_template_touched_ms = -1;
  if (out.flag_template_slot >= 0) UnregisterSignalCleanupFile(out.flag_template_slot);
  out.flag_template_slot = -1;
  out.flag_template_made = false;
  out.flag_template_id = FileIdentity();
  IgnoreStatus(PlatformDeleteExact(out.flag_template_name),
               "our own template in the home folder; a stale one is replaced by the next run");
}

// The file to link a flag to, made when there is none; "" when there is none to be had (the
// flag is then made as a file of its own).
std::string FlagTemplate(OutboundState& out, const std::string& content) {
  if (out.flag_template_name.empty()) return "";
  if (out.flag_template_made) return out.flag_template_name;
  const std::string& path = out.flag_template_name;
  bool write_failed = false;
  int code = PlatformCreateNewWith(path, content, &write_failed).code();
  if (code == kErrFileExists) {  // left by a killed run of this task: only we use the name
    IgnoreStatus(PlatformDeleteExact(path), "the create below tells whether the name is free");
    code = PlatformCreateNewWith(path, content, &write_failed).code();
  }
  FileIdentity id;
  if (code == kErrNone) code = PlatformIdentityExact(path, &id).code();
  if (code != kErrNone) {
    if (write_failed || id.known()) {
      IgnoreStatus(PlatformDeleteExact(path), "the failed create is what is reported");
    }
    out.flag_template_name.clear();  // not tried again in this run
    return "";
  }
  out.flag_template_made = true;
  out.flag_template_id = id;
  out.flag_template_touched_ms = PlatformSteadyMillis();  // made now
  out.flag_template_slot = RegisterSignalCleanupFile(path, id.device, id.inode);
  return path;
}

// The flag as a link of the template: 0 when taken, kErrFileExists when the node is busy, -1
// when no link was made for another reason (the caller makes the flag as a file of its own).
int LinkFlag(OutboundState& out, const std::string& stem, const std::string& content,
             std::string* link) {
  const std::string dir = SplitPath(stem).directory;
  if (out.no_link_dirs.count(dir) != 0) return -1;
  const std::string from = FlagTemplate(out, content);
  if (from.empty()) return -1;
  if (FlagSpellingTaken(stem, link)) return kErrFileExists;
  const std::string& next = out.make_after_take;
  const bool made_next = !next.empty() && TakeSawNoFile(out, stem, next);
  const int code = PlatformLinkNoReplaceExact(from, stem + ".bsy", made_next ? next : "").code();
  if (code == kErrNone) {
    // The flag's time now: the file's time, shared by all our flags, is renewed unless that was
    // done within the last second.
    const int64_t now = PlatformSteadyMillis();
    if (out.flag_template_touched_ms < 0 || now < out.flag_template_touched_ms ||
        now - out.flag_template_touched_ms >= kFlagTimeFreshMs) {
      if (PlatformTouchExact(stem + ".bsy").ok()) out.flag_template_touched_ms = now;
    }
    return code;
  }
  if (code == kErrFileExists) return code;
  if (code == kErrSymbolicLink) {  // the node's directory swapped for a link since its look
    *link = stem + ".bsy";
    return kErrFileExists;
  }
  // The template gone (made again for the next flag), or the node's directory (made again by
  // the caller's own way), or a file system without hard links from home_dir to this directory.
  DropFlagTemplate(out);
  if (code != kErrFileNotFound && code != kErrPathNotFound) out.no_link_dirs.insert(dir);
  return -1;
}


}  // namespace

// A flag just taken, the file `id`: ours until removed, and the signal handler's to remove
// should we die first (while the name is still that file).
bool BusyFlags::Hold(const std::string& stem, const FileIdentity& id) {
  Flag flag;
  flag.path.reset(new char[stem.size() + 5]);
  std::memcpy(flag.path.get(), stem.data(), stem.size());
  std::memcpy(flag.path.get() + stem.size(), ".bsy", 5);
  flag.stem_size = static_cast<uint32_t>(stem.size());
  flag.id = id;
  flag.serial = ++takes_;
  flag.slot = RegisterSignalCleanupName(flag.path.get(), id.device, id.inode);
  index_.emplace(flag.stem(), flag.serial);
  held_.push_back(std::move(flag));
  return true;
}

size_t BusyFlags::At(uint64_t serial) const {
  const auto it = std::lower_bound(
      held_.begin(), held_.end(), serial,
      [](const Flag& flag, uint64_t key) { return flag.serial < key; });
  return static_cast<size_t>(it - held_.begin());
}

void BusyFlags::Remove(const std::string& stem) {
  const auto found = index_.find(stem);
  if (found == index_.end()) return;  // never remove a flag someone else holds
  RemoveAt(At(found->second));
}

void BusyFlags::RemoveAt(size_t at, bool known_ours) {
  OutboundState& out = out_;
  Flag& held = held_[at];
  const std::string flag(held.path.get());
  const std::string stem = flag.substr(0, held.stem_size);
  // Forgotten by the signal handler first: it must never remove a flag that is no longer ours
  // (nor read its name once the memory is gone).
  if (held.slot >= 0) UnregisterSignalCleanupFile(held.slot);
  const FileIdentity id = held.id;
  if (held.kept) {
    auto kept = std::find(kept_.rbegin(), kept_.rend(), held.serial);
    if (kept != kept_.rend()) kept_.erase(std::prev(kept.base()));
  }
  index_.erase(held.stem());
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
  // Removed only while it is the file we made: a flag that someone (a mailer judging ours stale)
  // put in its place is theirs, and stays; that ours was taken away is said.
  if (id.known() && !known_ours) {
    FileIdentity now;
    const Status looked = PlatformIdentityExact(flag, &now);
    if (looked.code() == kErrFileNotFound || looked.code() == kErrPathNotFound) {
      ReportOnce(out, stem, "Busy flag " + flag + " was removed by another program", false);
      return;
    }
    const bool same = now == id && (id.changed_ns == 0 || now.changed_ns == id.changed_ns);
    if (looked.ok() && !same) {
      ReportOnce(out, stem, "Busy flag " + flag + " was replaced by another program: left alone",
                 false);
      return;
    }
  }
  // A flag of ours that stays keeps the mailer and us off the node until it is gone: said. It is
  // ours under exactly the name we gave it.
  const Status deleted = DeleteExactRetry(flag);
  if (!deleted.ok() && deleted.code() != kErrFileNotFound) {
    ReportOnce(out, stem, "Can't remove busy flag " + flag + ": " + ErrorText(deleted.code()),
               true);
  }
}

bool BusyFlags::Take(const std::string& stem, int32_t task_number) {
  OutboundState& out = out_;
  out.flag_fault = false;
  // Kept for the area: ours already. Held otherwise: taken, even we cannot take it twice.
  if (const auto found = index_.find(stem); found != index_.end()) {
    return held_[At(found->second)].kept;
  }
  bool busy = false;
  bool temp_taken = false;
  const std::string temp = TempFlagName(stem, task_number);
  std::string link = LinkAmongNodeFiles(out, stem, temp, &busy, &temp_taken);
  if (!link.empty()) {
    ReportOnce(out, stem, link + " (node left busy)", false);
    return false;
  }
  if (busy) return false;
  const std::string content = IntToStr(task_number) + "\r\n";
  // Created new, never opened over an existing file: a temporary flag that exists is a run of
  // ours still at work (or a link planted there), and the node counts as busy. The look above
  // found no spelling of it, so it is made under the very name, its content in the same go.
  if (temp_taken) return false;
  // The template is there before any flag of the run, linked or not: the next run looks for
  // flags left behind only when a run did not remove it at its end.
  FlagTemplate(out, content);
  const int linked = LinkFlag(out, stem, content, &link);
  if (!link.empty()) {
    ReportOnce(out, stem, "Symbolic link in the outbound: " + link + " (node left busy)", false);
    return false;
  }
  if (linked == kErrFileExists) return false;
  if (linked == kErrNone) {
    // A link's file changes with every take and release of a flag; its inode cannot be had by
    // another file while the template and our links keep it.
    FileIdentity id = out.flag_template_id;
    id.changed_ns = 0;
    return Hold(stem, id);
  }
  FlagTemplate(out, content);  // there again should the link's failure have taken it away
  bool write_failed = false;
  int code = PlatformCreateNewWith(temp, content, &write_failed).code();
  if (code == kErrPathNotFound && ForgetNodeDirectory(out, stem)) {
    // The node's directory, seen earlier in the run, is gone: made again as at the first message.
    if (ForceDirectories(SplitPath(stem).directory)) {
      code = PlatformCreateNewWith(temp, content, &write_failed).code();
    }
  }
  if (code == kErrFileExists) return false;
  if (code != kErrNone && !write_failed) return FlagFault(out, stem, "create", code);
  if (code != kErrNone) {
    IgnoreStatus(PlatformDeleteExact(temp), "the failed write is what is reported");
    return FlagFault(out, stem, "write", code);
  }
  if (FlagSpellingTaken(stem, &link)) {
    IgnoreStatus(PlatformDeleteExact(temp), "the failed link is what is reported");
    if (!link.empty()) {
      ReportOnce(out, stem, "Symbolic link in the outbound: " + link + " (node left busy)", false);
    }
    return false;
  }
  // A rename that never replaces: an existing flag means the node is busy.
  code = PlatformRenameNoReplaceExact(temp, stem + ".bsy").code();
  if (code != kErrNone) {
    IgnoreStatus(PlatformDeleteExact(temp),
                 "the temporary name is ours only; a left one is removed by the next run");
    if (code == kErrFileExists) return false;
    return FlagFault(out, stem, "create", code);
  }
  // Which file it is, with its time of change (a flag made in its place after ours was deleted
  // may get the freed inode); unknown, it is removed by name alone.
  FileIdentity id;
  if (!PlatformIdentityExact(stem + ".bsy", &id).ok()) id = FileIdentity();
  return Hold(stem, id);
}

bool TakeSawNoFile(const OutboundState& out, const std::string& stem, const std::string& file) {
  if (out.take_look.stem.empty() || out.take_look.stem != stem || file.size() <= stem.size() + 1 ||
      file.compare(0, stem.size(), stem) != 0 || file[stem.size()] != '.') {
    return false;
  }
  const std::string ext = file.substr(stem.size() + 1);
  const std::vector<std::string>& exts =
      out.node_extensions.empty() ? UsualNodeExtensions() : out.node_extensions;
  for (size_t i = 0; i < exts.size() && i < 32; ++i) {
    if (exts[i] == ext) return (out.take_look.present & (1u << i)) == 0;
  }
  return false;
}

void ReportLinkOnTheWay(OutboundState& out, const std::string& stem, const std::string& file) {
  ReportOnce(out, stem, "Symbolic link in the outbound: " + file + " (node left busy)", false);
}

bool NodeBusyOnLink(OutboundState& out, const NetAddress& node, const std::string& stem,
                    const std::string& file, const Status& failed) {
  if (failed.code() != kErrSymbolicLink) return false;
  ReportLinkOnTheWay(out, stem, file);
  out.busy_node = node;
  return true;
}

void BusyFlags::Release(const std::string& stem) {
  // A kept flag covers the area's messages to the node: the end of the area gives it back.
  const auto found = index_.find(stem);
  if (found == index_.end() || held_[At(found->second)].kept) return;
  RemoveAt(At(found->second));
}

void BusyFlags::ReleaseAll() {
  kept_.clear();
  for (Flag& flag : held_) flag.kept = false;
  while (!held_.empty()) RemoveAt(held_.size() - 1);
  DropFlagTemplate(out_);
}

void BusyFlags::Keep(const std::string& stem) {
  const auto found = index_.find(stem);
  if (found == index_.end()) return;
  Flag& flag = held_[At(found->second)];
  if (flag.kept) return;
  flag.kept = true;
  kept_.push_back(flag.serial);
}

bool BusyFlags::IsLinkOfTemplate(const Flag& flag) const {
  const OutboundState& out = out_;
  return out.flag_template_made && flag.id.known() &&
         flag.id.device == out.flag_template_id.device &&
         flag.id.inode == out.flag_template_id.inode;
}

bool BusyFlags::LinkedFlagsAllThere() const {
  const OutboundState& out = out_;
  if (!out.flag_template_made) return false;
  uint64_t linked = 0;
  for (const Flag& flag : held_) linked += IsLinkOfTemplate(flag) ? 1 : 0;
  if (linked == 0) return false;
  FileIdentity id;
  uint64_t links = 0;
  return PlatformIdentityAndLinksExact(out.flag_template_name, &id, &links).ok() &&
         id == out.flag_template_id && links == linked + 1;
}

void BusyFlags::ReleaseKept() {
  // One look at the template answers for all its links (a flag another program removed, or
  // removed and put back as its own, shows in its count of names); else each flag is looked at.
  const bool all_there = !kept_.empty() && LinkedFlagsAllThere();
  while (!kept_.empty()) {
    const size_t at = At(kept_.back());
    kept_.pop_back();
    held_[at].kept = false;
    RemoveAt(at, all_there && IsLinkOfTemplate(held_[at]));
  }
}

void BusyFlags::RefreshKept() {
  OutboundState& out = out_;
  // The flags that are links of the template share its time: one touch of the template (ours
  // in home_dir) for all of them; a flag of its own is touched under its name.
  bool template_touched = false;
  for (Flag& held : held_) {
    if (!held.kept) continue;
    const FileIdentity id = held.id;
    const bool linked = out.flag_template_made && id.known() &&
                        id.device == out.flag_template_id.device &&
                        id.inode == out.flag_template_id.inode;
    if (linked) {
      if (template_touched) continue;
      template_touched = true;
      if (PlatformTouchExact(out.flag_template_name).ok()) {
        out.flag_template_touched_ms = PlatformSteadyMillis();
      }
      continue;
    }
    const std::string flag(held.path.get());
    if (!PlatformTouchExact(flag).ok() || !id.known()) continue;
    // The touch gave the file a new time of change: still ours if it is the same file.
    FileIdentity now;
    if (PlatformIdentityExact(flag, &now).ok() && now.device == id.device &&
        now.inode == id.inode) {
      held.id = now;
    }
  }
}

namespace {

// The file in home_dir that this task's flags are links of: KORFLAG.nnn.
std::string FlagTemplateName(const RunContext& ctx) {
  return ctx.state.home_dir + kFlagTemplateBase + TaskExt(ctx.settings.TASKNUMBER);
}

}  // namespace

void RegisterBusyFlagCleanup(RunContext& ctx, OutboundState& out) {
  ctx.exit_cleanups.push_back([&out] { out.flags.ReleaseAll(); });
  if (!ctx.state.home_dir.empty()) out.flag_template_name = FlagTemplateName(ctx);
  out.report = [&ctx](const std::string& text, bool fault) {
    ConsoleWriteLine(text);
    LogLine(ctx.log, '!', text);
    if (fault) RaiseExitFloor(ctx, kExitMailUnwritten);
  };
  out.node_extensions.clear();
  for (const std::string* list : {ctx.settings.FLAVOREXTENSIONS.packet,
                                  ctx.settings.FLAVOREXTENSIONS.flow}) {
    for (int i = 0; i < kFlavourCount; ++i) {
      const std::string ext = LowerCaseStr(list[i]);
      if (std::find(out.node_extensions.begin(), out.node_extensions.end(), ext) ==
          out.node_extensions.end()) {
        out.node_extensions.push_back(ext);
      }
    }
  }
  out.node_extensions.push_back("req");
}

namespace {

std::string WithoutSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool HasExtension(const std::string& name, std::string_view ext) {
  return name.size() > ext.size() &&
         SameTextNoCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

// The content our own task's flags carry: its number in decimal and CR LF, nothing else. (A
// mailer writes its process id and a bare LF; another task may run on another machine.)
bool IsOwnTaskLine(const std::string& path, int32_t task_number) {
  const std::string expected = IntToStr(task_number) + "\r\n";
  int64_t size = 0;
  if (!FileSizeByName(path, &size).ok() || size != static_cast<int64_t>(expected.size())) {
    return false;
  }
  std::string content(expected.size(), '\0');
  return ReadBlockAt(path, content.data(), content.size(), 0).ok() && content == expected;
}

// A temporary flag of this task ("139c0001.1-4242.$$$"), whichever process made it.
bool IsOwnTempFlag(const std::string& name, int32_t task_number) {
  const std::string middle = "." + IntToStr(task_number) + "-";
  const size_t at = name.find(middle);
  if (at == std::string::npos || !HasExtension(name, ".$$$")) return false;
  const size_t digits = at + middle.size();
  const size_t end = name.size() - 4;
  if (digits >= end) return false;
  for (size_t i = digits; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

int RemoveStaleIn(RunContext& ctx, const std::string& dir, bool descend) {
  // The kinds as the directory tells them: no look at each packet and folder of the outbound.
  std::vector<DirEntryInfo> entries;
  if (!PlatformListNames(dir, &entries).ok()) return 0;
  int removed = 0;
  for (const DirEntryInfo& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.info.is_directory) {
      if (descend && HasExtension(e.name, ".pnt")) removed += RemoveStaleIn(ctx, path, false);
    } else if (e.info.is_regular && IsOwnTempFlag(e.name, ctx.settings.TASKNUMBER)) {
      // the unfinished take of a dead run of ours: nobody's flag
      IgnoreStatus(DeleteRetry(path),
                   "the unfinished take of a dead run of ours: nobody's flag, tried again next run");
    } else if (e.info.is_regular && HasExtension(e.name, ".bsy") &&
               IsOwnTaskLine(path, ctx.settings.TASKNUMBER) &&
               DeleteRetry(path).ok()) {
      const std::string text = "Removed busy flag left by a stopped run: " + path;
      ConsoleWriteLine(text);
      LogLine(ctx.log, '*', text);
      ++removed;
    }
  }
  return removed;
}

// The outbound root and its zone directories (root + "." + three hex digits).
int RemoveStaleInRoot(RunContext& ctx, const std::string& root) {
  const std::string base_path = WithoutSlash(root);
  if (base_path.empty()) return 0;
  const SplitPathParts parts = SplitPath(base_path);
  const std::string own_name = parts.name + parts.extension;
  const std::string parent = parts.directory.empty() ? "." : WithoutSlash(parts.directory);
  std::vector<DirEntryInfo> entries;
  if (!PlatformListNames(parent.empty() ? "/" : parent, &entries).ok()) return 0;
  int removed = 0;
  for (const DirEntryInfo& e : entries) {
    if (!e.info.is_directory) continue;
    const std::string& n = e.name;
    const bool zone_dir = n.size() == own_name.size() + 4 &&
                          n.compare(0, own_name.size(), own_name) == 0 &&
                          n[own_name.size()] == '.' && IsHexDigit(n[own_name.size() + 1]) &&
                          IsHexDigit(n[own_name.size() + 2]) && IsHexDigit(n[own_name.size() + 3]);
    if (n == own_name || zone_dir) removed += RemoveStaleIn(ctx, parts.directory + n, true);
  }
  return removed;
}

}  // namespace

bool StaleFlagsMayBeLeft(const RunContext& ctx) {
  if (ctx.state.home_dir.empty()) return true;
  return PlatformEntryKindExact(FlagTemplateName(ctx)).present;
}

int RemoveStaleBusyFlags(RunContext& ctx) {
  const Settings& s = ctx.settings;
  std::vector<std::string> roots{s.OUTBOUND};
  if (s.MULTIPLYOUTBOUNDS) {
    for (const ZoneDomain& d : s.DOMAINKLUDGE) {
      const std::string root = OutboundRoot(s, d.zone);
      if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
  }
  int removed = 0;
  for (const std::string& root : roots) removed += RemoveStaleInRoot(ctx, root);
  // The file our flags were links of, left by a killed run of the task.
  if (!ctx.state.home_dir.empty()) {
    IgnoreStatus(PlatformDeleteExact(FlagTemplateName(ctx)),
                 "our own template in the home folder; a stale one is replaced by the next run");
  }
  return removed;
}

}  // namespace korvane
