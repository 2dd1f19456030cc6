// Opens of files below the outbound through a descriptor of the outbound held for the run, so
// that no symbolic link in a directory on the way (a point or zone directory) is followed.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvane {

// Opens `path` as open(2) would, result and errno alike. Below the outbound held (or in a zone's
// outbound beside it) no link on the way is followed, ELOOP says one was met; elsewhere a plain open.
int OpenPathBeneath(const std::string& path, int flags, mode_t mode);

}  // namespace korvane
