// The choice of list files by specification, date or number, among the regular files of the
// nodelist directory in name order.
#include "nodelist/compiler/list_choice.h"

#include <algorithm>

#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/compiler_config.h"
#include "nodelist/index_format.h"

namespace korvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The three-digit number of name's extension when its base equals `base` ignoring case, else -1.
int NumberedExtension(const std::string& base, const std::string& name) {
  // The length test comes first so that the dot and the three extension characters exist before
  // they are read: for the base "nodelist" (8 characters) only a 12-character name goes on.
  if (name.size() != base.size() + 4 || name[base.size()] != '.') return -1;
  if (!SameTextNoCase(std::string_view(name).substr(0, base.size()), base)) return -1;
  const char* ext = name.c_str() + base.size() + 1;
  if (!IsDigit(ext[0]) || !IsDigit(ext[1]) || !IsDigit(ext[2])) return -1;
  // "005" gives 5 and "000" gives 0, which is still a match; only -1 means that the name does not
  // fit.
  return (ext[0] - '0') * 100 + (ext[1] - '0') * 10 + (ext[2] - '0');
}

std::string DropDirectory(const std::string& spec) {
  // Candidates are bare names from the nodelist directory, so a directory left in the
  // specification would keep it from matching. Both slash forms count as separators.
  const size_t slash = spec.find_last_of("/\\");
  return slash == std::string::npos ? spec : spec.substr(slash + 1);
}

// The compiler's own files are never lists, whatever a mask matches ("*" does, and a mask's
// folder is not where lists are looked for): its configuration, the index it writes, its log.
bool IsCompilerOwnFile(const CompilerSettings& settings, const std::string& name) {
  // The configuration and the log may carry names of their own, so besides the fixed names, which
  // match in either case, they are recognised by their exact path under base_dir.
  const std::string path = settings.base_dir + name;
  return SameTextNoCase(name, kConfigFileName) || SameTextNoCase(name, kNodefName) ||
         SameTextNoCase(name, kNodexName) || path == settings.config_path ||
         path == settings.log_file;
}

}  // namespace

int ListSpecNumber(const std::string& spec, const std::string& name) {
  const size_t dot = spec.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : spec.substr(dot);
  // Anything but these two extensions, a specification without a dot included, is a wildcard mask,
  // and a match gives 0. Past this line a dot was found, so the base can be cut off at it.
  if (ext != ".999" && ext != ".###") return WildcardMatch(spec, name) ? 0 : -1;
  const int number = NumberedExtension(spec.substr(0, dot), name);
  // "nodelist.000" and "nodelist.366" fit "nodelist.999" but not "nodelist.###", which takes 1 to
  // 365 only.
  if (number < 0 || (ext == ".###" && (number < 1 || number > 365))) return -1;
  return number;
}

int PickListFile(const std::string& spec, const std::vector<ListCandidate>& candidates,
                 bool by_number) {
  const size_t dot = spec.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : spec.substr(dot);
  const bool numbered = ext == ".999" || ext == ".###";
  int best = -1;
  int best_number = -1;
  // Read only once a candidate is held, so the first fitting file is taken whatever its date.
  int64_t best_time = 0;
  for (size_t i = 0; i < candidates.size(); i++) {
    const ListCandidate& c = candidates[i];
    const int number = ListSpecNumber(spec, c.name);
    if (number < 0) continue;
    const int64_t time = DosToUnix(c.date);
    bool better;
    if (best < 0) {
      better = true;
    } else if (by_number) {
      // A wildcard mask has no numbers to compare, so in this mode it keeps the first fitting
      // candidate, which is the first in name order when the list comes from ListDirectoryFiles.
      better = numbered && number > best_number;
    } else {
      // By date a newer nodelist.005 beats nodelist.360 from the weeks before; by number 360 would
      // stay chosen.
      better = time > best_time;
    }
    if (better) {
      best = static_cast<int>(i);
      best_number = number;
      best_time = time;
    }
  }
  return best;
}

