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

// Error code of the last file operation of this library on this thread, 0 for success.
extern thread_local int LastIoError;

// True for the errors that another process causes by holding the file (32, 33).
bool IsRetryError(int code);

// ---- Retrying primitives: at most kRetryCount attempts, repeated only on 32/33 ----
bool OpenRetry(const std::string& name, OpenMode mode, FileHandle* file);  // existing file
bool CreateRetry(const std::string& name, FileHandle* file);  // create or truncate, read-write
bool ReadRetry(FileHandle& file, void* buffer, size_t count, size_t* got);  // up to count bytes
bool WriteRetry(FileHandle& file, const void* buffer, size_t count);
// Locks/unlocks a byte range; 0 or the error code. No range-lock support counts as success.
int LockRegion(FileHandle& file, int64_t offset, int64_t length);
int UnlockRegion(FileHandle& file, int64_t offset, int64_t length);
bool FlushToDisk(FileHandle& file);
bool CloseFile(FileHandle& file);                 // sets LastIoError
bool SeekFile(FileHandle& file, int64_t position);
int64_t FileSizeOf(FileHandle& file);             // -1 on failure
bool TruncateFile(FileHandle& file, int64_t size);
bool DeleteRetry(const std::string& name);        // a missing file is a failure (2)

// ---- Whole-file operations by name (case-insensitive) ----
int64_t FileSizeByName(const std::string& name);        // -1 if none
DosDateTime FileDateByName(const std::string& name);    // local time; 0 if none
// The same in UTC: the stamp that programs under different zones compare (index, route file).
DosDateTime FileUtcDateByName(const std::string& name);
bool FileExists(const std::string& name);               // a file, not a directory
bool PathExists(const std::string& name);               // file or directory; one trailing "/" ok
int64_t FileStampUtc(const std::string& name);          // DosDateTime in UTC, -1 if missing
int EraseFile(const std::string& name);                 // the error code
int ReadBlockAt(const std::string& name, void* buffer, size_t size, int64_t offset);  // 8888 if missing
int WriteBlockAt(const std::string& name, const void* buffer, size_t size, int64_t offset);
bool CopyFileOver(const std::string& source, const std::string& target);
bool ForceDirectories(const std::string& path);         // creates every missing level
std::string UniqueFileName(const std::string& directory);  // dir + 8 hex digits, "" on error

// Rename that never replaces an existing target (any case): 0, 80 when taken, or the error.
int RenameNoReplace(const std::string& from, const std::string& to);
// Rename that replaces an existing target atomically: 0 or the error.
int RenameReplace(const std::string& from, const std::string& to);
// Creates a new empty file, failing with 80 when one of that name exists (any case).
int CreateExclusive(const std::string& name);
int MakeDirectory(const std::string& name);
int RemoveDirectory(const std::string& name);

struct SplitPathParts {
  std::string directory;  // with its trailing "/" ("" when none)
  std::string name;       // without extension
  std::string extension;  // with its "." ("" when none)
};
SplitPathParts SplitPath(const std::string& path);

bool GetFileDate(FileHandle& file, DosDateTime* date);   // last-write time, local
bool GetFileUtcDate(FileHandle& file, DosDateTime* date);  // last-write time, UTC
bool SetFileDate(FileHandle& file, DosDateTime date);
bool SetFileDateByName(const std::string& name, DosDateTime date);

// ---- Directory search ----
struct FindEntry {
  std::string name;       // entry name without directory
  int attributes = 0;     // kAttr* bits
  int64_t size = 0;
  DosDateTime time = 0;   // last write, local
};

// One search over one directory. FindFirstEntry fills it; result 0 means `entry` is valid.
struct FindSearch {
  int result = kErrNoMoreFiles;  // 0 when an entry was found (FindResult)
  FindEntry entry;
  // internal
  std::vector<FindEntry> matches;
  size_t next = 0;
};

// pattern: directory (optional) + DOS wildcard name. Entries with hidden, system, volume-label or
// directory attributes are returned only when that bit is in `attributes`.
int FindFirstEntry(const std::string& pattern, int attributes, FindSearch* search);
int FindNextEntry(FindSearch* search);
void FindCloseEntry(FindSearch* search);

}  // namespace korvane
