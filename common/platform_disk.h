// The raw file-system calls of the platform layer behind one small interface, so that a test can
// put a disk of its own in place (one that fails the n-th write with ENOSPC, say) for the process.
#pragma once

#include <dirent.h>
#include <fcntl.h>  // struct flock, so that every file means the same one
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvane {

// One virtual per system call the platform files make; each keeps the call's own contract
// (result and errno). The real disk passes straight through.
class DiskOps {
 public:
  virtual ~DiskOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int OpenAt(int dirfd, const char* path, int flags, mode_t mode);  // openat
  // openat2 with these RESOLVE_* bits; -1 with ENOSYS where the kernel lacks it.
  virtual int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve);
  virtual int Close(int fd);
  virtual ssize_t Read(int fd, void* buffer, size_t count);
  virtual ssize_t Write(int fd, const void* buffer, size_t count);
  virtual ssize_t ReadAt(int fd, void* buffer, size_t count, off_t position);   // pread
  virtual ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t position);  // pwrite
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Fsync(int fd);
  virtual int SyncFs(int fd);  // syncfs: everything written to the file system of fd
  virtual int Ftruncate(int fd, off_t size);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Stat(const char* path, struct stat* st);
  virtual int Lstat(const char* path, struct stat* st);
  virtual int StatAt(int dirfd, const char* name, struct stat* st, int flags);  // fstatat
  virtual int Flock(int fd, int operation);
  virtual int LockRange(int fd, int command, struct flock* lock);  // fcntl with a lock record
  virtual int SetTimes(int fd, const struct timespec times[2]);    // futimens
  virtual int SetTimesAt(int dirfd, const char* path, const struct timespec times[2], int flags);
  virtual int Rename(const char* from, const char* to);
  virtual int RenameAt2(int from_dir, const char* from, int to_dir, const char* to,
                        unsigned int flags);
  virtual int Link(const char* from, const char* to);
  virtual int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags);
  virtual int Unlink(const char* path);
  virtual int UnlinkAt(int dirfd, const char* name, int flags);
  virtual int MakeDir(const char* path, mode_t mode);
  virtual int RemoveDir(const char* path);
  virtual DIR* OpenDir(const char* path);
  virtual struct dirent* ReadDir(DIR* dir);
  virtual int CloseDir(DIR* dir);
  virtual int Access(const char* path, int mode);
  virtual ssize_t ReadLink(const char* path, char* buffer, size_t size);
  virtual char* CurrentDir(char* buffer, size_t size);  // getcwd
};

// The disk in force for the process: the real one unless a DiskScope put another in place.
DiskOps& Disk();

// Writes all `count` bytes to `fd` through the disk in force, at `position` (pwrite), or at the
// file position when `position` is negative; short writes go on, EINTR is retried. The DOS code:
// kErrNone, the code of the OS error, or kErrDiskFull when the OS writes nothing.
int WriteWhole(int fd, const void* buffer, size_t count, int64_t position);

// Puts `disk` in place for the process while the scope lives; scopes nest.
class DiskScope {
 public:
  explicit DiskScope(DiskOps& disk);
  ~DiskScope();
  DiskScope(const DiskScope&) = delete;
  DiskScope& operator=(const DiskScope&) = delete;

 private:
  DiskOps* previous_;
};

}  // namespace korvane
