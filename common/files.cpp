// Retrying file primitives and whole-file operations: a file held by another task is tried
// again every 100 ms, 50 times at most; permission errors fail at once.
#include "common/files.h"

#include <algorithm>
#include <random>
#include <vector>

#include "common/dates.h"
#include "common/platform_read_at.h"
#include "common/strings.h"

namespace korvane {

namespace {


// Runs `attempt` until it succeeds or fails with an error another process does not cause.
template <typename Attempt>
Status Retrying(Attempt attempt) {
  // The pause comes between tries and not after the last one, so a file that stays locked costs 49
  // pauses, about 4.9 seconds, besides the calls themselves. The caller gets the status of the
  // last try.
  Status status;
  for (int pass = 0; pass < kRetryCount; ++pass) {
    status = attempt();
    if (!IsRetryError(status.code())) break;
    if (pass + 1 < kRetryCount) PlatformSleepMs(kRetryDelayMs);
  }
  return status;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool LessNoCase(const std::string& a, const std::string& b) {
  // Just the letters A to Z are folded; other bytes compare as they are.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

}  // namespace

bool IsRetryError(int code) { return code == kErrSharingViolation || code == kErrLockViolation; }

Status OpenRetry(const std::string& name, OpenMode mode, FileHandle* file) {
  // A create mode is opened as read-write here, so in this file kCreate reaches PlatformOpen
  // through CreateRetry alone.
  OpenMode existing = mode == OpenMode::kCreate ? OpenMode::kReadWrite : mode;
  return Retrying([&] { return PlatformOpen(name, existing, file); });
}

Status CreateRetry(const std::string& name, FileHandle* file) {
  return Retrying([&] { return PlatformOpen(name, OpenMode::kCreate, file); });
}

Status ReadRetry(FileHandle& file, void* buffer, size_t count, size_t* got) {
  *got = 0;
  // Success does not mean that count bytes came: callers must look at got. ReadBlockAt treats a
  // short read as an error, and CopyFileOver takes 0 as the end of the file.
  return Retrying([&] { return PlatformRead(file, buffer, count, got); });
}

Status WriteRetry(FileHandle& file, const void* buffer, size_t count) {
  return Retrying([&] { return PlatformWrite(file, buffer, count); });
}

Status WriteAtRetry(FileHandle& file, const void* buffer, size_t count, int64_t position) {
  return Retrying([&] { return PlatformWriteAt(file, buffer, count, position); });
}

Status LockRegion(FileHandle& file, int64_t offset, int64_t length) {
  Status status = Retrying([&] { return PlatformLockRange(file, offset, length); });
  if (status.code() == kErrNotSupported) status = Status();  // no range locks: nothing to exclude
  return status;
}

Status UnlockRegion(FileHandle& file, int64_t offset, int64_t length) {
  // Tried once, as releasing a range does not wait for another task. "Not supported" counts as
  // success here as in LockRegion, so a lock and unlock pair works the same where range locks do
  // not exist.
  Status status = PlatformUnlockRange(file, offset, length);
  if (status.code() == kErrNotSupported) status = Status();
  return status;
}

Status FlushToDisk(FileHandle& file) { return PlatformSync(file); }

Status CloseFile(FileHandle& file) { return PlatformClose(&file); }

Status SeekFile(FileHandle& file, int64_t position) { return PlatformSeek(file, position); }

Status FileSizeOf(FileHandle& file, int64_t* size) { return PlatformFileSize(file, size); }

Status TruncateFile(FileHandle& file, int64_t size) { return PlatformTruncate(file, size); }

Status DeleteRetry(const std::string& name) {
  return Retrying([&] { return PlatformDelete(name); });
}

Status DeleteExactRetry(const std::string& name) {
  return Retrying([&] { return PlatformDeleteExact(name); });
}

Status FileSizeByName(const std::string& name, int64_t* size) {
  *size = 0;
  // The null device is not looked up: it succeeds with the size 0 set above.
  if (IsNullDeviceName(name)) return Status::Ok();
  PathInfo info;
  Status status = PlatformStatPath(name, &info);
  if (status.ok()) *size = info.size;
  return status;
}

Status FileDateByName(const std::string& name, DosDateTime* date) {
  *date = 0;
  if (IsNullDeviceName(name)) return Status::Ok();
  PathInfo info;
  Status status = PlatformStatPath(name, &info);
  if (status.ok()) *date = SecondsToLocalDos(info.mtime_seconds);
  return status;
}

Status FileUtcDateByName(const std::string& name, DosDateTime* date) {
  *date = 0;
  if (IsNullDeviceName(name)) return Status::Ok();
  PathInfo info;
  Status status = PlatformStatPath(name, &info);
  // UnixToDos applies no zone, so this is the UTC date, while FileDateByName goes through the
  // system's local time. The two must not be compared with each other.
  if (status.ok()) *date = UnixToDos(info.mtime_seconds);
  return status;
}

bool FileExists(const std::string& name) {
  // Counting the null device as existing makes WriteBlockAt open it instead of creating it.
  if (IsNullDeviceName(name)) return true;
  PathInfo info;
  if (!PlatformStatPath(name, &info).ok()) return false;
  // A directory is not a file here, even though its name is taken; PathExists accepts both.
  return (info.attributes & (kAttrDirectory | kAttrSystem | kAttrVolumeLabel)) == 0;
}

bool PathExists(const std::string& name) {
  std::string path = name;
  // One closing separator is dropped before the lookup; the size test keeps a lone "/" from
  // becoming an empty name.
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (IsNullDeviceName(path)) return true;
  PathInfo info;
  if (!PlatformStatPath(path, &info).ok()) return false;
  return (info.attributes & (kAttrSystem | kAttrVolumeLabel)) == 0;
}

Status ReadBlockAt(const std::string& name, void* buffer, size_t size, int64_t offset) {
  // A missing file gets its own code before any open is tried, so the caller can tell it from a
  // file that is there but cannot be opened. A directory of that name gives the same code.
  if (!FileExists(name)) return Status::Error(kErrReadMissing, "no file " + name);
  FileHandle file;
  Status status = OpenRetry(name, OpenMode::kRead, &file);
  if (!status.ok()) return status;
  size_t got = 0;
  status = SeekFile(file, offset);
  if (status.ok()) status = ReadRetry(file, buffer, size, &got);
  // A short record is no record.
  if (status.ok() && got < size) status = PlatformStatus(kErrHandleEof, name);
  // The file is closed after a failed seek or read too. The first error is the one reported; the
  // close status counts just when all before it went well.
  Status closed = PlatformClose(&file);
  if (status.ok()) status = closed;
  return status;
}

Status WriteBlockAt(const std::string& name, const void* buffer, size_t size, int64_t offset) {
  FileHandle file;
  Status status = FileExists(name) ? OpenRetry(name, OpenMode::kReadWrite, &file)
                                   : CreateRetry(name, &file);
  if (!status.ok()) return status;
  status = SeekFile(file, offset);
  // With size 0 the buffer is not touched and may be null: the call then merely makes sure that
  // the file exists, which is how BufFile::OpenFile makes a missing file. Bytes of an existing
  // file outside the block stay as they are, as nothing is truncated here.
  if (status.ok() && size >= 1) status = WriteRetry(file, buffer, size);
  Status closed = PlatformClose(&file);
  if (status.ok()) status = closed;
  return status;
}

bool CopyFileOver(const std::string& source, const std::string& target) {
  FileHandle in;
  if (!OpenRetry(source, OpenMode::kRead, &in).ok()) return false;
  FileHandle out;
  // From here on a false result can leave an incomplete target behind, since nothing in this
  // function deletes it.
  if (!CreateRetry(target, &out).ok()) return false;
  std::vector<char> buf(65536);
  while (true) {
    size_t got = 0;
    if (!ReadRetry(in, buf.data(), buf.size(), &got).ok()) return false;
    if (got == 0) break;
    if (!WriteRetry(out, buf.data(), got).ok()) return false;
  }
  int64_t mtime = 0;
  // The time is carried over after the last write, because a later write would set it to the
  // present again.
  if (PlatformGetFileTime(in, &mtime).ok()) {
    IgnoreStatus(PlatformSetFileTime(out, mtime),
                 "the copy is whole; a time not carried over loses nothing");
  }
  // The close counts towards success, as an error in writing may show up no earlier than that.
  return CloseFile(out).ok();
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  // With a closing slash the last level ends at a slash like the others, so the loop below finds
  // them all in the same way.
  if (p.back() != '/') p += '/';
  const std::string last = p.substr(0, p.size() > 1 ? p.size() - 1 : 1);
  // A plain file of that name is no directory to put files in.
  PathInfo info;
  const bool there = PlatformStatPath(last, &info).ok();
  if (there && info.is_directory) return true;
  if (there && (info.attributes & (kAttrSystem | kAttrVolumeLabel)) == 0) return false;
  if (IsNullDeviceName(last)) return false;  // the null device is there, and no directory
  std::vector<size_t> ends;  // where each level of the path ends
  for (size_t i = 1; i < p.size(); ++i) {
    // The leading slash, the one after a drive colon and repeated slashes end no level: "C:/x//y/"
    // gives the ends 4 and 7, that is "C:/x" and "C:/x//y".
    if (p[i] == '/' && p[i - 1] != ':' && p[i - 1] != '/') ends.push_back(i);
  }
  // Only the levels below the deepest one there are made (looked for from the last up); a
  // level that cannot be looked at has every level tried, as a parent that exists only fails.
  size_t first = ends.empty() ? 0 : ends.size() - 1;
  // For "a/b/c" with just "a" there, the ends are 1, 3 and 5 and first starts at 2. "a/b" is not
  // found, so first becomes 1; "a" is a directory, so the loop stops and "a/b" and "a/b/c" are
  // made.
  while (first > 0) {
    const int code = PlatformStatPath(p.substr(0, ends[first - 1]), &info).code();
    if (code == kErrNone && info.is_directory) break;
    if (code != kErrFileNotFound && code != kErrPathNotFound) {
      first = 0;
      break;
    }
    --first;
  }
  bool made_last = false;
  for (size_t k = first; k < ends.size(); ++k) {
    // Failures on the way are passed over, since a level may exist already. The flag ends up true
    // just when the last level was made by this very call.
    made_last = PlatformMakeDir(p.substr(0, ends[k])).ok() && k + 1 == ends.size();
  }
  if (made_last) return true;
  // The last level may have failed because another task made it in the meantime, so what is there
  // now decides the result.
  return PlatformStatPath(last, &info).ok() && info.is_directory;
}

std::string RandomFileName(const std::string& directory) {
  // Seeded once, at the first call, and then shared by later calls, which therefore must not
  // overlap in different threads. Two draws of 65535 values each make about 4.29 billion pairs.
  static std::mt19937 rng(PlatformRandomSeed());
  std::uniform_int_distribution<int> pick(0, 65534);
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + HexWord(static_cast<uint16_t>(pick(rng))) + HexWord(static_cast<uint16_t>(pick(rng)));
}

std::string UniqueFileName(const std::string& directory) {
  for (int tries = 0; tries < 10000; ++tries) {
    std::string name = RandomFileName(directory);
    PathInfo info;
    // Any case: a name taken in another case is taken.
    int code = PlatformStatPath(name, &info).code();
    // Just "file not found" proves a name free. Any other error, such as a missing directory,
    // would meet the next name as well, so the search ends with an empty string. The name is not
    // reserved: another task can take it before the caller creates the file.
    if (code == kErrFileNotFound) return name;
    if (code != kErrNone) return "";
  }
  return "";
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  return PlatformRenameNoReplace(from, to);
}

Status RenameReplace(const std::string& from, const std::string& to) {
  return PlatformRename(from, to);
}

Status CreateExclusive(const std::string& name) { return PlatformCreateExclusive(name); }

Status MakeDirectory(const std::string& name) { return PlatformMakeDir(name); }

Status RemoveDirectory(const std::string& name) { return PlatformRemoveDir(name); }

SplitPathParts SplitPath(const std::string& path) {
  SplitPathParts parts;
  // The directory is split off first, so a dot in it is not taken for an extension: "a.b/c" has
  // the name "c" and no extension.
  size_t slash = path.find_last_of("/\\");
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  parts.directory = path.substr(0, name_start);
  std::string rest = path.substr(name_start);
  size_t dot = rest.find_last_of('.');
  if (dot == std::string::npos) {
    parts.name = rest;
  } else {
    parts.name = rest.substr(0, dot);
    // The directory keeps its slash and the extension its dot, so the three parts joined give the
    // path again. "/a/b.tar.gz" splits into "/a/", "b.tar" and ".gz"; ".profile" has an empty name
    // and is all extension.
    parts.extension = rest.substr(dot);
  }
  return parts;
}

Status GetFileDate(FileHandle& file, DosDateTime* date) {
  int64_t seconds = 0;
  *date = 0;
  Status status = PlatformGetFileTime(file, &seconds);
  // On failure the date stays 0, which is no calendar date, so callers should go by the status.
  if (status.ok()) *date = SecondsToLocalDos(seconds);
  return status;
}

Status GetFileUtcDate(FileHandle& file, DosDateTime* date) {
  int64_t seconds = 0;
  *date = 0;
  Status status = PlatformGetFileTime(file, &seconds);
  if (status.ok()) *date = UnixToDos(seconds);
  return status;
}

bool SetFileDate(FileHandle& file, DosDateTime date) {
  // The date is taken as local time, the counterpart of GetFileDate. DOS dates count in steps of
  // two seconds, so a time read there and set here can come out one second earlier.
  return PlatformSetFileTime(file, LocalDosToSeconds(date)).ok();
}

bool SetFileDateByName(const std::string& name, DosDateTime date) {
  return PlatformSetFileTimeByName(name, LocalDosToSeconds(date)).ok();
}

namespace {

int FindFirst(const std::string& pattern, int attributes, bool names_only, FindSearch* search) {
  *search = FindSearch();
  size_t slash = pattern.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  // The listing itself is what the search walks: the entries that do not match are dropped
  // from it in place (a copy of the matches beside it held 1.2 MB more at a folder of 25,000
  // messages).
  std::vector<DirEntryInfo>& entries = search->matches;
  int code = (names_only ? PlatformListNames(dir, &entries) : PlatformListDir(dir, &entries)).code();
  if (code != kErrNone) {
    entries.clear();
    search->result = code;
    return code;
  }
  const int skippable = kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const DirEntryInfo& e) {
                                 // An entry goes when it has one of the special attributes that
                                 // the caller did not ask for. With kAttrDirectory asked for,
                                 // directories are kept beside plain files, but a hidden directory
                                 // is still dropped.
                                 return (e.info.attributes & skippable & ~attributes) != 0 ||
                                        !WildcardMatch(mask, e.name);
                               }),
                entries.end());
  // Names that differ just in case count as equal, so their order among themselves is not fixed.
  std::sort(entries.begin(), entries.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) {
    return LessNoCase(a.name, b.name);
  });
  if (search->matches.empty()) {
    search->result = kErrFileNotFound;
    return kErrFileNotFound;
  }
  // The first match is delivered at once, so a caller uses search->entry before it asks for the
  // next. Finding nothing at all is kErrFileNotFound, while running out later is kErrNoMoreFiles.
  return FindNextEntry(search);
}

}  // namespace

int FindFirstEntry(const std::string& pattern, int attributes, FindSearch* search) {
  return FindFirst(pattern, attributes, false, search);
}

int FindFirstName(const std::string& pattern, int attributes, FindSearch* search) {
  return FindFirst(pattern, attributes, true, search);
}

int FindNextEntry(FindSearch* search) {
  if (search->next >= search->matches.size()) {
    search->result = kErrNoMoreFiles;
    return search->result;
  }
  // Entries come from the listing taken at the start of the search: files made or deleted since
  // then do not change what is returned, and size and time are those of the listing.
  const DirEntryInfo& e = search->matches[search->next++];
  search->entry.name = e.name;
  search->entry.attributes = e.info.attributes;
  search->entry.size = e.info.size;
  search->entry.time = SecondsToLocalDos(e.info.mtime_seconds);
  search->result = kErrNone;
  return kErrNone;
}

void FindCloseEntry(FindSearch* search) {
  // A further FindNextEntry on the closed search finds no matches and answers kErrNoMoreFiles. The
  // last entry and result stay readable.
  search->matches.clear();
  search->next = 0;
}

}  // namespace korvane
