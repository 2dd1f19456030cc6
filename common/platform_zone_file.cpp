// The zone files of the system's zone database (TZif files below TZDIR, else
// /usr/share/zoneinfo), read whole for the zone names a TZ keyword gives.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/platform.h"
#include "common/platform_disk.h"

namespace korvane {

namespace {

constexpr char kZoneDatabase[] = "/usr/share/zoneinfo";
constexpr off_t kMaxZoneFile = 1 << 20;  // real ones are a few KB

// "Area/City" and the like: no absolute path, no empty or ".." component, no control bytes.
bool IsZoneName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  for (unsigned char c : name) {
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string PlatformZoneDatabase() {
  const std::string dir = PlatformGetEnv("TZDIR");
  return dir.empty() ? std::string(kZoneDatabase) : dir;
}

Status PlatformReadZoneFile(const std::string& zone_name, std::string* bytes) {
  bytes->clear();
  if (!IsZoneName(zone_name)) return PlatformStatus(kErrNameInvalid, zone_name);
  const std::string path = PlatformZoneDatabase() + "/" + zone_name;
  const int fd = Disk().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return PlatformStatus(ErrnoToDos(errno), path);
  struct stat st;
  int code = kErrNone;
  if (Disk().Fstat(fd, &st) != 0) {
    code = ErrnoToDos(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxZoneFile) {
    code = kErrInvalidParameter;  // a folder, a device, or no zone file by its size
  }
  char buffer[4096];
  while (code == kErrNone) {
    const ssize_t n = Disk().Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = ErrnoToDos(errno);
    if (n <= 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > static_cast<size_t>(kMaxZoneFile)) code = kErrInvalidParameter;
  }
  Disk().Close(fd);
  if (code != kErrNone) bytes->clear();
  return PlatformStatus(code, path);
}

}  // namespace korvane
