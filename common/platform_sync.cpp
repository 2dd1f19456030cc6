// fsync by name: the file or directory opened for reading only (enough for fsync on Linux),
// synced and closed again.
#include "common/platform_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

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

namespace {

// The folder part of a file's name ("" for a bare name: the current folder).
std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// One syncfs per file system among `names`; a name in `files` is taken to lie on the file system
// of the file of its folder looked at before it, and so is that folder among the other names.
Status SyncFileSystemsOf(const std::vector<std::string>& names, size_t files) {
  std::vector<dev_t> done;
  std::vector<std::pair<std::string, dev_t>> folders;  // folder of a file looked at, its device
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool is_file = i < files;
    const std::string folder =
        is_file ? FolderOf(name) : !name.empty() && name.back() == '/' ? name : name + "/";
    bool known = false;
    dev_t dev = 0;
    for (const auto& [f, d] : folders) {
      if (f == folder) {
        known = true;
        dev = d;
        break;
      }
    }
    if (!known) {
      struct stat st;
      if (Disk().Stat(name.c_str(), &st) != 0) continue;  // taken by the mailer meanwhile
      dev = st.st_dev;
      if (is_file) folders.emplace_back(folder, dev);
    }
    bool seen = false;
    for (dev_t d : done) seen = seen || d == dev;
    if (seen) continue;
    TestKillPoint("sync");
    int fd;
    do {
      fd = Disk().Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return PlatformStatus(ErrnoToDos(errno), name);
    }
    const int rc = Disk().SyncFs(fd);
    const int err = rc == 0 ? 0 : errno;
    Disk().Close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) return PlatformStatus(ErrnoToDos(err), name);
    done.push_back(dev);
  }
  return PlatformStatus(kErrNone, "");
}

}  // namespace

Status PlatformSyncFileSystems(const std::vector<std::string>& names) {
  return SyncFileSystemsOf(names, 0);
}

Status PlatformSyncWrittenFiles(std::vector<std::string> files,
                                const std::vector<std::string>& others) {
  const size_t count = files.size();
  files.insert(files.end(), others.begin(), others.end());
  return SyncFileSystemsOf(files, count);
}

Status PlatformSyncAll(const std::vector<std::string>& names) {
  if (names.size() > kSyncOneByOneAtMost) return PlatformSyncFileSystems(names);
  Status first = PlatformStatus(kErrNone, "");
  for (const std::string& name : names) {
    const Status synced = PlatformSyncByName(name);
    if (!synced.ok() && synced.code() != kErrFileNotFound && first.ok()) first = synced;
  }
  return first;
}

}  // namespace korvane
