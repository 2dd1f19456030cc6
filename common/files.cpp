// Retrying file primitives and whole-file operations: a file held by another task is tried
// again every 100 ms, 50 times at most; permission errors fail at once.
#include "common/files.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "common/dates.h"
#include "common/strings.h"

namespace korvane {

thread_local int LastIoError = 0;

namespace {

// Keeps `code` as LastIoError; true when it is kErrNone.
bool KeepErrorIsOk(int code) {
  LastIoError = code;
  return code == kErrNone;
}

// Keeps `code` as LastIoError and returns it.
int KeepError(int code) {
  LastIoError = code;
  return code;
}

// Runs `attempt` until it succeeds or fails with an error another process does not cause.
template <typename Attempt>
int Retrying(Attempt attempt) {
  int code = kErrNone;
  for (int pass = 0; pass < kRetryCount; ++pass) {
    code = attempt();
    if (!IsRetryError(code)) break;
    if (pass + 1 < kRetryCount) PlatformSleepMs(kRetryDelayMs);
  }
  return code;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

}  // namespace

bool IsRetryError(int code) { return code == kErrSharingViolation || code == kErrLockViolation; }

bool OpenRetry(const std::string& name, OpenMode mode, FileHandle* file) {
  OpenMode existing = mode == OpenMode::kCreate ? OpenMode::kReadWrite : mode;
  return KeepErrorIsOk(Retrying([&] { return PlatformOpen(name, existing, file); }));
}

bool CreateRetry(const std::string& name, FileHandle* file) {
  return KeepErrorIsOk(Retrying([&] { return PlatformOpen(name, OpenMode::kCreate, file); }));
}

bool ReadRetry(FileHandle& file, void* buffer, size_t count, size_t* got) {
  *got = 0;
  return KeepErrorIsOk(Retrying([&] { return PlatformRead(file, buffer, count, got); }));
}

bool WriteRetry(FileHandle& file, const void* buffer, size_t count) {
  return KeepErrorIsOk(Retrying([&] { return PlatformWrite(file, buffer, count); }));
}

int LockRegion(FileHandle& file, int64_t offset, int64_t length) {
  int code = Retrying([&] { return PlatformLockRange(file, offset, length); });
  if (code == kErrNotSupported) code = kErrNone;  // no range locks here: nothing to exclude
  return KeepError(code);
}

int UnlockRegion(FileHandle& file, int64_t offset, int64_t length) {
  int code = PlatformUnlockRange(file, offset, length);
  if (code == kErrNotSupported) code = kErrNone;
  return KeepError(code);
}

bool FlushToDisk(FileHandle& file) { return KeepErrorIsOk(PlatformSync(file)); }

bool CloseFile(FileHandle& file) { return KeepErrorIsOk(PlatformClose(&file)); }

bool SeekFile(FileHandle& file, int64_t position) { return KeepErrorIsOk(PlatformSeek(file, position)); }

int64_t FileSizeOf(FileHandle& file) {
  int64_t size = 0;
  if (!KeepErrorIsOk(PlatformFileSize(file, &size))) return -1;
  return size;
}

bool TruncateFile(FileHandle& file, int64_t size) { return KeepErrorIsOk(PlatformTruncate(file, size)); }

bool DeleteRetry(const std::string& name) {
  return KeepErrorIsOk(Retrying([&] { return PlatformDelete(name); }));
}

int64_t FileSizeByName(const std::string& name) {
  if (IsNullDeviceName(name)) return 0;
  PathInfo info;
  if (PlatformStatPath(name, &info) != kErrNone) return -1;
  return info.size;
}

DosDateTime FileDateByName(const std::string& name) {
  PathInfo info;
  if (IsNullDeviceName(name) || PlatformStatPath(name, &info) != kErrNone) return 0;
  return SecondsToLocalDos(info.mtime_seconds);
}

DosDateTime FileUtcDateByName(const std::string& name) {
  PathInfo info;
  if (IsNullDeviceName(name) || PlatformStatPath(name, &info) != kErrNone) return 0;
  return UnixToDos(info.mtime_seconds);
}

bool FileExists(const std::string& name) {
  if (IsNullDeviceName(name)) return true;
  PathInfo info;
  if (PlatformStatPath(name, &info) != kErrNone) return false;
  return (info.attributes & (kAttrDirectory | kAttrSystem | kAttrVolumeLabel)) == 0;
}

bool PathExists(const std::string& name) {
  std::string path = name;
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (IsNullDeviceName(path)) return true;
  PathInfo info;
  if (PlatformStatPath(path, &info) != kErrNone) return false;
  return (info.attributes & (kAttrSystem | kAttrVolumeLabel)) == 0;
}

int64_t FileStampUtc(const std::string& name) {
  PathInfo info;
  if (PlatformStatPath(name, &info) != kErrNone || info.is_directory) return -1;
  return UnixToDos(info.mtime_seconds);
}

int EraseFile(const std::string& name) {
  return KeepError(PlatformDelete(name));
}

int ReadBlockAt(const std::string& name, void* buffer, size_t size, int64_t offset) {
  if (!FileExists(name)) {
    LastIoError = kErrReadMissing;
    return kErrReadMissing;
  }
  FileHandle file;
  if (!OpenRetry(name, OpenMode::kRead, &file)) return LastIoError;
  int code = kErrNone;
  size_t got = 0;
  if (!SeekFile(file, offset) || !ReadRetry(file, buffer, size, &got)) {
    code = LastIoError;
  } else if (got < size) {
    code = kErrHandleEof;  // a short record is no record
  }
  int close_code = PlatformClose(&file);
  if (code == kErrNone) code = close_code;
  return KeepError(code);
}

int WriteBlockAt(const std::string& name, const void* buffer, size_t size, int64_t offset) {
  FileHandle file;
  bool opened = FileExists(name) ? OpenRetry(name, OpenMode::kReadWrite, &file)
                                 : CreateRetry(name, &file);
  if (!opened) return LastIoError;
  int code = kErrNone;
  if (!SeekFile(file, offset) || (size >= 1 && !WriteRetry(file, buffer, size))) code = LastIoError;
  int close_code = PlatformClose(&file);
  if (code == kErrNone) code = close_code;
  return KeepError(code);
}

bool CopyFileOver(const std::string& source, const std::string& target) {
  FileHandle in;
  if (!OpenRetry(source, OpenMode::kRead, &in)) return false;
  FileHandle out;
  if (!CreateRetry(target, &out)) return false;
  std::vector<char> buf(65536);
  while (true) {
    size_t got = 0;
    if (!ReadRetry(in, buf.data(), buf.size(), &got)) return false;
    if (got == 0) break;
    if (!WriteRetry(out, buf.data(), got)) return false;
  }
  int64_t mtime = 0;
  if (PlatformGetFileTime(in, &mtime) == kErrNone) PlatformSetFileTime(out, mtime);
  if (!CloseFile(out)) return false;
  return KeepErrorIsOk(kErrNone);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  if (p.back() != '/') p += '/';
  if (!PathExists(p)) {
    for (size_t i = 1; i < p.size(); ++i) {
      if (p[i] == '/' && p[i - 1] != ':' && p[i - 1] != '/') PlatformMakeDir(p.substr(0, i));
    }
  }
  // A plain file of that name is no directory to put files in.
  PathInfo info;
  return PlatformStatPath(p.substr(0, p.size() > 1 ? p.size() - 1 : 1), &info) == kErrNone &&
         info.is_directory;
}

std::string UniqueFileName(const std::string& directory) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::random_device device;
  std::mt19937 rng(device() ^ static_cast<uint32_t>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(0, 65534);
  for (int tries = 0; tries < 10000; ++tries) {
    std::string name = dir + HexWord(static_cast<uint16_t>(pick(rng))) +
                       HexWord(static_cast<uint16_t>(pick(rng)));
    PathInfo info;
    int code = PlatformStatPath(name, &info);  // any case: a taken name in other case is taken
    if (code == kErrFileNotFound) {
      LastIoError = kErrNone;
      return name;
    }
    if (code != kErrNone) {
      LastIoError = code;
      return "";
    }
  }
  LastIoError = kErrFileExists;
  return "";
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  return KeepError(PlatformRenameNoReplace(from, to));
}

int RenameReplace(const std::string& from, const std::string& to) {
  return KeepError(PlatformRename(from, to));
}

int CreateExclusive(const std::string& name) {
  return KeepError(PlatformCreateExclusive(name));
}

int MakeDirectory(const std::string& name) {
  return KeepError(PlatformMakeDir(name));
}

int RemoveDirectory(const std::string& name) {
  return KeepError(PlatformRemoveDir(name));
}

SplitPathParts SplitPath(const std::string& path) {
  SplitPathParts parts;
  size_t slash = path.find_last_of("/\\");
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  parts.directory = path.substr(0, name_start);
  std::string rest = path.substr(name_start);
  size_t dot = rest.find_last_of('.');
  if (dot == std::string::npos) {
    parts.name = rest;
  } else {
    parts.name = rest.substr(0, dot);
    parts.extension = rest.substr(dot);
  }
  return parts;
}

bool GetFileDate(FileHandle& file, DosDateTime* date) {
  int64_t seconds = 0;
  *date = 0;
  if (!KeepErrorIsOk(PlatformGetFileTime(file, &seconds))) return false;
  *date = SecondsToLocalDos(seconds);
  return true;
}

bool GetFileUtcDate(FileHandle& file, DosDateTime* date) {
  int64_t seconds = 0;
  *date = 0;
  if (!KeepErrorIsOk(PlatformGetFileTime(file, &seconds))) return false;
  *date = UnixToDos(seconds);
  return true;
}

bool SetFileDate(FileHandle& file, DosDateTime date) {
  return KeepErrorIsOk(PlatformSetFileTime(file, LocalDosToSeconds(date)));
}

bool SetFileDateByName(const std::string& name, DosDateTime date) {
  return KeepErrorIsOk(PlatformSetFileTimeByName(name, LocalDosToSeconds(date)));
}

int FindFirstEntry(const std::string& pattern, int attributes, FindSearch* search) {
  *search = FindSearch();
  size_t slash = pattern.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<DirEntryInfo> entries;
  int code = PlatformListDir(dir, &entries);
  if (code != kErrNone) {
    search->result = code;
    LastIoError = code;
    return code;
  }
  const int skippable = kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;
  for (const DirEntryInfo& e : entries) {
    if ((e.info.attributes & skippable & ~attributes) != 0) continue;
    if (!WildcardMatch(mask, e.name)) continue;
    FindEntry entry;
    entry.name = e.name;
    entry.attributes = e.info.attributes;
    entry.size = e.info.size;
    entry.time = SecondsToLocalDos(e.info.mtime_seconds);
    search->matches.push_back(std::move(entry));
  }
  std::sort(search->matches.begin(), search->matches.end(),
            [](const FindEntry& a, const FindEntry& b) { return LessNoCase(a.name, b.name); });
  if (search->matches.empty()) {
    search->result = kErrFileNotFound;
    LastIoError = kErrFileNotFound;
    return kErrFileNotFound;
  }
  return FindNextEntry(search);
}

int FindNextEntry(FindSearch* search) {
  if (search->next >= search->matches.size()) {
    search->result = kErrNoMoreFiles;
    return search->result;
  }
  search->entry = search->matches[search->next++];
  search->result = kErrNone;
  return kErrNone;
}

void FindCloseEntry(FindSearch* search) {
  search->matches.clear();
  search->next = 0;
}

}  // namespace korvane
