// fsync by name: the file or directory opened for reading only (enough for fsync on Linux),
// synced and closed again.
#include "common/platform_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/platform.h"
#include "common/platform_disk.h"
#include "common/platform_kill_point.h"

namespace korvane {

static int SyncByNameCode(const std::string& name) {
  TestKillPoint("sync");
  int fd;
  do {
    fd = Disk().Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoToDos(errno);
  int rc = Disk().Fsync(fd);
  const int err = rc == 0 ? 0 : errno;
  Disk().Close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) return ErrnoToDos(err);
  return kErrNone;
}

Status PlatformSyncByName(const std::string& name) {
  return PlatformStatus(SyncByNameCode(name), name);
}

}  // namespace korvane
