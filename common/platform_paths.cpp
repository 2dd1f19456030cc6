// Names on a case-sensitive file system used with DOS names: case-insensitive resolution of
// existing paths, stat and listing with DOS attributes, wildcards, rename, create and delete.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/platform.h"
#include "common/platform_beneath.h"
#include "common/platform_disk.h"
#include "common/platform_dir_cache.h"
#include "common/platform_kill_point.h"

namespace korvane {

namespace {

bool EntryExists(const std::string& path) {
  struct stat st;
  return Disk().Lstat(path.c_str(), &st) == 0;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size() || Lower(a[i]) != Lower(b[i])) return false;
  }
  return i == b.size();
}

// The first entry of `dir` equal to `component` ignoring case, or "".
std::string FindNoCase(const std::string& dir, const std::string& component) {
  DIR* d = Disk().OpenDir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = Disk().ReadDir(d)) {
    if (EqualNoCase(e->d_name, component)) {
      found = e->d_name;
      break;
    }
  }
  Disk().CloseDir(d);
  return found;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PathInfo InfoFromStat(const struct stat& st, const std::string& name) {
  PathInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.size = info.is_regular ? static_cast<int64_t>(st.st_size) : 0;
  info.mtime_seconds = st.st_mtime;
  int attr = 0;
  if (info.is_directory) attr |= kAttrDirectory;
  if (!info.is_directory && !info.is_regular) attr |= kAttrSystem;  // devices, fifos, sockets
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  info.attributes = attr;
  return info;
}

int NotFound(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kErrFileNotFound;
  struct stat st;
  if (Disk().Stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kErrPathNotFound;
  return kErrFileNotFound;
}

int PathError(int err, const std::string& path) {
  return err == ENOENT ? NotFound(path) : ErrnoToDos(err);
}

}  // namespace

namespace {

// ---- Remembered listings ----
// A directory's entries grouped by their lower-case spelling, each group in directory order, and
// the directory's identity and change time when they were read. A lookup stats the directory:
// unchanged, the listing answers; changed by someone else, it is read again. Our own changes are
// applied to the listing. A name the listing says is absent is also tried in lower and upper case,
// the spellings a mailer writes, so that a flag made within the directory's timestamp tick is seen.
// Each entry keeps its type as the listing gave it (DT_UNKNOWN: look with lstat).
struct ListedName {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};
using ListedNames = std::unordered_map<std::string, std::vector<ListedName>>;
struct DirListing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  ListedNames names;
};

std::unordered_map<std::string, DirListing>& Listings() {
  static std::unordered_map<std::string, DirListing> listings;
  return listings;
}

constexpr size_t kMaxListings = 4096;  // a guard against unbounded growth; then start afresh

std::string LowerStr(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Lower(c);
  return out;
}

