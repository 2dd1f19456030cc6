// Where a peer program of the interop tests is installed: the first PATH directory that has it,
// else /usr/sbin (binkd lives there, outside an ordinary user's PATH).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {

// The program's full path, or "" when it is not installed.
inline std::string InstalledProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && Exists(dir + "/" + program)) return dir + "/" + program;
  }
  const std::string sbin = "/usr/sbin/" + program;
  return Exists(sbin) ? sbin : "";
}

}  // namespace korvane::test
