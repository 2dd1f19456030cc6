// File access shared with mailers, editors and other runs: bounded retries on lock conflicts,
// whole-file operations by name, directories, unique names and directory search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/platform.h"

namespace korvane {

constexpr int kRetryCount = 50;      // attempts before giving up
constexpr int kRetryDelayMs = 100;   // pause after each failed attempt
constexpr int kErrReadMissing = 8888;  // ReadBlockAt: the file to read does not exist

// True for the errors that another process causes by holding the file (32, 33).
bool IsRetryError(int code);

// ---- Retrying primitives: at most kRetryCount attempts, repeated only on 32/33 ----
// Each gives the status of the platform call it made last.
Status OpenRetry(const std::string& name, OpenMode mode, FileHandle* file);  // existing file
Status CreateRetry(const std::string& name, FileHandle* file);  // create or truncate, read-write
Status ReadRetry(FileHandle& file, void* buffer, size_t count, size_t* got);  // up to count bytes
Status WriteRetry(FileHandle& file, const void* buffer, size_t count);
// All `count` bytes at `position`, the file's own position left where it was.
Status WriteAtRetry(FileHandle& file, const void* buffer, size_t count, int64_t position);
// Locks/unlocks a byte range. No range-lock support counts as success.
Status LockRegion(FileHandle& file, int64_t offset, int64_t length);
Status UnlockRegion(FileHandle& file, int64_t offset, int64_t length);
Status FlushToDisk(FileHandle& file);
Status CloseFile(FileHandle& file);
Status SeekFile(FileHandle& file, int64_t position);
Status FileSizeOf(FileHandle& file, int64_t* size);  // *size 0 on failure
Status TruncateFile(FileHandle& file, int64_t size);
Status DeleteRetry(const std::string& name);      // a missing file is a failure (2)
Status DeleteExactRetry(const std::string& name);  // the same for exactly this spelling

// ---- Whole-file operations by name (case-insensitive) ----
// Each fails with the DOS code of the lookup (2 for a missing file) and leaves its value 0
// then; the null device is there, empty and dated 0.
Status FileSizeByName(const std::string& name, int64_t* size);
Status FileDateByName(const std::string& name, DosDateTime* date);  // local time
// The same in UTC: the stamp that programs under different zones compare (index, route file).
Status FileUtcDateByName(const std::string& name, DosDateTime* date);
bool FileExists(const std::string& name);               // a file, not a directory
bool PathExists(const std::string& name);               // file or directory; one trailing "/" ok
// Fails with code 8888 (kErrReadMissing) when the file does not exist, 38 when it is too short.
Status ReadBlockAt(const std::string& name, void* buffer, size_t size, int64_t offset);
Status WriteBlockAt(const std::string& name, const void* buffer, size_t size, int64_t offset);
bool CopyFileOver(const std::string& source, const std::string& target);
bool ForceDirectories(const std::string& path);         // creates every missing level
std::string UniqueFileName(const std::string& directory);  // dir + 8 hex digits, "" on error
// dir + 8 hex digits drawn at random, not looked up: for a caller that makes it exclusively.
std::string RandomFileName(const std::string& directory);

// Rename that never replaces an existing target (any case): fails with 80 when it is taken.
Status RenameNoReplace(const std::string& from, const std::string& to);
// Rename that replaces an existing target atomically.
Status RenameReplace(const std::string& from, const std::string& to);
// Creates a new empty file, failing with 80 when one of that name exists (any case).
Status CreateExclusive(const std::string& name);
Status MakeDirectory(const std::string& name);
Status RemoveDirectory(const std::string& name);

struct SplitPathParts {
  std::string directory;  // with its trailing "/" ("" when none)
  std::string name;       // without extension
  std::string extension;  // with its "." ("" when none)
};
SplitPathParts SplitPath(const std::string& path);

Status GetFileDate(FileHandle& file, DosDateTime* date);     // last-write time, local
Status GetFileUtcDate(FileHandle& file, DosDateTime* date);  // last-write time, UTC
bool SetFileDate(FileHandle& file, DosDateTime date);
bool SetFileDateByName(const std::string& name, DosDateTime date);

// ---- Directory search ----
struct FindEntry {
  std::string name;       // entry name without directory
  int64_t size = 0;
  int attributes = 0;     // kAttr* bits
  DosDateTime time = 0;   // last write, local
};

// One search over one directory. FindFirstEntry fills it; result 0 means `entry` is valid.
struct FindSearch {
  int result = kErrNoMoreFiles;  // 0 when an entry was found (FindResult)
  FindEntry entry;
  // internal
  std::vector<DirEntryInfo> matches;  // the listing, the matching entries only, sorted
  size_t next = 0;
};

// pattern: directory (optional) + DOS wildcard name. Entries with hidden, system, volume-label or
// directory attributes are returned only when that bit is in `attributes`.
int FindFirstEntry(const std::string& pattern, int attributes, FindSearch* search);
// The same search where only names and kinds matter: size, time and the read-only bit of the
// entries are not looked up (0, save for links and entries the directory gives no kind).
int FindFirstName(const std::string& pattern, int attributes, FindSearch* search);
int FindNextEntry(FindSearch* search);
void FindCloseEntry(FindSearch* search);

}  // namespace korvane