std::string UpperStr(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool SameState(const DirListing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
         l.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void SetState(DirListing& l, const struct stat& st) {
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
}

// Reads the directory into the listing; false when it cannot be opened.
bool ReadListing(const std::string& dir, const struct stat& st, DirListing* l) {
  DIR* d = Disk().OpenDir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  l->names.clear();
  SetState(*l, st);
  while (struct dirent* e = Disk().ReadDir(d)) {
    l->names[LowerStr(e->d_name)].push_back(ListedName{e->d_name, e->d_type});
  }
  Disk().CloseDir(d);
  return true;
}

// The listing of an existing directory `dir` (stat `st`), current as far as its time tells.
DirListing* CurrentListing(const std::string& dir, const struct stat& st, bool force) {
  auto& listings = Listings();
  auto it = listings.find(dir);
  if (it != listings.end() && !force && SameState(it->second, st)) return &it->second;
  if (it == listings.end()) {
    if (listings.size() >= kMaxListings) listings.clear();
    it = listings.emplace(dir, DirListing()).first;
  }
  if (!ReadListing(dir, st, &it->second)) {
    listings.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::string JoinDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The first entry of directory `dir` equal to `component` ignoring case, or "". What the
// lookup learnt is kept in *known: the entry's lstat, or that no spelling of it is there.
std::string FindNoCaseRemembered(const std::string& dir, const struct stat& st,
                                 const std::string& component, ResolvedName* known) {
  const std::string key = LowerStr(component);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirListing* l = CurrentListing(dir, st, attempt > 0);
    if (l == nullptr) return FindNoCase(dir, component);
    auto it = l->names.find(key);
    if (it != l->names.end() && !it->second.empty()) {
      if (Disk().Lstat(JoinDir(dir, it->second.front().name).c_str(), &known->st) == 0) {
        known->state = ResolvedName::kPresent;
        return it->second.front().name;
      }
      continue;  // gone behind our back: read the directory again
    }
    const std::string lower = key;
    const std::string upper = UpperStr(component);
    const bool lower_there = lower != component && EntryExists(JoinDir(dir, lower));
    const bool upper_there = !lower_there && upper != component && upper != lower &&
                             EntryExists(JoinDir(dir, upper));
    if (!lower_there && !upper_there) {
      known->state = ResolvedName::kAbsent;
      return "";
    }
  }
  return FindNoCase(dir, component);
}

void Forget(ListedNames& names, const std::string& name) {
  auto it = names.find(LowerStr(name));
  if (it == names.end()) return;
  auto& v = it->second;
  for (auto n = v.begin(); n != v.end(); ++n) {
    if (n->name == name) {
      v.erase(n);
      break;
    }
  }
  if (v.empty()) names.erase(it);
}

void Remember(ListedNames& names, const std::string& name, unsigned char type) {
  auto& v = names[LowerStr(name)];
  for (ListedName& n : v) {
    if (n.name == name) {
      n.type = type;
      return;
    }
  }
  v.push_back(ListedName{name, type});
}

void SplitDirName(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = "";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

void MarkSeen(const std::string& dir, const std::string& only_name = "");

// The fast way for the common case: every directory level exists as written, and only the last
// component may need another spelling. False when the name does not have that simple form.
bool ResolveLast(const std::string& name, ResolvedName* result) {
  if (name.find("//") != std::string::npos || name.back() == '/') return false;
  std::string dir, base;
  SplitDirName(name, &dir, &base);
  if (base.empty() || base == "." || base == "..") return false;
  // Always looked at: a name another program made since the listing is found.
  struct stat st;
  if (Disk().Stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string found = FindNoCaseRemembered(dir, st, base, result);
  result->path = found.empty() ? name : name.substr(0, name.size() - base.size()) + found;
  // Found free: its making, which follows at once, needs no look of its own.
  if (result->state == ResolvedName::kAbsent) MarkSeen(dir, result->path);
  return true;
}

}  // namespace

// The change record of a rename's target: nothing more to do when it lies in the same directory.
static DirChange SecondChange(const DirChange& first, const std::string& path) {
  std::string dir, name;
  SplitDirName(path, &dir, &name);
  if (dir == first.directory) {
    DirChange none;
    none.skip = true;
    return none;
  }
  return DirCacheBeforeChange(path);
}

namespace {

// The directory the caller has just seen, and its state then: looked at (PlatformEntryKinds) or
// changed by us (PlatformCreateNewWith), with no call in between but looks at names; or a name
// found free in it (`only_name`). The next change of such a caller (the flag made right after
// the look, renamed right after it is made; the name found free made) takes the listing as
// current without a stat of its own; any other change forgets it.
struct JustSeen {
  bool set = false;
  std::string directory;
  std::string only_name;  // not empty: only the making of this path follows the look
  DirListing state;  // identity and time only
  int64_t at_ms = 0;  // when, by the steady clock
};

// How long a directory just seen or changed by us answers for itself without a stat: the calls
// of one step (a flag taken, a packet made, a folder made) and no longer.
constexpr int64_t kJustSeenMs = 20;

JustSeen& LastSeen() {
  static JustSeen seen;
  return seen;
}

void MarkSeen(const std::string& dir, const std::string& only_name) {
  auto it = Listings().find(dir);
  JustSeen& seen = LastSeen();
  seen.set = it != Listings().end();
  if (!seen.set) return;
  seen.directory = dir;
  seen.only_name = only_name;
  seen.state.dev = it->second.dev;
  seen.state.ino = it->second.ino;
  seen.state.mtime = it->second.mtime;
  seen.at_ms = PlatformSteadyMillis();
}

bool SameListingState(const DirListing& a, const DirListing& b) {
  return a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The remembered listing of the directory of `path` when the caller saw it just now (for the
// change of `path`) and it has not changed since: it answers without a stat of its own.
// `any_change`: a look at the directory answers for any name in it; else only for the name
// found free.
DirListing* ListingSeenJustNow(const std::string& dir, const std::string& path, bool any_change) {
  const JustSeen& seen = LastSeen();
  if (!seen.set || seen.directory != dir) return nullptr;
  if (seen.only_name.empty() ? !any_change : seen.only_name != path) return nullptr;
  auto it = Listings().find(dir);
  if (it == Listings().end() || !SameListingState(it->second, seen.state)) return nullptr;
  const int64_t now = PlatformSteadyMillis();
  if (now < seen.at_ms || now - seen.at_ms > kJustSeenMs) return nullptr;
  return &it->second;
}

// DirCacheBeforeChange for the change that follows the caller's own look at the directory: the
// look answers for the directory when nothing changed it since, without a stat.
DirChange BeforeChangeJustSeen(const std::string& path) {
  DirChange change;
  std::string name;
  SplitDirName(path, &change.directory, &name);
  if (ListingSeenJustNow(change.directory, path, true) != nullptr) {
    LastSeen().set = false;
    change.tracked = true;
    return change;
  }
  return DirCacheBeforeChange(path);
}

// After a file made for the rename that follows it at once (PlatformRenameNoReplaceExact): the
// listing has the name, and its state is the one from before; the rename's stat of the directory
// brings it up to date. Any other change in between finds the state old and reads it again.
void AddedRenameFollows(const DirChange& change, const std::string& path) {
  auto it = Listings().find(change.directory);
  if (!change.tracked || it == Listings().end()) {
    DirCacheAfterChange(change, path, "");
    return;
  }
  std::string dir, name;
  SplitDirName(path, &dir, &name);
  Remember(it->second.names, name, DT_REG);
  MarkSeen(change.directory);
}

// A directory we have just made: its listing is known (empty) without reading it.
void RememberNewDirectory(const std::string& path) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (Disk().Stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  auto& listings = Listings();
  if (listings.size() >= kMaxListings) listings.clear();
  DirListing& l = listings[dir];
  l.names.clear();
  SetState(l, st);
  Remember(l.names, ".", DT_DIR);
  Remember(l.names, "..", DT_DIR);
  MarkSeen(dir);
}

// The type the listing of `path`'s directory knows for it, or DT_UNKNOWN.
unsigned char ListedType(const std::string& path) {
  std::string dir, name;
  SplitDirName(path, &dir, &name);
  auto it = Listings().find(dir);
  if (it == Listings().end()) return DT_UNKNOWN;
  auto n = it->second.names.find(LowerStr(name));
  if (n == it->second.names.end()) return DT_UNKNOWN;
  for (const ListedName& e : n->second) {
    if (e.name == name) return e.type;
  }
  return DT_UNKNOWN;
}

}  // namespace

DirChange DirCacheBeforeChange(const std::string& path) {
  DirChange change;
  std::string name;
  SplitDirName(path, &change.directory, &name);
  // The making of a name found free just now: that look answers for the directory.
  const bool just_seen = ListingSeenJustNow(change.directory, path, false) != nullptr;
  LastSeen().set = false;
  if (just_seen) {
    change.tracked = true;
    return change;
  }
  auto& listings = Listings();
  auto it = listings.find(change.directory);
  if (it == listings.end()) return change;
  struct stat st;
  const std::string& dir = change.directory;
  if (Disk().Stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && SameState(it->second, st)) {
    change.tracked = true;
  } else {
    listings.erase(it);
  }
  return change;
}

void DirCacheAfterChange(const DirChange& change, const std::string& added_path,
                         const std::string& removed_path, unsigned char added_type) {
  if (change.skip) return;
  auto& listings = Listings();
  auto it = listings.find(change.directory);
  if (it == listings.end()) return;
  struct stat st;
  const std::string& dir = change.directory;
  const bool failed = added_path.empty() && removed_path.empty();
  if (!change.tracked || failed || Disk().Stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    listings.erase(it);
    return;
  }
  std::string d, n;
  if (!removed_path.empty()) {
    SplitDirName(removed_path, &d, &n);
    if (d == dir) Forget(it->second.names, n);
  }
  if (!added_path.empty()) {
    SplitDirName(added_path, &d, &n);
    if (d == dir) Remember(it->second.names, n, added_type);
  }
  SetState(it->second, st);
}

namespace {
std::string ResolveCaseSlow(const std::string& name);
}  // namespace

// After our link `to`, made under a tracked listing, with the making of `next` in the same
// directory to follow at once: the listing gets the link's name now and its directory's new
// state from the look after the making (which finds the old state current and follows it). A
// making that does not come leaves the listing with an old state: the next look reads it anew.
bool LinkThenMakeFollows(const DirChange& change, const std::string& to, const std::string& next) {
  std::string dir, name, next_dir, next_name;
  SplitDirName(to, &dir, &name);
  SplitDirName(next, &next_dir, &next_name);
  auto it = Listings().find(change.directory);
  if (change.skip || !change.tracked || it == Listings().end() || dir != change.directory ||
      next_dir != dir) {
    return false;
  }
  Remember(it->second.names, name, DT_REG);
  MarkSeen(dir, next);
  return true;
}

ResolvedName ResolveCaseKnown(const std::string& name, bool exact_missing) {
  ResolvedName known;
  if (name.empty()) return known;
  if (!exact_missing && Disk().Lstat(name.c_str(), &known.st) == 0) {
    known.path = name;
    known.state = ResolvedName::kPresent;
    return known;
  }
  if (ResolveLast(name, &known)) return known;
  known = ResolvedName();
  known.path = ResolveCaseSlow(name);
  return known;
}

std::string ResolveCase(const std::string& name) {
  if (name.empty()) return name;
  return ResolveCaseKnown(name).path;
}

namespace {

// Level by level from the root: the names that are not of the simple form.
std::string ResolveCaseSlow(const std::string& name) {
  std::string result;
  size_t i = 0;
  if (name[0] == '/') {
    result = "/";
    while (i < name.size() && name[i] == '/') ++i;
  }
  bool missing = false;  // once a level is missing, the rest is kept as given
  while (i < name.size()) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    std::string comp = name.substr(i, end - i);
    std::string candidate = result + comp;
    if (!missing && comp != "." && comp != ".." && !EntryExists(candidate)) {
      std::string dir = result.empty() ? std::string() : result.substr(0, result.size() - 1);
      if (result == "/") dir = "/";
      std::string found = FindNoCase(dir, comp);
      if (!found.empty()) {
        candidate = result + found;
      } else {
        missing = true;
      }
    }
    result = candidate;
    i = end;
    if (i < name.size()) {
      result += '/';
      while (i < name.size() && name[i] == '/') ++i;
    }
  }
  return result;
}

}  // namespace

// Each call below is its *Code helper (the DOS code) turned into a Status naming the file.
static int StatPathCode(const std::string& name, PathInfo* info) {
  *info = PathInfo();
  if (name.empty()) return kErrFileNotFound;
  const ResolvedName known = ResolveCaseKnown(name);
  const std::string& path = known.path;
  // What the resolution saw answers, unless it saw a link (followed here).
  if (known.state == ResolvedName::kAbsent) return kErrFileNotFound;
  struct stat st;
  if (known.state == ResolvedName::kPresent && !S_ISLNK(known.st.st_mode)) {
    st = known.st;
  } else if (Disk().Stat(path.c_str(), &st) != 0) {
    return PathError(errno, path);
  }
  std::string base = BaseName(path);
  *info = InfoFromStat(st, base == "." || base == ".." ? std::string() : base);
  return kErrNone;
}

Status PlatformStatPath(const std::string& name, PathInfo* info) {
  return PlatformStatus(StatPathCode(name, info), name);
}

// The kind of an entry as the directory itself tells it; false where it does not (a link, or a
// file system that leaves the type unknown), for a look at the entry.
static bool KindFromType(unsigned char type, const std::string& name, PathInfo* info) {
  if (type == DT_LNK || type == DT_UNKNOWN) return false;
  *info = PathInfo();
  info->is_directory = type == DT_DIR;
  info->is_regular = type == DT_REG;
  if (info->is_directory) info->attributes |= kAttrDirectory;
  if (!info->is_directory && !info->is_regular) info->attributes |= kAttrSystem;
  if (!name.empty() && name[0] == '.') info->attributes |= kAttrHidden;
  return true;
}

static int ListDirCode(const std::string& directory, std::vector<DirEntryInfo>* entries,
                       bool names_only = false) {
  entries->clear();
  std::string dir = directory.empty() ? std::string(".") : ResolveCase(directory);
  DIR* d = Disk().OpenDir(dir.c_str());
  if (!d) {
    int err = errno;
    return err == ENOENT || err == ENOTDIR ? kErrPathNotFound : ErrnoToDos(err);
  }
  int dfd = ::dirfd(d);
  while (struct dirent* e = Disk().ReadDir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (names_only) {
      DirEntryInfo entry;
      entry.name = e->d_name;
      if (KindFromType(e->d_type, entry.name, &entry.info)) {
        entries->push_back(std::move(entry));
        continue;
      }
    }
    struct stat st;
    if (Disk().StatAt(dfd, e->d_name, &st, 0) != 0) continue;  // vanished, or a dangling link
    DirEntryInfo entry;
    entry.name = e->d_name;
    entry.info = InfoFromStat(st, entry.name);
    struct stat own;
    entry.info.is_link = e->d_type == DT_LNK ||
                         (e->d_type == DT_UNKNOWN &&
                          Disk().StatAt(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(own.st_mode));
    entries->push_back(std::move(entry));
  }
  Disk().CloseDir(d);
  return kErrNone;
}

Status PlatformListDir(const std::string& directory, std::vector<DirEntryInfo>* entries) {
  return PlatformStatus(ListDirCode(directory, entries), directory);
}

Status PlatformListNames(const std::string& directory, std::vector<DirEntryInfo>* entries) {
  return PlatformStatus(ListDirCode(directory, entries, true), directory);
}

namespace {

bool MatchFrom(const std::string& p, size_t pi, const std::string& n, size_t ni) {
  while (pi < p.size()) {
    char c = p[pi];
    if (c == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      if (pi == p.size()) return true;
      for (size_t k = ni; k <= n.size(); ++k) {
        if (MatchFrom(p, pi, n, k)) return true;
      }
      return false;
    }
    if (c == '?') {
      // One character, or none where the name part ends (DOS: "????????" fits shorter names).
      if (ni < n.size() && n[ni] != '.') {
        if (MatchFrom(p, pi + 1, n, ni + 1)) return true;
      }
      if (ni == n.size() || n[ni] == '.') {
        ++pi;
        continue;
      }
      return false;
    }
    if (c == '.' && ni == n.size()) {
      // "NAME.*" and "NAME." also fit a name without extension.
      size_t rest = pi + 1;
      while (rest < p.size() && (p[rest] == '*' || p[rest] == '?')) ++rest;
      return rest == p.size();
    }
    if (ni >= n.size() || Lower(c) != Lower(n[ni])) return false;
    ++pi;
    ++ni;
  }
  return ni == n.size();
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return MatchFrom(pattern, 0, name, 0);
}

bool PlatformIsSymbolicLink(const std::string& name) {
  if (name.empty()) return false;
  const ResolvedName known = ResolveCaseKnown(name);
  if (known.state != ResolvedName::kUnknown) {
    return known.state == ResolvedName::kPresent && S_ISLNK(known.st.st_mode);
  }
  struct stat st;
  return Disk().Lstat(known.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

void AddKind(unsigned char type, EntryKind* kind) {
  kind->present = true;
  kind->is_link = kind->is_link || type == DT_LNK;
  kind->is_file = kind->is_file || type == DT_REG;
  kind->is_other = kind->is_other || (type != DT_LNK && type != DT_REG);
}

void AddStatKind(const struct stat& st, EntryKind* kind) {
  AddKind(S_ISLNK(st.st_mode)   ? DT_LNK
          : S_ISREG(st.st_mode) ? DT_REG
          : S_ISDIR(st.st_mode) ? DT_DIR
                                : DT_FIFO,  // any other kind of node
          kind);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) kind->many_names = true;
}

// A name not of the simple directory + base form: resolved level by level and looked at.
EntryKind SlowKind(const std::string& name) {
  EntryKind kind;
  struct stat st;
  if (Disk().Lstat(ResolveCase(name).c_str(), &st) == 0) AddStatKind(st, &kind);
  return kind;
}

}  // namespace

std::vector<EntryKind> PlatformEntryKinds(const std::vector<std::string>& names,
                                          bool count_links) {
  std::vector<EntryKind> kinds(names.size());
  std::string dir_done;  // the directory looked at last, and its listing (none: not there)
  bool dir_looked = false;
  DirListing* listing = nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) continue;
    std::string dir, base;
    SplitDirName(name, &dir, &base);
    if (name.find("//") != std::string::npos || name.back() == '/' || base.empty() ||
        base == "." || base == "..") {
      kinds[i] = SlowKind(name);
      continue;
    }
    if (!dir_looked || dir != dir_done) {
      dir_done = dir;
      dir_looked = true;
      struct stat st;
      const bool dir_there =
          Disk().Stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (dir_there) DirectoryLookedAt(dir, st);
      listing = dir_there ? CurrentListing(dir, st, false) : nullptr;
      if (listing != nullptr) {
        MarkSeen(dir);
      } else {
        LastSeen().set = false;
      }
    }
    if (listing == nullptr) {
      kinds[i] = SlowKind(name);  // not there as written (another spelling?) or not listable
      continue;
    }
    auto it = listing->names.find(LowerStr(base));
    if (it == listing->names.end()) continue;
    for (const ListedName& e : it->second) {
      struct stat st;
      if (e.type != DT_UNKNOWN && !(count_links && e.type == DT_REG)) {
        AddKind(e.type, &kinds[i]);
      } else if (Disk().Lstat(JoinDir(dir, e.name).c_str(), &st) == 0) {
        AddStatKind(st, &kinds[i]);
      }
    }
  }
  return kinds;
}

EntryKind PlatformEntryKindExact(const std::string& name) {
  EntryKind kind;
  struct stat st;
  if (!name.empty() && Disk().Lstat(name.c_str(), &st) == 0) AddStatKind(st, &kind);
  return kind;
}

// The calls that change a name, made in the directory's own descriptor with the plain name when
// the file lies below the outbound (no link on the way followed), by path elsewhere.
// A call of one name (`call` given its directory and plain name) made again, once, when a kept
// directory descriptor said ENOENT (a directory since removed is opened again).
template <typename Call>
static int OneNameBeneath(const std::string& path, Call call) {
  for (int tries = 0;; ++tries) {
    std::string name;
    const int dir = DirectoryOfPathBeneath(path, &name);
    if (dir == -1) return -1;
    const int rc = call(dir, name);
    if (rc == 0 || errno != ENOENT || tries > 0 || !ForgetDirectoryBeneath(dir)) return rc;
  }
}

static int UnlinkBeneath(const std::string& path) {
  return OneNameBeneath(path, [&](int dir, const std::string& name) {
    return dir == AT_FDCWD ? Disk().Unlink(path.c_str()) : Disk().UnlinkAt(dir, name.c_str(), 0);
  });
}

// A call of two names (`call` given both directories and plain names) made again, once, when a
// kept directory descriptor said ENOENT.
template <typename Call>
static int TwoNamesBeneath(const std::string& from, const std::string& to, Call call) {
  for (int tries = 0;; ++tries) {
    std::string from_name, to_name;
    const int from_dir = DirectoryOfPathBeneath(from, &from_name);
    if (from_dir == -1) return -1;
    const int to_dir = DirectoryOfPathBeneath(to, &to_name);
    if (to_dir == -1) return -1;
    const int rc = call(from_dir, from_name, to_dir, to_name);
    if (rc == 0 || errno != ENOENT || tries > 0) return rc;
    const bool again = ForgetDirectoryBeneath(from_dir) | ForgetDirectoryBeneath(to_dir);
    if (!again) return rc;
  }
}

static int LinkBeneath(const std::string& from, const std::string& to) {
  return TwoNamesBeneath(from, to, [&](int from_dir, const std::string& from_name, int to_dir,
                                       const std::string& to_name) {
    return from_dir == AT_FDCWD && to_dir == AT_FDCWD
               ? Disk().Link(from.c_str(), to.c_str())
               : Disk().LinkAt(from_dir, from_name.c_str(), to_dir, to_name.c_str(), 0);
  });
}

static int RenameBeneath(const std::string& from, const std::string& to, unsigned int flags) {
  return TwoNamesBeneath(from, to, [&](int from_dir, const std::string& from_name, int to_dir,
                                       const std::string& to_name) {
    return from_dir == AT_FDCWD && to_dir == AT_FDCWD && flags == 0
               ? Disk().Rename(from.c_str(), to.c_str())
               : Disk().RenameAt2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), flags);
  });
}

static int DeleteCode(const std::string& name) {
  TestKillPoint("delete");
  if (name.empty()) return kErrFileNotFound;
  if (IsNullDeviceName(name)) return kErrAccessDenied;
  const ResolvedName known = ResolveCaseKnown(name);
  const std::string& path = known.path;
  struct stat st;
  const bool present = known.state == ResolvedName::kPresent
                           ? (st = known.st, true)
                           : known.state == ResolvedName::kUnknown && Disk().Lstat(path.c_str(), &st) == 0;
  if (present && S_ISDIR(st.st_mode)) return kErrAccessDenied;
  const DirChange change = DirCacheBeforeChange(path);
  if (UnlinkBeneath(path) != 0) {
    const int err = errno;
    DirCacheAfterChange(change, "", "");
    return PathError(err, path);
  }
  DirCacheAfterChange(change, "", path);
  return kErrNone;
}

Status PlatformDelete(const std::string& name) {
  return PlatformStatus(DeleteCode(name), name);
}

static int DeleteExactCode(const std::string& name) {
  TestKillPoint("delete");
  if (name.empty()) return kErrFileNotFound;
  const DirChange change = DirCacheBeforeChange(name);
  if (UnlinkBeneath(name) != 0) {
    const int err = errno;
    DirCacheAfterChange(change, "", "");
    return PathError(err, name);
  }
  DirCacheAfterChange(change, "", name);
  return kErrNone;
}

Status PlatformDeleteExact(const std::string& name) {
  return PlatformStatus(DeleteExactCode(name), name);
}

static int RenameCode(const std::string& from, const std::string& to) {
  TestKillPoint("rename");
  std::string src = ResolveCase(from);
  std::string dst = ResolveCase(to);
  const unsigned char type = ListedType(src);
  const DirChange from_change = DirCacheBeforeChange(src);
  const DirChange to_change = SecondChange(from_change, dst);
  const int rc = RenameBeneath(src, dst, 0);
  const int err = errno;
  DirCacheAfterChange(from_change, rc == 0 ? dst : "", rc == 0 ? src : "", type);
  DirCacheAfterChange(to_change, rc == 0 ? dst : "", rc == 0 ? src : "", type);
  if (rc != 0) return PathError(err, src);
  return kErrNone;
}

Status PlatformRename(const std::string& from, const std::string& to) {
  return PlatformStatus(RenameCode(from, to), from);
}

static int RenameNoReplaceAs(const std::string& src, const std::string& dst,
                             const DirChange& from_change);

static int RenameNoReplaceCode(const std::string& from, const std::string& to) {
  TestKillPoint("rename");
  const ResolvedName from_known = ResolveCaseKnown(from);
  const ResolvedName to_known = ResolveCaseKnown(to);
  const std::string& src = from_known.path;
  const std::string& dst = to_known.path;
  if (from_known.state == ResolvedName::kAbsent ||
      (from_known.state == ResolvedName::kUnknown && !EntryExists(src))) {
    return NotFound(src);
  }
  // A name taken in another case counts as taken.
  if (to_known.state == ResolvedName::kPresent ||
      (to_known.state == ResolvedName::kUnknown && EntryExists(dst))) {
    return kErrFileExists;
  }
  return RenameNoReplaceAs(src, dst, DirCacheBeforeChange(src));
}

// The rename itself, of exactly these names; `from_change` taken for `src` by the caller.
static int RenameNoReplaceAs(const std::string& src, const std::string& dst,
                             const DirChange& from_change) {
  const unsigned char type = ListedType(src);
  const DirChange to_change = SecondChange(from_change, dst);
  const int rc = RenameBeneath(src, dst, RENAME_NOREPLACE);
  int err = errno;
  DirCacheAfterChange(from_change, rc == 0 ? dst : "", rc == 0 ? src : "", type);
  DirCacheAfterChange(to_change, rc == 0 ? dst : "", rc == 0 ? src : "", type);
  if (rc == 0) return kErrNone;
  if (err == EEXIST) return kErrFileExists;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return PathError(err, src);
  // The file system knows no RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (LinkBeneath(src, dst) != 0) {
    err = errno;
    return err == EEXIST ? kErrFileExists : PathError(err, src);
  }
  if (UnlinkBeneath(src) != 0) {
    err = errno;
    UnlinkBeneath(dst);
    return ErrnoToDos(err);
  }
  return kErrNone;
}

Status PlatformRenameNoReplace(const std::string& from, const std::string& to) {
  return PlatformStatus(RenameNoReplaceCode(from, to), from);
}

Status PlatformRenameNoReplaceExact(const std::string& from, const std::string& to) {
  TestKillPoint("rename");
  if (from.empty() || to.empty()) return PlatformStatus(kErrFileNotFound, from);
  return PlatformStatus(RenameNoReplaceAs(from, to, BeforeChangeJustSeen(from)), from);
}

Status PlatformLinkNoReplaceExact(const std::string& from, const std::string& to,
                                  const std::string& made_next) {
  TestKillPoint("link");
  if (from.empty() || to.empty()) return PlatformStatus(kErrFileNotFound, from);
  const DirChange change = BeforeChangeJustSeen(to);
  const int rc = LinkBeneath(from, to);
  const int err = errno;
  if (rc == 0 && !made_next.empty() && LinkThenMakeFollows(change, to, made_next)) {
    return Status();
  }
  DirCacheAfterChange(change, rc == 0 ? to : "", "");
  if (rc == 0) return Status();
  return PlatformStatus(err == EEXIST ? kErrFileExists : PathError(err, to), to);
}

static int CreateExclusiveCode(const std::string& name) {
  TestKillPoint("create");
  const ResolvedName known = ResolveCaseKnown(name);
  const std::string& path = known.path;
  if (known.state == ResolvedName::kPresent ||
      (known.state == ResolvedName::kUnknown && EntryExists(path))) {
    return kErrFileExists;
  }
  const DirChange change = DirCacheBeforeChange(path);
  int fd = OpenPathBeneath(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int err = errno;
  DirCacheAfterChange(change, fd >= 0 ? path : "", "");
  if (fd < 0) return PathError(err, path);
  Disk().Close(fd);
  return kErrNone;
}

Status PlatformCreateExclusive(const std::string& name) {
  return PlatformStatus(CreateExclusiveCode(name), name);
}

static int CreateNewWithCode(const std::string& name, const std::string& content,
                             bool* write_failed) {
  *write_failed = false;
  if (name.empty()) return kErrFileNotFound;
  TestKillPoint("create");
  const DirChange change = BeforeChangeJustSeen(name);
  int fd;
  do {
    fd = OpenPathBeneath(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  if (fd < 0) {
    DirCacheAfterChange(change, "", "");
    return err == EEXIST ? kErrFileExists : PathError(err, name);
  }
  AddedRenameFollows(change, name);
  size_t done = 0;
  int code = kErrNone;
  if (!content.empty()) TestKillPointWrite(fd, content.data(), content.size());
  while (done < content.size()) {
    const ssize_t n = Disk().Write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? ErrnoToDos(errno) : kErrDiskFull;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (Disk().Close(fd) != 0 && errno != EINTR && code == kErrNone) code = ErrnoToDos(errno);
  *write_failed = code != kErrNone;
  return code;
}

Status PlatformCreateNewWith(const std::string& name, const std::string& content,
                             bool* write_failed) {
  return PlatformStatus(CreateNewWithCode(name, content, write_failed), name);
}

static int MakeDirCode(const std::string& name) {
  // A name found free just now (the caller's look) is made as it is.
  std::string parent, base;
  SplitDirName(name, &parent, &base);
  std::string path = ListingSeenJustNow(parent, name, false) != nullptr ? name : ResolveCase(name);
  const DirChange change = DirCacheBeforeChange(path);
  const int rc = Disk().MakeDir(path.c_str(), 0777);
  const int err = errno;
  DirCacheAfterChange(change, rc == 0 ? path : "", "", DT_DIR);
  if (rc != 0) return PathError(err, path);
  RememberNewDirectory(path);
  return kErrNone;
}

Status PlatformMakeDir(const std::string& name) {
  return PlatformStatus(MakeDirCode(name), name);
}

static int RemoveDirCode(const std::string& name) {
  std::string path = ResolveCase(name);
  const DirChange change = DirCacheBeforeChange(path);
  const int rc = Disk().RemoveDir(path.c_str());
  const int err = errno;
  DirCacheAfterChange(change, "", rc == 0 ? path : "");
  if (rc == 0) Listings().erase(path);
  if (rc != 0) return PathError(err, path);
  return kErrNone;
}

Status PlatformRemoveDir(const std::string& name) {
  return PlatformStatus(RemoveDirCode(name), name);
}

static int SetFileTimeByNameCode(const std::string& name, int64_t seconds) {
  std::string path = ResolveCase(name);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (Disk().SetTimesAt(AT_FDCWD, path.c_str(), times, 0) != 0) return PathError(errno, path);
  return kErrNone;
}

Status PlatformSetFileTimeByName(const std::string& name, int64_t seconds) {
  return PlatformStatus(SetFileTimeByNameCode(name, seconds), name);
}

Status PlatformIdentityExact(const std::string& name, FileIdentity* identity) {
  uint64_t links = 0;
  return PlatformIdentityAndLinksExact(name, identity, &links);
}

Status PlatformIdentityAndLinksExact(const std::string& name, FileIdentity* identity,
                                     uint64_t* links) {
  *identity = FileIdentity();
  *links = 0;
  struct stat st;
  if (name.empty()) return PlatformStatus(kErrFileNotFound, name);
  const int rc = OneNameBeneath(name, [&](int dir, const std::string& base) {
    return dir == AT_FDCWD ? Disk().Lstat(name.c_str(), &st)
                           : Disk().StatAt(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  });
  if (rc != 0) return PlatformStatus(PathError(errno, name), name);
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  *links = static_cast<uint64_t>(st.st_nlink);
  return Status();
}

Status PlatformTouchExact(const std::string& name) {
  if (name.empty()) return PlatformStatus(kErrFileNotFound, name);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  const int rc = OneNameBeneath(name, [&](int dir, const std::string& base) {
    return Disk().SetTimesAt(dir, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
  });
  if (rc != 0) {
    return PlatformStatus(PathError(errno, name), name);
  }
  return Status();
}

}  // namespace korvane