Status ChooseListFile(const std::string& value, int kind, CompilerSettings* settings,
                      CompilerLog* log) {
  std::string spec = value;
  uint16_t zone = 0;
  if (kind == 1 || kind == 2) {
    // The value is cut at its first blank: "netlist.999 2" gives the specification "netlist.999"
    // and zone 2. A file name with a blank in it can't be given for these two kinds.
    const size_t blank = value.find(' ');
    const std::string zone_text =
        blank == std::string::npos ? "" : TrimBlanks(std::string_view(value).substr(blank));
    if (zone_text.empty()) {
      return Status::Error(kTavConfigError,
                           "Zone number must be used with override list: \"" + value + "\"",
                           "the list's zone is missing: file name, a blank, then the zone");
    }
    int32_t number = 0;
    // Zone 0 is refused because ListScanner records no line while its zone is 0.
    if (!ParseInt(zone_text, &number) || number < 1 || number > 65535) {
      return Status::Error(kTavConfigError, "Incorrect zone number: \"" + value + "\"",
                           "the zone must be a number from 1 to 65535");
    }
    spec = value.substr(0, blank);
    zone = static_cast<uint16_t>(number);
  }
  spec = DropDirectory(spec);

  // The directory is read with base_dir as it stands at this moment, so a base directory set later
  // does not affect lists already chosen.
  const std::vector<ListCandidate> candidates = ListDirectoryFiles(*settings);
  const int chosen = PickListFile(spec, candidates, settings->by_number);
  if (chosen < 0) {
    return Status::Error(
        kTavConfigError, "Nodelist file " + spec + " was not found",
        "no file matching " + spec + " in " +
            (settings->base_dir.empty() ? std::string("the current folder") : settings->base_dir) +
            " (BASEDIR must come before the lists)");
  }
  const std::string path = settings->base_dir + candidates[chosen].name;
  CompilerMessage(*log, "Found " + path, 1, 0);

  // BuildNodef numbers the files from 0 in a single byte, so the count is checked before another
  // entry can be added.
  if (settings->lists.size() >= kMaxIndexedFiles) {
    return Status::Error(kTavTooManyLists,
                         "Too many list files: " + path + " would be number " +
                             IntToStr(static_cast<int64_t>(settings->lists.size()) + 1) +
                             ", the index holds at most 255");
  }
  ListEntry entry;
  entry.name = candidates[chosen].name;
  entry.kind = static_cast<uint16_t>(kind);
  entry.zone = zone;
  // The entry joins the list only after its size and date are known, since BuildNodef writes both
  // into NODEF and CheckIndexCurrent compares NODEF's dates with the files.
  const Status status = DescribeListFile(*settings, &entry);
  if (!status.ok()) return status;
  settings->lists.push_back(entry);
  return Status::Ok();
}

std::vector<ListCandidate> ListDirectoryFiles(const CompilerSettings& settings) {
  std::vector<DirEntryInfo> entries;
  // An empty base_dir works as a prefix for file names, but the listing needs a real directory
  // name, hence ".".
  IgnoreStatus(PlatformListDir(settings.base_dir.empty() ? "." : settings.base_dir, &entries),
               "a folder that cannot be listed offers no list: the caller reports none found");
  // PickListFile settles ties by position, so the sort makes the choice independent of the order
  // in which the platform lists the directory.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
  std::vector<ListCandidate> candidates;
  for (const DirEntryInfo& e : entries) {
    if (e.info.is_directory || !e.info.is_regular || IsCompilerOwnFile(settings, e.name)) continue;
    candidates.push_back({e.name, SecondsToLocalDos(e.info.mtime_seconds)});
  }
  return candidates;
}

Status DescribeListFile(const CompilerSettings& settings, ListEntry* entry) {
  const std::string path = settings.base_dir + entry->name;
  FileHandle file;
  if (!OpenRetry(path, OpenMode::kRead, &file).ok()) {
    return Status::Error(kTavFileError, "Can't open " + path);
  }
  int64_t size = 0;
  // Both results are kept and judged only after the close, so that the handle is closed even when
  // a query fails.
  const bool sized = FileSizeOf(file, &size).ok();
  // In UTC, so that a tracker under another zone finds the same date.
  const bool dated = GetFileUtcDate(file, &entry->date).ok();
  if (!CloseFile(file).ok() || !sized || !dated) {
    return Status::Error(kTavFileError, "Can't close " + path);
  }
  // Tested on the 64-bit size, before the cast below could cut it. A file of exactly 16777216
  // bytes has its last byte at offset 16777215, the highest that 24 bits hold.
  if (size > kMaxListFileSize) {
    return Status::Error(kTavListTooLarge, "List file " + path + " is too large to index (" +
                                               IntToStr(size) + " bytes, at most 16777216)");
  }
  entry->size = static_cast<uint32_t>(size);
  return Status::Ok();
}

}  // namespace korvane
