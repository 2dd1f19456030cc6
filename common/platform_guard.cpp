// The single-instance guard: an exclusive flock on a lock file in a machine-wide lock folder,
// held until the process ends, so the kernel frees it after a crash as well.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/platform_disk.h"

namespace korvane {

namespace {

bool WritableDir(const char* path) {
  struct stat st;
  return Disk().Stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         Disk().Access(path, W_OK | X_OK) == 0;
}

std::string LockFolder() {
  const char* own = std::getenv("KORVANE_LOCKDIR");
  if (own != nullptr && *own != '\0') return own;
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    if (WritableDir(dir)) return dir;
  }
  return "/tmp";
}

std::string SanitizedName(const std::string& event_name) {
  std::string out;
  for (char c : event_name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? std::string("guard") : out;
}

// The whole of a small file of the kernel's, "" when it cannot be read.
std::string KernelTable(const char* path) {
  std::string text;
  const int fd = Disk().Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = Disk().Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  Disk().Close(fd);
  return text;
}

// The process that holds a flock on the open file, from the kernel's own table of locks:
// "1: FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF" (device numbers in hex). 0 when not there.
long FlockHolderFromKernel(int fd) {
  struct stat st;
  if (Disk().Fstat(fd, &st) != 0) return 0;
  std::istringstream locks(KernelTable("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(words >> number >> kind) || kind != "FLOCK") continue;  // waiters show "->" here
    if (!(words >> mode >> access >> pid >> device)) continue;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &dev_major, &dev_minor, &inode) != 3) continue;
    if (dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev) && inode == st.st_ino) {
      return pid;
    }
  }
  return 0;
}

// The process id the holder wrote into the lock file; 0 when there is none.
long FlockHolderFromFile(int fd) {
  char text[32] = {};
  const ssize_t got = Disk().ReadAt(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

// The descriptors of the guards this process holds.
std::vector<int>& HeldGuards() {
  static std::vector<int> held;
  return held;
}

}  // namespace

std::string InstanceGuardPath(const std::string& event_name) {
  std::string dir = LockFolder();
  if (dir.back() != '/') dir += '/';
  return dir + "korvane-" + SanitizedName(event_name) + ".lock";
}

bool AcquireInstanceGuard(const std::string& event_name, InstanceGuardHolder* holder) {
  std::string path = InstanceGuardPath(event_name);
  InstanceGuardHolder ignored_holder;
  if (holder == nullptr) holder = &ignored_holder;
  *holder = InstanceGuardHolder{path, 0, 0};
  // Never through a link (the lock folder may be writable by every user), made as the umask
  // allows (0644 at most), and only a plain file of our own with no other name is used: another
  // user's file there is not one to truncate and write, nor one whose lock could stop us.
  int fd = Disk().Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    holder->open_error = ErrnoToDos(errno);  // a link: 1921
    return false;
  }
  struct stat st;
  if (Disk().Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    holder->open_error = kErrAccessDenied;
    Disk().Close(fd);
    return false;
  }
  int rc;
  do {
    rc = Disk().Flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    holder->pid = FlockHolderFromKernel(fd);
    if (holder->pid == 0) holder->pid = FlockHolderFromFile(fd);
    Disk().Close(fd);
    return false;
  }
  // Note who holds it (for the sysop); the lock itself is what counts.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (Disk().Ftruncate(fd, 0) == 0) {
    ssize_t ignored = Disk().WriteAt(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  // The descriptor stays open on purpose until the process ends.
  HeldGuards().push_back(fd);
  return true;
}

void ReleaseInstanceGuards() {
  for (const int fd : HeldGuards()) Disk().Close(fd);
  HeldGuards().clear();
}

}  // namespace korvane
