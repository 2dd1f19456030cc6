// Reading and writing an open file at a given position in one call, without moving the file's own
// position: lookups that jump around a large text, a message read whole, a header word patched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

namespace korvane {

// Reads up to `count` bytes starting at `position`; *got is less than count only at the end of
// the file. The status carries an error code of the platform layer.
Status PlatformReadAt(FileHandle& file, void* buffer, size_t count, int64_t position, size_t* got);

// Writes all `count` bytes at `position`; the status carries an error code of the platform layer.
Status PlatformWriteAt(FileHandle& file, const void* buffer, size_t count, int64_t position);

// A file's size and exact last-write time, to be put back after a write that must not count as
// a change (the fast rescan compares that time).
struct FileStamp {
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
};
Status PlatformGetStamp(FileHandle& file, FileStamp* stamp);
Status PlatformRestoreTime(FileHandle& file, const FileStamp& stamp);

}  // namespace korvane
