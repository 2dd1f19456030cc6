// fsync by name: the file or directory opened for reading only (enough for fsync on Linux),
// synced and closed again.
#include "common/platform_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <utility>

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

namespace {

// The folder part of a file's name ("" for a bare name: the current folder).
std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The device of each folder whose file was looked at (or is known from its own look).
using FolderDevices = std::unordered_map<std::string, dev_t>;

// One syncfs per file system among `names`; a name in `files` is taken to lie on the file system
// of the file of its folder looked at before it (or known in `folders`), and so is that folder
// among the other names.
Status SyncFileSystemsOf(const std::vector<std::string>& names, size_t files,
                         FolderDevices folders = {}) {
  std::vector<dev_t> done;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool is_file = i < files;
    const std::string folder =
        is_file ? FolderOf(name) : !name.empty() && name.back() == '/' ? name : name + "/";
    dev_t dev = 0;
    auto known = folders.find(folder);
    if (known != folders.end()) {
      dev = known->second;
    } else {
      struct stat st;
      if (Disk().Stat(name.c_str(), &st) != 0) continue;  // taken by the mailer meanwhile
      dev = st.st_dev;
      if (is_file) folders.emplace(folder, dev);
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

Status PlatformSyncWrittenFilesOn(const std::vector<WrittenFile>& files,
                                  const std::vector<std::string>& others) {
  std::vector<std::string> names;
  names.reserve(files.size() + others.size());
  FolderDevices folders;
  for (const WrittenFile& f : files) {
    names.push_back(f.name);
    if (f.device != 0) folders.emplace(FolderOf(f.name), static_cast<dev_t>(f.device));
  }
  names.insert(names.end(), others.begin(), others.end());
  return SyncFileSystemsOf(names, files.size(), std::move(folders));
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
