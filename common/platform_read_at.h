// Reading an open file at a given position in one call, without moving the file's own position:
// lookups that jump around a large text use it instead of seek-then-read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

namespace korvane {

// Reads up to `count` bytes starting at `position`; *got is less than count only at the end of
// the file. The result is an error code of the platform layer (0 for success).
int PlatformReadAt(FileHandle& file, void* buffer, size_t count, int64_t position, size_t* got);

}  // namespace korvane
