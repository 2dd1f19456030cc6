// Opens of files below the outbound through a descriptor of the outbound held for the run, so
// that no symbolic link in a directory on the way (a point or zone directory) is followed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace korvane {

// Opens `path` as open(2) would, result and errno alike. Below the outbound held (or in a zone's
// outbound beside it) no link on the way is followed, ELOOP says one was met; elsewhere a plain open.
int OpenPathBeneath(const std::string& path, int flags, mode_t mode);

// The directory `path` lies in as a descriptor held for the run, and the file's own name (no "/"
// in it) in *name, for the *at calls; below the outbound held no link on the way is followed (-1,
// errno ELOOP). Elsewhere AT_FDCWD and the path itself. -1 with errno when the directory is not to
// be had.
int DirectoryOfPathBeneath(const std::string& path, std::string* name);

// Forgets a descriptor given above that stands for a directory since removed (a call in it said
// ENOENT): true when it was one kept (the caller asks again, once), false otherwise.
bool ForgetDirectoryBeneath(int dir_fd);

// The directory `dir` (no "/" at its end) as a look just found it: a kept descriptor of another
// directory (the one of that name renamed away and another made, or a link put there) is let go.
void DirectoryLookedAt(const std::string& dir, const struct stat& st);

}  // namespace korvane
