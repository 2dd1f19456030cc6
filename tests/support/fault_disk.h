// A disk for tests that fails the n-th open, write, rename (a hard link counts as one: both take
// a name), fsync or unlink with a chosen errno and counts the calls; put in place for the
// process with a DiskScope.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "common/platform_disk.h"

namespace korvane::test {

// kFsync stands for fsync and syncfs; a link counts as a rename first, then as a link.
enum class DiskCall { kOpen, kWrite, kRename, kFsync, kUnlink, kRead, kLink, kMkdir, kOpenDir };
inline constexpr int kDiskCallKinds = 9;

inline const char* DiskCallName(DiskCall c) {
  static const char* const kNames[] = {"open", "write", "rename", "fsync",  "unlink",
                                       "read", "link",  "mkdir",  "opendir"};
  return kNames[static_cast<int>(c)];
}

class FaultDisk : public DiskOps {
 public:
  // The n-th call of the kind from now on (1 = the next one) fails with `err`; 0 clears it.
  void FailAt(DiskCall call, int n, int err) {
    fail_at_[Index(call)] = n > 0 ? count_[Index(call)] + n : 0;
    errno_[Index(call)] = err;
  }
  // Every call of the kind from the n-th on fails (a disk that stays full).
  void FailFrom(DiskCall call, int n, int err) {
    FailAt(call, n, err);
    sticky_[Index(call)] = true;
  }
  // When not empty, only opens, renames and unlinks of paths containing it count (and fail).
  std::string path_filter;

  int Count(DiskCall call) const { return count_[Index(call)]; }
  int Failures() const { return failures_; }
  // The file of the last call made to fail (a path, or what the descriptor stood for).
  const std::string& LastFailed() const { return last_failed_; }

  // Runs before a rename takes place (after the fault check): a test puts another task's work
  // between a temporary file and its rename. Cleared before it runs, so it runs once.
  std::function<void(const char* from, const char* to)> before_rename;

