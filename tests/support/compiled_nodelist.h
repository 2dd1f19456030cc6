// A nodelist compiled for a test: the list written as nodelist.001 into a folder with a
// Tavisk.cfg naming it, then taviskw run there so the folder holds the index files.
#pragma once

#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {

// `env`: extra variables for the compiler's run (the index keeps local file dates, so a test
// that reads it in another zone names that zone here).
inline RunResult CompileNodelist(const std::string& dir, const std::string& nodelist,
                                 const std::map<std::string, std::string>& env = {}) {
  WriteFile(dir + "/nodelist.001", nodelist);
  WriteFile(dir + "/Tavisk.cfg", "BASEDIR " + dir + "\r\nNODELIST nodelist.*\r\n");
  RunOptions options;
  options.cwd = dir;
  options.env = env;
  return RunProgram(TaviskwBin(), {}, options);
}

}  // namespace korvane::test
