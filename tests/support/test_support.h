// Helpers shared by the tests: a temp directory per test, whole-file read/write, and running
// the built korvane and taviskw binaries with their own environment, capturing what they print.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvane::test {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it at destruction.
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
std::string SourceDir();
// The shared real-data folder beside the clone (../shared/data), or "" when absent.
std::string SharedDataDir();
// The lock folder used by RunProgram() unless the options say otherwise.
std::string TestLockDir();

}  // namespace korvane::test