  int Open(const char* path, int flags, mode_t mode) override {
    if (Counts(path) && Fails(DiskCall::kOpen, path)) return -1;
    return DiskOps::Open(path, flags, mode);
  }
  // An open below a directory counts as one open, of the file (not of the directories on the
  // way), under its full name.
  int OpenAt(int dirfd, const char* path, int flags, mode_t mode) override {
    if ((flags & O_DIRECTORY) == 0) {
      const std::string full = PathAt(dirfd, path);
      if (Counts(full.c_str()) && Fails(DiskCall::kOpen, full.c_str())) return -1;
    }
    return DiskOps::OpenAt(dirfd, path, flags, mode);
  }
  int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) override {
    if ((flags & O_DIRECTORY) == 0) {
      const std::string full = PathAt(dirfd, path);
      if (Counts(full.c_str()) && Fails(DiskCall::kOpen, full.c_str())) return -1;
    }
    return DiskOps::OpenAt2(dirfd, path, flags, mode, resolve);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (Fails(DiskCall::kRead, fd)) return -1;
    return DiskOps::Read(fd, buffer, count);
  }
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t position) override {
    if (Fails(DiskCall::kRead, fd)) return -1;
    return DiskOps::ReadAt(fd, buffer, count, position);
  }
  int MakeDir(const char* path, mode_t mode) override {
    if (Counts(path) && Fails(DiskCall::kMkdir, path)) return -1;
    return DiskOps::MakeDir(path, mode);
  }
  DIR* OpenDir(const char* path) override {
    if (Counts(path) && Fails(DiskCall::kOpenDir, path)) return nullptr;
    return DiskOps::OpenDir(path);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (Fails(DiskCall::kWrite, fd)) return -1;
    return DiskOps::Write(fd, buffer, count);
  }
  ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t position) override {
    if (Fails(DiskCall::kWrite, fd)) return -1;
    return DiskOps::WriteAt(fd, buffer, count, position);
  }
  int Rename(const char* from, const char* to) override {
    if (Counts(from) && Fails(DiskCall::kRename, from)) return -1;
    RunBeforeRename(from, to);
    return DiskOps::Rename(from, to);
  }
  // The *at calls count and fail as the calls by path, under the files' full names.
  int RenameAt2(int from_dir, const char* from, int to_dir, const char* to,
                unsigned int flags) override {
    const std::string full_from = PathAt(from_dir, from);
    if (Counts(full_from.c_str()) && Fails(DiskCall::kRename, full_from.c_str())) return -1;
    RunBeforeRename(full_from.c_str(), PathAt(to_dir, to).c_str());
    return DiskOps::RenameAt2(from_dir, from, to_dir, to, flags);
  }
  int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
    const std::string full_from = PathAt(from_dir, from);
    const std::string full_to = PathAt(to_dir, to);
    const bool counts = Counts(full_from.c_str()) || Counts(full_to.c_str());
    if (counts && (Fails(DiskCall::kRename, full_to.c_str()) ||
                   Fails(DiskCall::kLink, full_to.c_str()))) {
      return -1;
    }
    RunBeforeRename(full_from.c_str(), full_to.c_str());
    return DiskOps::LinkAt(from_dir, from, to_dir, to, flags);
  }
  int UnlinkAt(int dirfd, const char* name, int flags) override {
    const std::string full = PathAt(dirfd, name);
    if (Counts(full.c_str()) && Fails(DiskCall::kUnlink, full.c_str())) return -1;
    return DiskOps::UnlinkAt(dirfd, name, flags);
  }
  // Counted when either name passes the filter: the file linked from, or the name made.
  int Link(const char* from, const char* to) override {
    const bool counts = Counts(from) || Counts(to);
    if (counts && (Fails(DiskCall::kRename, to) || Fails(DiskCall::kLink, to))) return -1;
    RunBeforeRename(from, to);
    return DiskOps::Link(from, to);
  }
  int Fsync(int fd) override {
    if (Fails(DiskCall::kFsync, fd)) return -1;
    return DiskOps::Fsync(fd);
  }
  int SyncFs(int fd) override {
    if (Fails(DiskCall::kFsync, fd)) return -1;
    return DiskOps::SyncFs(fd);
  }
  int Unlink(const char* path) override {
    if (Counts(path) && Fails(DiskCall::kUnlink, path)) return -1;
    return DiskOps::Unlink(path);
  }

 private:
  static int Index(DiskCall c) { return static_cast<int>(c); }
  static std::string PathAt(int dirfd, const char* path) {
    if (dirfd == AT_FDCWD || path[0] == '/') return path;
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    char target[4096] = {};
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
    return std::string(got > 0 ? target : link.c_str()) + "/" + path;
  }
  bool Counts(const char* path) const {
    return path_filter.empty() || std::strstr(path, path_filter.c_str()) != nullptr;
  }

  bool Fails(DiskCall call, int fd) {
    if (!Triggers(call)) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096] = {};
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
    last_failed_ = std::string(DiskCallName(call)) + " " + (got > 0 ? target : link.c_str());
    return true;
  }
  bool Fails(DiskCall call, const char* what) {
    if (!Triggers(call)) return false;
    last_failed_ = std::string(DiskCallName(call)) + " " + what;
    return true;
  }
  bool Triggers(DiskCall call) {
    const int i = Index(call);
    const int n = ++count_[i];
    if (fail_at_[i] == 0 || n < fail_at_[i] || (n > fail_at_[i] && !sticky_[i])) return false;
    ++failures_;
    errno = errno_[i];
    return true;
  }

  void RunBeforeRename(const char* from, const char* to) {
    if (!before_rename) return;
    auto hook = std::move(before_rename);
    before_rename = nullptr;
    hook(from, to);
  }

  std::array<int, kDiskCallKinds> count_{};
  std::array<int, kDiskCallKinds> fail_at_{};
  std::array<int, kDiskCallKinds> errno_{};
  std::array<bool, kDiskCallKinds> sticky_{};
  int failures_ = 0;
  std::string last_failed_;
};

}  // namespace korvane::test
