// Open files on POSIX: share modes as non-blocking flock, byte ranges as OFD locks, errno
// mapped to the DOS error numbers that the rest of the system tests.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/platform.h"
#include "common/platform_beneath.h"
#include "common/platform_disk.h"
#include "common/platform_dir_cache.h"
#include "common/platform_kill_point.h"

namespace korvane {

int ErrnoToDos(int err) {
  switch (err) {
    case 0: return kErrNone;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return kErrAccessDenied;
    case EMFILE:
    case ENFILE: return kErrTooManyOpen;
    case EBADF: return kErrInvalidHandle;
    case EROFS: return kErrWriteProtected;
    case ENOMEM: return kErrNoMemory;
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case ENAMETOOLONG: return kErrNameTooLong;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EIO: return kErrIo;
    case ENOLCK:
    case EOPNOTSUPP: return kErrNotSupported;
    case ELOOP: return kErrSymbolicLink;
    default: return kErrUnknownBase + err;
  }
}

std::string ErrorText(int code) {
  switch (code) {
    case kErrNone: return "no error";
    case kErrFileNotFound: return "file not found";
    case kErrPathNotFound: return "folder not found";
    case kErrTooManyOpen: return "too many open files";
    case kErrAccessDenied: return "access denied";
    case kErrWriteProtected: return "read-only file system";
    case kErrNoMemory: return "out of memory";
    case kErrWriteFault: return "write fault";
    case kErrReadFault: return "read fault";
    case kErrSharingViolation: return "file in use";
    case kErrLockViolation: return "region locked";
    case kErrFileExists: return "file exists";
    case kErrDiskFull: return "disk full";
    case kErrNameTooLong: return "name too long";
    case kErrIo: return "I/O error";
    case kErrSymbolicLink: return "symbolic link";
    default: break;
  }
  if (code > kErrUnknownBase) {
    const char* text = std::strerror(code - kErrUnknownBase);
    return text != nullptr ? std::string(text) : "error " + std::to_string(code);
  }
  return "error " + std::to_string(code);
}

// A close error is lost here; call PlatformClose first where it matters.
FileHandle::~FileHandle() {
  if (fd_ >= 0) Disk().Close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_),
      null_device_(other.null_device_),
      name_(std::move(other.name_)),
      opened_(other.opened_) {
  // The source must give up the descriptor, or both destructors would close the same number.
  other.fd_ = -1;
  other.null_device_ = false;
  other.opened_ = OpenedFileState();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-assignment would close the descriptor that it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) Disk().Close(fd_);
    fd_ = other.fd_;
    null_device_ = other.null_device_;
    name_ = std::move(other.name_);
    opened_ = other.opened_;
    other.fd_ = -1;
    other.null_device_ = false;
    other.opened_ = OpenedFileState();
  }
  return *this;
}

// Only the last path component counts, in either case of letters: "out/NUL" matches, "nul.txt"
// does not. Setting bit 0x20 turns 'N' into 'n' and leaves 'n' as it is.
bool IsNullDeviceName(const std::string& name) {
  size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  return last.size() == 3 && (last[0] | 0x20) == 'n' && (last[1] | 0x20) == 'u' &&
         (last[2] | 0x20) == 'l';
}

