// The names of the directories we look up often (the outbound above all), remembered between
// lookups and kept current by our own creates, renames and deletes; listed again when changed;
// and names resolved with what the lookup learnt of them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>

namespace korvane {

// Before and after a change of ours to the directory entry `path`: the remembered listing of
// its directory follows the change when nobody else changed the directory meanwhile.
struct DirChange {
  std::string directory;
  bool tracked = false;  // a listing is remembered and was current just before the change
  bool skip = false;     // nothing to follow (a rename's target in the source's directory)
};
DirChange DirCacheBeforeChange(const std::string& path);
// Nothing is recorded when both paths are empty (the change failed): the listing is read again.
// `added_type` is the added entry's type as a listing gives it (DT_REG: a file we created).
void DirCacheAfterChange(const DirChange& change, const std::string& added_path,
                         const std::string& removed_path, unsigned char added_type = DT_REG);

// A name resolved regardless of case (ResolveCase) with what the resolution learnt on the way:
// the lstat of the path when it exists, or that no spelling of it is in its existing directory.
struct ResolvedName {
  enum State { kUnknown, kPresent, kAbsent };
  std::string path;
  State state = kUnknown;
  struct stat st {};  // lstat of path when kPresent
};
// `exact_missing`: the caller has just found no entry under the exact name (no look at it again).
ResolvedName ResolveCaseKnown(const std::string& name, bool exact_missing = false);

}  // namespace korvane
