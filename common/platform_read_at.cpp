// Positioned reads and writes on POSIX (pread, pwrite), retried when a signal interrupts them and
// continued until the count is done or the file ends; a file's stamp by fstat and futimens.
#include "common/platform_read_at.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform_disk.h"
#include "common/platform_kill_point.h"

namespace korvane {

// Each call below is its *Code helper (the DOS code) turned into a Status naming the file.
static int ReadAtCode(FileHandle& file, void* buffer, size_t count, int64_t position, size_t* got) {
  *got = 0;
  if (!file.IsOpen()) return kErrInvalidHandle;
  if (position < 0) return kErrInvalidParameter;
  auto* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = Disk().ReadAt(file.fd(), p + *got, count - *got,
                        static_cast<off_t>(position + static_cast<int64_t>(*got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kErrNone;
}

Status PlatformReadAt(FileHandle& file, void* buffer, size_t count, int64_t position, size_t* got) {
  return PlatformStatus(ReadAtCode(file, buffer, count, position, got), file.name());
}

static int WriteAtCode(FileHandle& file, const void* buffer, size_t count, int64_t position) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  if (position < 0) return kErrInvalidParameter;
  TestKillPointWriteAt(file.fd(), buffer, count, position);
  return WriteWhole(file.fd(), buffer, count, position);
}

Status PlatformWriteAt(FileHandle& file, const void* buffer, size_t count, int64_t position) {
  return PlatformStatus(WriteAtCode(file, buffer, count, position), file.name());
}

static int GetStampCode(FileHandle& file, FileStamp* stamp) {
  *stamp = FileStamp();
  if (!file.IsOpen()) return kErrInvalidHandle;
  struct stat st;
  if (Disk().Fstat(file.fd(), &st) != 0) return ErrnoToDos(errno);
  stamp->size = st.st_size;
  stamp->mtime_seconds = st.st_mtim.tv_sec;
  stamp->mtime_nanoseconds = st.st_mtim.tv_nsec;
  return kErrNone;
}

Status PlatformGetStamp(FileHandle& file, FileStamp* stamp) {
  return PlatformStatus(GetStampCode(file, stamp), file.name());
}

static int RestoreTimeCode(FileHandle& file, const FileStamp& stamp) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.mtime_seconds);
  times[1].tv_nsec = stamp.mtime_nanoseconds;
  if (Disk().SetTimes(file.fd(), times) != 0) return ErrnoToDos(errno);
  return kErrNone;
}

Status PlatformRestoreTime(FileHandle& file, const FileStamp& stamp) {
  return PlatformStatus(RestoreTimeCode(file, stamp), file.name());
}

}  // namespace korvane