namespace {

// 2 when the file is missing in an existing directory, 3 when the directory is missing.
int NotFoundCode(const std::string& path) {
  // ENOENT alone does not tell which part is missing. For "a/b/c" the directory "a/b" is looked
  // up; a bare name or one directly under the root has no directory that needs the check.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kErrFileNotFound;
  struct stat st;
  std::string dir = path.substr(0, slash);
  if (Disk().Stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  return kErrFileNotFound;
}

int OpenError(int err, const std::string& path) {
  if (err == ENOENT) return NotFoundCode(path);
  return ErrnoToDos(err);
}

}  // namespace

Status PlatformStatus(int code, const std::string& name) {
  if (code == kErrNone) return Status();
  const std::string text = ErrorText(code);
  return Status::OsError(code, code, name.empty() ? text : text + ": " + name);
}

namespace {

// One open of `path` with `flags`, retried when a signal interrupts it; the directory listing
// remembered for a created name is kept in step.
int OpenOnce(const std::string& path, int flags, bool creates) {
  DirChange change;
  change.skip = true;
  if (creates) change = DirCacheBeforeChange(path);
  int fd;
  do {
    fd = OpenPathBeneath(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  const int open_err = errno;
  DirCacheAfterChange(change, fd >= 0 ? path : "", "");
  errno = open_err;
  return fd;
}

}  // namespace

Status PlatformOpen(const std::string& name, OpenMode mode, FileHandle* file) {
  IgnoreStatus(PlatformClose(file),
               "a handle given for a new open lets its old file go, written or not");
  const int code = [&]() -> int {
    if (name.empty()) return kErrFileNotFound;
    if (IsNullDeviceName(name)) {
      int fd = Disk().Open("/dev/null", O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) return ErrnoToDos(errno);
      file->fd_ = fd;
      file->null_device_ = true;
      return kErrNone;
    }
    // Never waits in the open: a FIFO or device planted under a file's name would hold the run
    // there (regular files do not heed the flag).
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      // Nothing is ever written through a symbolic link: a link planted where a packet, flow file
      // or flag lies must not send our writes to its target.
      case OpenMode::kReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
      case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_NOFOLLOW; break;
      case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreateNew;
    // An existing file is tried under its exact name first; the name is resolved regardless of
    // case only when that finds nothing. kCreate opens or makes the spelling that exists;
    // kCreateNew takes the name as given.
    std::string path = mode == OpenMode::kCreate ? ResolveCase(name) : name;
    int fd = OpenOnce(path, flags, creates);
    if (fd < 0 && !creates && (errno == ENOENT || errno == ENOTDIR)) {
      const int exact_err = errno;
      const ResolvedName known = ResolveCaseKnown(name, exact_err == ENOENT);
      if (known.path != path) {
        path = known.path;
        fd = OpenOnce(path, flags, creates);
      } else if (exact_err == ENOENT && known.state == ResolvedName::kAbsent) {
        return kErrFileNotFound;  // its directory is there, no spelling of the name in it
      } else {
        errno = exact_err;
      }
    }
    if (fd < 0) return OpenError(errno, path);  // a name taken for kCreateNew: 80
    int op = (mode == OpenMode::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do {
      rc = Disk().Flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    const bool held_elsewhere = rc != 0 && errno == EWOULDBLOCK;
    // Other flock failures (a file system without it) leave the file unlocked, as on FAT.
    // A file just made by O_EXCL is known: new, empty and no directory. Any other is looked at
    // under the lock, so that what the open reports of the file is what the lock keeps.
    if (mode == OpenMode::kCreateNew) {
      if (held_elsewhere) {
        Disk().Close(fd);
        return kErrSharingViolation;
      }
      file->opened_ = OpenedFileState();
      file->opened_.is_regular = true;
    } else {
      struct stat st;
      // Only a plain file is written to: what a FIFO or device takes is not kept.
      if (Disk().Fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
          (mode != OpenMode::kRead && !S_ISREG(st.st_mode))) {
        Disk().Close(fd);
        return kErrAccessDenied;
      }
      if (held_elsewhere) {
        Disk().Close(fd);
        return kErrSharingViolation;
      }
      // A new or empty file is not truncated: on some file systems that makes its close flush it.
      const bool truncate = mode == OpenMode::kCreate && st.st_size != 0;
      if (truncate && Disk().Ftruncate(fd, 0) != 0) {
        int err = errno;
        Disk().Close(fd);
        return ErrnoToDos(err);
      }
      file->opened_.known = !truncate;  // a truncated file has a new size and time
      file->opened_.is_regular = S_ISREG(st.st_mode);
      file->opened_.size = st.st_size;
      file->opened_.mtime_seconds = st.st_mtim.tv_sec;
      file->opened_.mtime_nanoseconds = st.st_mtim.tv_nsec;
    }
    file->fd_ = fd;
    file->null_device_ = false;
    return kErrNone;
  }();
  if (code == kErrNone) file->name_ = name;
  return PlatformStatus(code, name);
}

Status PlatformOpenAppend(const std::string& name, FileHandle* file) {
  IgnoreStatus(PlatformClose(file),
               "a handle given for a new open lets its old file go, written or not");
  if (IsNullDeviceName(name)) return PlatformOpen(name, OpenMode::kReadWrite, file);
  const int code = [&]() -> int {
    if (name.empty()) return kErrFileNotFound;
    const std::string path = ResolveCase(name);
    const DirChange change = DirCacheBeforeChange(path);
    int fd;
    do {
      fd = OpenPathBeneath(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    const int open_err = errno;
    DirCacheAfterChange(change, fd >= 0 ? path : "", "");
    if (fd < 0) return OpenError(open_err, path);
    file->fd_ = fd;
    file->null_device_ = false;
    return kErrNone;
  }();
  if (code == kErrNone) file->name_ = name;
  return PlatformStatus(code, name);
}

Status PlatformIdentityOf(FileHandle& file, FileIdentity* identity) {
  *identity = FileIdentity();
  if (!file.IsOpen()) return PlatformStatus(kErrInvalidHandle, file.name());
  if (file.IsNullDevice()) return Status();
  struct stat st;
  if (Disk().Fstat(file.fd(), &st) != 0) return PlatformStatus(ErrnoToDos(errno), file.name());
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return Status();
}

bool PlatformStillNamed(const FileIdentity& identity, const std::string& name) {
  // The spelling as given first: resolving the case costs looks of its own.
  struct stat named_st;
  if (Disk().Stat(name.c_str(), &named_st) != 0 &&
      Disk().Stat(ResolveCase(name).c_str(), &named_st) != 0) {
    return false;
  }
  return static_cast<uint64_t>(named_st.st_dev) == identity.device &&
         static_cast<uint64_t>(named_st.st_ino) == identity.inode;
}

size_t PlatformOpenFilesAllowed(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<size_t>(limit.rlim_cur);
}

Status PlatformClose(FileHandle* file) {
  if (file->fd_ < 0) return Status();
  int rc = Disk().Close(file->fd_);
  // Taken before the cleanup below can change errno.
  int err = errno;
  // Cleared whatever close returned: the system may hand the same number to another open, and a
  // second close would hit that file.
  file->fd_ = -1;
  file->null_device_ = false;
  file->opened_ = OpenedFileState();
  // The name is moved out first because the Status below still needs it after the handle is
  // cleared.
  std::string name = std::move(file->name_);
  file->name_.clear();
  // The descriptor is gone even when close reports an error (EINTR included).
  if (rc != 0 && err != EINTR) return PlatformStatus(ErrnoToDos(err), name);
  return Status();
}

// Each call below is its *Code helper (the DOS code) turned into a Status naming the file.
static int ReadCode(FileHandle& file, void* buffer, size_t count, size_t* got) {
  *got = 0;
  if (!file.IsOpen()) return kErrInvalidHandle;
  auto* p = static_cast<char*>(buffer);
  // Goes on after short reads, so fewer bytes than asked with kErrNone means end of file: with 60
  // bytes left and count 100, the first read gives 60, the next 0, and got is 60. After an error,
  // got still counts the bytes read before it.
  while (*got < count) {
    ssize_t n = Disk().Read(file.fd(), p + *got, count - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kErrNone;
}

Status PlatformRead(FileHandle& file, void* buffer, size_t count, size_t* got) {
  return PlatformStatus(ReadCode(file, buffer, count, got), file.name());
}

static int WriteCode(FileHandle& file, const void* buffer, size_t count) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  TestKillPointWrite(file.fd(), buffer, count);
  // The -1 selects the file position, which moves on with the data. When this fails, part of the
  // buffer may already be in the file.
  return WriteWhole(file.fd(), buffer, count, -1);
}

Status PlatformWrite(FileHandle& file, const void* buffer, size_t count) {
  return PlatformStatus(WriteCode(file, buffer, count), file.name());
}

static int SeekCode(FileHandle& file, int64_t position) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  // A position beyond the end is accepted; a later write there leaves a gap that reads as zeros.
  if (position < 0) return kErrInvalidParameter;
  if (Disk().Seek(file.fd(), static_cast<off_t>(position), SEEK_SET) < 0) return ErrnoToDos(errno);
  return kErrNone;
}

Status PlatformSeek(FileHandle& file, int64_t position) {
  return PlatformStatus(SeekCode(file, position), file.name());
}

static int FileSizeCode(FileHandle& file, int64_t* size) {
  *size = 0;
  if (!file.IsOpen()) return kErrInvalidHandle;
  if (file.IsNullDevice()) return kErrNone;
  struct stat st;
  // Asks the descriptor rather than seeking to the end, so the file position stays where it was.
  if (Disk().Fstat(file.fd(), &st) != 0) return ErrnoToDos(errno);
  *size = st.st_size;
  return kErrNone;
}

Status PlatformFileSize(FileHandle& file, int64_t* size) {
  return PlatformStatus(FileSizeCode(file, size), file.name());
}

static int TruncateCode(FileHandle& file, int64_t size) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  TestKillPoint("truncate");
  if (file.IsNullDevice()) return kErrNone;
  if (size < 0) return kErrInvalidParameter;
  int rc;
  do {
    // Can also lengthen the file, with zeros in the new part. The file position does not move:
    // after cutting 100 bytes to 40, a write at position 100 would leave a gap, so seek first.
    rc = Disk().Ftruncate(file.fd(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kErrNone : ErrnoToDos(errno);
}

Status PlatformTruncate(FileHandle& file, int64_t size) {
  return PlatformStatus(TruncateCode(file, size), file.name());
}

static int SyncCode(FileHandle& file) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  TestKillPoint("sync");
  if (file.IsNullDevice()) return kErrNone;
  // EINVAL and EROFS mean that this descriptor has nothing that can be synchronised, so they count
  // as success.
  if (Disk().Fsync(file.fd()) != 0 && errno != EINVAL && errno != EROFS) return ErrnoToDos(errno);
  return kErrNone;
}

Status PlatformSync(FileHandle& file) {
  return PlatformStatus(SyncCode(file), file.name());
}

namespace {

int RangeLock(FileHandle& file, int64_t offset, int64_t length, short type) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  // For fcntl a length of 0 means up to the end of the file and beyond, so an empty range must
  // return before it gets there.
  if (file.IsNullDevice() || length == 0) return kErrNone;
  if (offset < 0 || length < 0) return kErrInvalidParameter;
  struct flock fl;
  // OFD lock commands require l_pid to be 0, and zeroing the record sees to that.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  // Offset 100 with length 50 covers bytes 100 to 149. The range may lie beyond the end of the
  // file.
  fl.l_len = static_cast<off_t>(length);
  int rc;
  do {
    // An OFD lock belongs to the open file description, not to the process. Closing another handle
    // on the same file does not drop it, as it would with plain fcntl locks, and two separate
    // opens in one process exclude each other.
    rc = Disk().LockRange(file.fd(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EBADF && type == F_WRLCK) {
    // A file open for reading only can hold a read lock, which still excludes writers' locks.
    fl.l_type = F_RDLCK;
    do {
      rc = Disk().LockRange(file.fd(), F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc == 0) return kErrNone;
  // POSIX allows either value for a range that someone else holds.
  if (errno == EAGAIN || errno == EACCES) return kErrLockViolation;
  // Caught before ErrnoToDos, which would report EINVAL as a bad parameter; offset and length have
  // been checked above.
  if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS)
    return kErrNotSupported;
  return ErrnoToDos(errno);
}

}  // namespace

static int LockRangeCode(FileHandle& file, int64_t offset, int64_t length) {
  return RangeLock(file, offset, length, F_WRLCK);
}

Status PlatformLockRange(FileHandle& file, int64_t offset, int64_t length) {
  return PlatformStatus(LockRangeCode(file, offset, length), file.name());
}

static int UnlockRangeCode(FileHandle& file, int64_t offset, int64_t length) {
  return RangeLock(file, offset, length, F_UNLCK);
}

Status PlatformUnlockRange(FileHandle& file, int64_t offset, int64_t length) {
  return PlatformStatus(UnlockRangeCode(file, offset, length), file.name());
}

static int GetFileTimeCode(FileHandle& file, int64_t* seconds, FileIdentity* identity) {
  *seconds = 0;
  if (identity) *identity = FileIdentity();
  if (!file.IsOpen()) return kErrInvalidHandle;
  struct stat st;
  if (Disk().Fstat(file.fd(), &st) != 0) return ErrnoToDos(errno);
  *seconds = st.st_mtime;
  if (identity) {
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->changed_ns =
        static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  return kErrNone;
}

Status PlatformGetFileTime(FileHandle& file, int64_t* seconds) {
  return PlatformStatus(GetFileTimeCode(file, seconds, nullptr), file.name());
}

Status PlatformGetFileTimeAndIdentity(FileHandle& file, int64_t* seconds,
                                      FileIdentity* identity) {
  return PlatformStatus(GetFileTimeCode(file, seconds, identity), file.name());
}

static int SetFileTimeCode(FileHandle& file, int64_t seconds) {
  if (!file.IsOpen()) return kErrInvalidHandle;
  if (file.IsNullDevice()) return kErrNone;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone; tv_sec is ignored with this value.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  // A later write sets the modification time anew, so call this after the last one.
  if (Disk().SetTimes(file.fd(), times) != 0) return ErrnoToDos(errno);
  return kErrNone;
}

Status PlatformSetFileTime(FileHandle& file, int64_t seconds) {
  return PlatformStatus(SetFileTimeCode(file, seconds), file.name());
}

}  // namespace korvane
