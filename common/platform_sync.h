// Data to the disk by name: a file's contents, or a directory's entries after a create or a
// rename, so that what a later step relies on survives a power cut.
#pragma once

#include <string>

#include "common/status.h"

namespace korvane {

// fsync of the file or directory at `name`; the status carries the error code (a file system
// that cannot sync, such as a pipe or a read-only mount, counts as done).
Status PlatformSyncByName(const std::string& name);

}  // namespace korvane
