// fsync by name: the file or directory opened for reading only (enough for fsync on Linux),
// synced and closed again.
#include "common/platform_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform.h"
#include "common/platform_disk.h"
#include "common/platform_kill_point.h"

namespace korvane {

static int SyncByNameCode(const std::string& name) {
  TestKillPoint("sync");
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; O_NOFOLLOW makes the open
    // fail when the last part of the name is a symbolic link, so a link is never followed to
    // another file.
    fd = Disk().Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoToDos(errno);
  int rc = Disk().Fsync(fd);
  // errno is saved here because the Close below may overwrite it before the test reads it.
  const int err = rc == 0 ? 0 : errno;
  Disk().Close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) return ErrnoToDos(err);
  return kErrNone;
}

Status PlatformSyncByName(const std::string& name) {
  return PlatformStatus(SyncByNameCode(name), name);
}

// One sync serves all names on a device: with two names on one device and a third on another,
// SyncFs runs twice.
Status PlatformSyncFileSystems(const std::vector<std::string>& names) {
  std::vector<dev_t> done;
  for (const std::string& name : names) {
    struct stat st;
    if (Disk().Stat(name.c_str(), &st) != 0) continue;  // taken by the mailer meanwhile
    bool seen = false;
    for (dev_t d : done) seen = seen || d == st.st_dev;
    if (seen) continue;
    TestKillPoint("sync");
    int fd;
    do {
      fd = Disk().Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // The name can vanish between Stat and Open. Its device is not yet in `done`, so the next
      // name on it still brings the sync about.
      if (errno == ENOENT) continue;
      return PlatformStatus(ErrnoToDos(errno), name);
    }
    const int rc = Disk().SyncFs(fd);
    const int err = rc == 0 ? 0 : errno;
    Disk().Close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) return PlatformStatus(ErrnoToDos(err), name);
    // Recorded only once the sync has gone through or counts as done.
    done.push_back(st.st_dev);
  }
  return PlatformStatus(kErrNone, "");
}

Status PlatformSyncAll(const std::vector<std::string>& names) {
  if (names.size() > kSyncOneByOneAtMost) return PlatformSyncFileSystems(names);
  Status first = PlatformStatus(kErrNone, "");
  for (const std::string& name : names) {
    const Status synced = PlatformSyncByName(name);
    // A failure does not end the loop: later names are still synced, and the first error is kept
    // for the caller.
    if (!synced.ok() && synced.code() != kErrFileNotFound && first.ok()) first = synced;
  }
  return first;
}

}  // namespace korvane
