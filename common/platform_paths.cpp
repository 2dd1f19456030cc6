// Names on a case-sensitive file system used with DOS names: case-insensitive resolution of
// existing paths, stat and listing with DOS attributes, wildcards, rename, create and delete.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/platform.h"
#include "common/platform_kill_point.h"

namespace korvane {

namespace {

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualNoCase(e->d_name, component)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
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
  if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kErrPathNotFound;
  return kErrFileNotFound;
}

int PathError(int err, const std::string& path) {
  return err == ENOENT ? NotFound(path) : ErrnoToDos(err);
}

}  // namespace

std::string ResolveCase(const std::string& name) {
  if (name.empty() || EntryExists(name)) return name;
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

int PlatformStatPath(const std::string& name, PathInfo* info) {
  *info = PathInfo();
  if (name.empty()) return kErrFileNotFound;
  std::string path = ResolveCase(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError(errno, path);
  std::string base = BaseName(path);
  *info = InfoFromStat(st, base == "." || base == ".." ? std::string() : base);
  return kErrNone;
}

int PlatformListDir(const std::string& directory, std::vector<DirEntryInfo>* entries) {
  entries->clear();
  std::string dir = directory.empty() ? std::string(".") : ResolveCase(directory);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int err = errno;
    return err == ENOENT || err == ENOTDIR ? kErrPathNotFound : ErrnoToDos(err);
  }
  int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished, or a dangling link
    DirEntryInfo entry;
    entry.name = e->d_name;
    entry.info = InfoFromStat(st, entry.name);
    entries->push_back(std::move(entry));
  }
  ::closedir(d);
  return kErrNone;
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

int PlatformDelete(const std::string& name) {
  TestKillPoint("delete");
  if (name.empty()) return kErrFileNotFound;
  if (IsNullDeviceName(name)) return kErrAccessDenied;
  std::string path = ResolveCase(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrAccessDenied;
  if (::unlink(path.c_str()) != 0) return PathError(errno, path);
  return kErrNone;
}

int PlatformRename(const std::string& from, const std::string& to) {
  TestKillPoint("rename");
  std::string src = ResolveCase(from);
  std::string dst = ResolveCase(to);
  if (::rename(src.c_str(), dst.c_str()) != 0) return PathError(errno, src);
  return kErrNone;
}

int PlatformRenameNoReplace(const std::string& from, const std::string& to) {
  TestKillPoint("rename");
  std::string src = ResolveCase(from);
  std::string dst = ResolveCase(to);
  if (!EntryExists(src)) return NotFound(src);
  // A name taken in another case counts as taken.
  if (EntryExists(dst)) return kErrFileExists;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
    return kErrNone;
  int err = errno;
  if (err == EEXIST) return kErrFileExists;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return PathError(err, src);
  // The file system knows no RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(src.c_str(), dst.c_str()) != 0) {
    err = errno;
    return err == EEXIST ? kErrFileExists : PathError(err, src);
  }
  if (::unlink(src.c_str()) != 0) {
    err = errno;
    ::unlink(dst.c_str());
    return ErrnoToDos(err);
  }
  return kErrNone;
}

int PlatformCreateExclusive(const std::string& name) {
  TestKillPoint("create");
  std::string path = ResolveCase(name);
  if (EntryExists(path)) return kErrFileExists;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return PathError(errno, path);
  ::close(fd);
  return kErrNone;
}

int PlatformMakeDir(const std::string& name) {
  std::string path = ResolveCase(name);
  if (::mkdir(path.c_str(), 0777) != 0) return PathError(errno, path);
  return kErrNone;
}

int PlatformRemoveDir(const std::string& name) {
  std::string path = ResolveCase(name);
  if (::rmdir(path.c_str()) != 0) return PathError(errno, path);
  return kErrNone;
}

int PlatformSetFileTimeByName(const std::string& name, int64_t seconds) {
  std::string path = ResolveCase(name);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return PathError(errno, path);
  return kErrNone;
}

}  // namespace korvane
