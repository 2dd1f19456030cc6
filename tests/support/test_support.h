// Helpers shared by the tests: a temp directory per test, whole-file read/write, and running
// the built korvane and taviskw binaries with their own environment, capturing what they print.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane::test {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it at destruction (by
// the process that made it only).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  long owner_ = 0;  // the process that made it
};

void WriteFile(const std::string& path, const std::string& content);  // creates parent dirs
std::string ReadFile(const std::string& path);                          // "" when missing
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names, no "." / ".."

struct RunResult {
  int exit_code = -1;   // the program's exit code, or 128 + signal
  std::string out;      // stdout and stderr, interleaved as written
};

struct RunOptions {
  std::string cwd;                            // empty: the current directory
  std::map<std::string, std::string> env;     // added to (or replacing in) a clean environment
  std::string stdin_text;
  int timeout_seconds = 60;                   // the child is killed after this
};

// Runs a program with a minimal environment: PATH, LANG=C, TZ=UTC0 and KORVANE_LOCKDIR set to a
// directory private to this test process (so parallel test runs never share the instance guard),
// then the options' own variables on top (an empty value removes the variable).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

std::string KorvaneBin();
std::string TaviskwBin();
std::string ReportBin();
std::string SourceDir();
// The real-data folder (nodelists/ inside): KORVANE_TEST_DATA when set, else the build's own
// copy of tests/data (BUILD/test-data). TestDataDir() is "" when that is no folder.
std::string TestDataLocation();
std::string TestDataDir();
// "no real data at <folder>/<rel> ...": the skip message of a test that needs rel.
std::string MissingDataText(const std::string& rel);
// A peer program (binkd, crashmail): its path from PATH, else /usr/sbin or /usr/bin; "" when
// it is not installed.
std::string FindPeerProgram(const std::string& name);
// Under CI=true a test whose peer program or data folder is missing fails; elsewhere it skips.
bool MissingFailsTheTest();

// Ends the test unless `present`: skipped with the message, or failed under CI=true. For test
// bodies and SetUp().
#define KORVANE_REQUIRE_OR_SKIP(present, message)                                    \
  do {                                                                               \
    if (!(present)) {                                                                \
      const std::string korvane_missing_ = (message);                                \
      if (::korvane::test::MissingFailsTheTest()) {                                  \
        GTEST_FAIL() << korvane_missing_ << " (required under CI=true)";             \
      }                                                                              \
      GTEST_SKIP() << korvane_missing_;                                              \
    }                                                                                \
  } while (false)
// The lock folder used by RunProgram() unless the options say otherwise.
std::string TestLockDir();

}  // namespace korvane::test
