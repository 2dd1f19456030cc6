// Opens below the outbound: openat2 confined beneath the outbound's descriptor with no links
// resolved, or, where the kernel has no openat2, a walk of openat calls refusing every link.
#include "common/platform_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "common/platform.h"
#include "common/platform_disk.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#ifndef RESOLVE_NO_SYMLINKS
#define RESOLVE_NO_SYMLINKS 0x04
#endif
#ifndef RESOLVE_BENEATH
#define RESOLVE_BENEATH 0x08
#endif

namespace korvane {

namespace {

struct KeptDir {
  int fd = -1;
  bool known = false;  // dev and ino of the directory as last looked at
  dev_t dev = 0;
  ino_t ino = 0;
};

struct HeldOutbound {
  std::string root;    // the outbound as resolved, without its "/"
  int root_fd = -1;    // the outbound itself (the sysop may make it a link)
  std::string parent;  // the folder it lies in, with its "/"
  int parent_fd = -1;  // for the zones' outbounds ("outbound.003") beside it
  std::string name;    // the outbound's own name
  std::vector<std::string> beside;  // the names of other outbounds in the same folder
  // An outbound not there yet when held (made by the run's first message): opened at the first
  // files below it, kMostTries times at most.
  std::string pending;
  int tries = 0;
  // Point directories and zones' outbounds opened beneath for the *at calls, by full path, the
  // oldest closed first beyond MostKeptDirs().
  std::unordered_map<std::string, KeptDir> dirs;
  std::deque<std::string> dir_order;
  // The directory looked at last: its identity for the descriptor opened next.
  std::string looked;
  dev_t looked_dev = 0;
  ino_t looked_ino = 0;
};

// Point directories are many on a big system: each is opened once while the run may keep that
// many files open, else the oldest make way.
constexpr size_t kMostKeptMany = 1024;
constexpr size_t kMostKeptFew = 64;
constexpr size_t kOpenFilesForMany = 8192;

size_t MostKeptDirs() {
  static const size_t most =
      PlatformOpenFilesAllowed(kOpenFilesForMany) >= kOpenFilesForMany ? kMostKeptMany
                                                                       : kMostKeptFew;
  return most;
}
constexpr int kMostTries = 8;

HeldOutbound& Held() {
  static HeldOutbound held;
  return held;
}

// The disk known to answer openat2 with ENOSYS (or EPERM, as a seccomp filter does).
DiskOps* disk_without_openat2 = nullptr;

void CloseHeld(HeldOutbound& held) {
  for (const auto& [dir, kept] : held.dirs) Disk().Close(kept.fd);
  if (held.root_fd >= 0) Disk().Close(held.root_fd);
  if (held.parent_fd >= 0) Disk().Close(held.parent_fd);
  held = HeldOutbound();
}

bool HexExtension(const std::string& text) {
  if (text.size() != 3) return false;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool OpenHeld(HeldOutbound& held, const std::string& root);

// The directory descriptor `path` lies below and the rest of it, or -1.
int BeneathWhat(const std::string& path, std::string* rest) {
  HeldOutbound& held = Held();
  if (held.root_fd < 0 && !held.pending.empty() && held.tries < kMostTries &&
      path.size() > held.pending.size() + 1 &&
      path.compare(0, held.pending.size(), held.pending) == 0 &&
      path[held.pending.size()] == '/') {
    ++held.tries;
    const int err = errno;
    if (OpenHeld(held, held.pending)) held.pending.clear();
    errno = err;
  }
  if (held.root_fd < 0) return -1;
  if (path.size() > held.root.size() + 1 && path.compare(0, held.root.size(), held.root) == 0 &&
      path[held.root.size()] == '/') {
    *rest = path.substr(held.root.size() + 1);
    return held.root_fd;
  }
  if (held.parent_fd < 0) return -1;
  // A zone's outbound, "<outbound>.<three hex digits>/...", or another outbound in the same
  // folder ("<name>/..." or "<name>.<three hex digits>/...").
  for (size_t i = 0; i <= held.beside.size(); ++i) {
    const std::string& name = i == 0 ? held.name : held.beside[i - 1];
    const std::string base = held.parent + name;
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) continue;
    const bool own = i > 0 && path[base.size()] == '/' && path.size() > base.size() + 1;
    const bool zone = path[base.size()] == '.' && path.size() > base.size() + 5 &&
                      HexExtension(path.substr(base.size() + 1, 3)) &&
                      path[base.size() + 4] == '/';
    if (!own && !zone) continue;
    *rest = path.substr(held.parent.size());
    return held.parent_fd;
  }
  return -1;
}

// The error of a failed open of `name` as a directory in dir_fd: a link refused as a directory
// says ENOTDIR, and is told as the link it is (ELOOP).
int ErrorTellingLink(int dir_fd, const std::string& name, int err) {
  struct stat st;
  if (err == ENOTDIR && Disk().StatAt(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return err;
}

// One openat per component: the directories with O_DIRECTORY|O_NOFOLLOW, the file with
// O_NOFOLLOW; ".." is refused as openat2 refuses a way out.
int WalkBeneath(int dir_fd, const std::string& rest, int flags, mode_t mode) {
  int current = dir_fd;
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    const std::string part =
        rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      int fd = -1;
      if (part == "..") {
        errno = EXDEV;
      } else if (part.empty() || part == ".") {
        errno = EISDIR;
      } else {
        fd = Disk().OpenAt(current, part.c_str(), flags | O_NOFOLLOW, mode);
      }
      const int err = errno;
      if (current != dir_fd) Disk().Close(current);
      errno = err;
      return fd;
    }
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = -1;
    if (part == "..") {
      errno = EXDEV;
    } else {
      next = Disk().OpenAt(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                           0);
    }
    const int err = next < 0 ? ErrorTellingLink(current, part, errno) : errno;
    if (current != dir_fd) Disk().Close(current);
    if (next < 0) {
      errno = err;
      return -1;
    }
    current = next;
  }
}

int OpenBeneath(int dir_fd, const std::string& rest, int flags, mode_t mode) {
  DiskOps* disk = &Disk();
  if (disk != disk_without_openat2) {
    const int fd = disk->OpenAt2(dir_fd, rest.c_str(), flags | O_NOFOLLOW, mode,
                                 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    disk_without_openat2 = disk;
  }
  return WalkBeneath(dir_fd, rest, flags, mode);
}

}  // namespace

Status PlatformHoldOutbound(const std::string& outbound, const std::vector<std::string>& beside) {
  HeldOutbound& held = Held();
  CloseHeld(held);
  disk_without_openat2 = nullptr;
  std::string root = outbound;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return Status::Ok();
  root = ResolveCase(root);
  for (std::string other : beside) {
    while (other.size() > 1 && other.back() == '/') other.pop_back();
    const size_t cut = other.rfind('/');
    const std::string name = cut == std::string::npos ? other : other.substr(cut + 1);
    if (!name.empty() && name != "." && name != "..") held.beside.push_back(name);
  }
  if (!OpenHeld(held, root)) {
    const int err = errno;
    held.pending = root;
    return PlatformStatus(ErrnoToDos(err), root);
  }
  return Status::Ok();
}

namespace {

bool OpenHeld(HeldOutbound& held, const std::string& root) {
  const int root_fd = Disk().Open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (root_fd < 0) return false;
  held.root = root;
  held.root_fd = root_fd;
  const size_t slash = root.rfind('/');
  held.parent = slash == std::string::npos ? "" : root.substr(0, slash + 1);
  held.name = slash == std::string::npos ? root : root.substr(slash + 1);
  const std::string parent = held.parent.empty() ? "." : held.parent;
  held.parent_fd = Disk().Open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  return true;
}

}  // namespace

void PlatformLetOutboundGo() { CloseHeld(Held()); }

int OpenPathBeneath(const std::string& path, int flags, mode_t mode) {
  std::string rest;
  const int dir_fd = BeneathWhat(path, &rest);
  if (dir_fd < 0) return Disk().Open(path.c_str(), flags, mode);
  return OpenBeneath(dir_fd, rest, flags, mode);
}

int DirectoryOfPathBeneath(const std::string& path, std::string* name) {
  std::string rest;
  const int base = BeneathWhat(path, &rest);
  const size_t slash = rest.rfind('/');
  if (base < 0 || rest.empty() || rest.back() == '/') {
    *name = path;
    return AT_FDCWD;
  }
  *name = rest.substr(slash == std::string::npos ? 0 : slash + 1);
  if (slash == std::string::npos) return base;  // directly in the held directory
  const std::string dir = path.substr(0, path.size() - name->size() - 1);
  HeldOutbound& held = Held();
  auto it = held.dirs.find(dir);
  if (it != held.dirs.end()) return it->second.fd;
  const std::string below = rest.substr(0, slash);
  const int fd = OpenBeneath(base, below, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    errno = ErrorTellingLink(base, below, errno);
    return -1;
  }
  if (held.dir_order.size() >= MostKeptDirs()) {
    auto oldest = held.dirs.find(held.dir_order.front());
    if (oldest != held.dirs.end()) {
      Disk().Close(oldest->second.fd);
      held.dirs.erase(oldest);
    }
    held.dir_order.pop_front();
  }
  KeptDir kept;
  kept.fd = fd;
  if (held.looked == dir) {
    kept.known = true;
    kept.dev = held.looked_dev;
    kept.ino = held.looked_ino;
  }
  held.dirs.emplace(dir, kept);
  held.dir_order.push_back(dir);
  return fd;
}

bool ForgetDirectoryBeneath(int dir_fd) {
  HeldOutbound& held = Held();
  for (auto it = held.dirs.begin(); it != held.dirs.end(); ++it) {
    if (it->second.fd != dir_fd) continue;
    for (auto o = held.dir_order.begin(); o != held.dir_order.end(); ++o) {
      if (*o == it->first) {
        held.dir_order.erase(o);
        break;
      }
    }
    Disk().Close(dir_fd);
    held.dirs.erase(it);
    return true;
  }
  return false;
}

void DirectoryLookedAt(const std::string& dir, const struct stat& st) {
  HeldOutbound& held = Held();
  if (held.root_fd < 0) return;
  auto it = held.dirs.find(dir);
  if (it == held.dirs.end()) {
    held.looked = dir;
    held.looked_dev = st.st_dev;
    held.looked_ino = st.st_ino;
    return;
  }
  KeptDir& kept = it->second;
  if (!kept.known) {
    kept.known = true;
    kept.dev = st.st_dev;
    kept.ino = st.st_ino;
  } else if (kept.dev != st.st_dev || kept.ino != st.st_ino) {
    const int err = errno;
    ForgetDirectoryBeneath(kept.fd);
    errno = err;
  }
}

}  // namespace korvane
