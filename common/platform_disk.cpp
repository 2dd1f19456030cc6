// The real disk: every operation is the system call itself. Tests swap in another DiskOps for
// the process with a DiskScope.
#include "common/platform_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "common/platform.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#else
// Stands in where the kernel header is not installed. The kernel reads this struct as raw memory,
// so the order and width of the fields must stay as they are.
struct open_how {  // as the kernel takes it, field for field
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
#endif

namespace korvane {

namespace {

// The object is built on the first call, so code that runs during static initialisation can
// already use the disk.
DiskOps& RealDisk() {
  static DiskOps real;
  return real;
}

// Null means the real disk. The pointer is not owned; DiskScope sets it and puts it back.
DiskOps* current_disk = nullptr;

}  // namespace

int DiskOps::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int DiskOps::OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int DiskOps::OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
#ifdef SYS_openat2
  struct open_how how;
  // openat2 refuses a struct with unknown non-zero content, so every byte starts at zero.
  std::memset(&how, 0, sizeof how);
  // Going through unsigned keeps a set top bit from spreading into the upper 32 bits, which the
  // kernel would reject as unknown flags.
  how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  // The size tells the kernel which version of the struct it is given.
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
#else
  (void)dirfd, (void)path, (void)flags, (void)mode, (void)resolve;
  // The same answer as a kernel without the call gives, so callers need only one fallback.
  errno = ENOSYS;
  return -1;
#endif
}
int DiskOps::Close(int fd) { return ::close(fd); }
ssize_t DiskOps::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t DiskOps::Write(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}
ssize_t DiskOps::ReadAt(int fd, void* buffer, size_t count, off_t position) {
  return ::pread(fd, buffer, count, position);
}
ssize_t DiskOps::WriteAt(int fd, const void* buffer, size_t count, off_t position) {
  // On Linux a descriptor opened with O_APPEND appends here whatever the position.
  return ::pwrite(fd, buffer, count, position);
}
off_t DiskOps::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int DiskOps::Fsync(int fd) { return ::fsync(fd); }
int DiskOps::SyncFs(int fd) { return ::syncfs(fd); }
int DiskOps::Ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int DiskOps::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int DiskOps::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int DiskOps::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int DiskOps::StatAt(int dirfd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dirfd, name, st, flags);
}
int DiskOps::Flock(int fd, int operation) { return ::flock(fd, operation); }
int DiskOps::LockRange(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}
int DiskOps::SetTimes(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int DiskOps::SetTimesAt(int dirfd, const char* path, const struct timespec times[2], int flags) {
  return ::utimensat(dirfd, path, times, flags);
}
int DiskOps::Rename(const char* from, const char* to) { return ::rename(from, to); }
int DiskOps::RenameAt2(int from_dir, const char* from, int to_dir, const char* to,
                       unsigned int flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}
int DiskOps::Link(const char* from, const char* to) { return ::link(from, to); }
int DiskOps::LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return ::linkat(from_dir, from, to_dir, to, flags);
}
int DiskOps::Unlink(const char* path) { return ::unlink(path); }
int DiskOps::UnlinkAt(int dirfd, const char* name, int flags) {
  return ::unlinkat(dirfd, name, flags);
}
int DiskOps::MakeDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int DiskOps::RemoveDir(const char* path) { return ::rmdir(path); }
DIR* DiskOps::OpenDir(const char* path) { return ::opendir(path); }
struct dirent* DiskOps::ReadDir(DIR* dir) { return ::readdir(dir); }
int DiskOps::CloseDir(DIR* dir) { return ::closedir(dir); }
int DiskOps::Access(const char* path, int mode) { return ::access(path, mode); }
// The result is not NUL-terminated, and a return equal to size may mean a cut-off target.
ssize_t DiskOps::ReadLink(const char* path, char* buffer, size_t size) {
  return ::readlink(path, buffer, size);
}
char* DiskOps::CurrentDir(char* buffer, size_t size) { return ::getcwd(buffer, size); }

// Looked up anew on each call, so a scope also takes over descriptors opened before it began.
DiskOps& Disk() { return current_disk != nullptr ? *current_disk : RealDisk(); }

// The disk is only pointed to and must outlive the scope.
DiskScope::DiskScope(DiskOps& disk) : previous_(current_disk) { current_disk = &disk; }

// Scopes must end in reverse order: with B inside A, B's end restores A, and A's end restores
// null, the real disk.
DiskScope::~DiskScope() { current_disk = previous_; }

// A count of zero succeeds without a call, so the descriptor is not checked. After an error, the
// bytes already written stay in the file.
int WriteWhole(int fd, const void* buffer, size_t count, int64_t position) {
  const auto* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // With count 10 at position 100, a first write of 4 bytes is followed by one of 6 bytes at
    // 104. With a negative position the kernel moves the file position itself.
    const ssize_t n =
        position < 0 ? Disk().Write(fd, p + done, count - done)
                     : Disk().WriteAt(fd, p + done, count - done,
                                      static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno);
    }
    // Without this exit the loop would never end, as done would not grow.
    if (n == 0) return kErrDiskFull;
    done += static_cast<size_t>(n);
  }
  return kErrNone;
}

}  // namespace korvane
