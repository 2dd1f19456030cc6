// Data to the disk by name: a file's contents, or a directory's entries after a create or a
// rename, so that what a later step relies on survives a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace korvane {

// fsync of the file or directory at `name`; the status carries the error code (a file system
// that cannot sync, such as a pipe or a read-only mount, counts as done).
Status PlatformSyncByName(const std::string& name);

// Everything written to the file systems that hold `names`: one syncfs per file system, which
// commits the files' data and the directories' entries together (one journal commit instead of
// one per file). Names that are gone are passed over; the status is the first failure's.
Status PlatformSyncFileSystems(const std::vector<std::string>& names);
// The same for files this run wrote in their folders (never through a link) and other names:
// a file lies on the file system of its folder, so only the first file of each folder is
// looked at, not each one, nor the folder itself when it is among the other names.
Status PlatformSyncWrittenFiles(std::vector<std::string> files,
                                const std::vector<std::string>& others);
// A file written and the file system it lies on, as its own look saw it (0: not known).
struct WrittenFile {
  std::string name;
  uint64_t device = 0;
};
// PlatformSyncWrittenFiles for files whose file system is known from their own look: none of
// them is looked at again, one of each file system is opened for its sync.
Status PlatformSyncWrittenFilesOn(const std::vector<WrittenFile>& files,
                                  const std::vector<std::string>& others);

// Up to this many files and folders to flush are synced one by one; more, their file system at
// once.
inline constexpr std::size_t kSyncOneByOneAtMost = 2;

// The files and folders `names` to the disk, one by one when they are few, else by their file
// systems; names that are gone are passed over; the status is the first failure's.
Status PlatformSyncAll(const std::vector<std::string>& names);

}  // namespace korvane
