// Crash safety of the built korvane: runs over many messages killed (SIGKILL) at points chosen at
// random, then a complete run: nothing lost, at most the message in flight packed twice per kill.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/scan_crash_support.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The tracker started on the system with the clock and zone fixed, its screen to /dev/null.
pid_t StartKorvane(const ScanSystem& s) {
  const std::string bin = KorvaneBin();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C",
                                  std::string("TZ=") + kScanTz,
                                  std::string("KORVANE_NOW=") + kScanNowText,
                                  "KORVANE=" + s.home(), "KORVANE_LOCKDIR=" + TestLockDir()};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(s.dir.path().c_str()) != 0) _exit(97);
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    execve(bin.c_str(), argv, envp.data());
    _exit(96);
  }
  return pid;
}

TEST(ScanCrashEndToEnd, KilledRunsLoseNothingAndDoubleAtMostTheMessageInFlight) {
  MakeDirs(TestLockDir());
  CheckKilledRuns(StartKorvane, 2);
}

}  // namespace
}  // namespace korvane::test
