// Crash safety of the scan: a child process scanning many messages is killed (SIGKILL) at points
// chosen at random; after a complete run no message is lost, none is packed twice (the journal
// finishes the one in flight), and every packet ends in its end mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/e2e/scan_crash_support.h"
#include "tests/support/run_here.h"
#include "tracker/core/run_context.h"

namespace korvane::test {
namespace {

// The run as the tracker makes it, in this process (a killed run's journal finished and its
// stale flags cleared first); the screen goes nowhere. Returns the exit code.
int ScanRun(const ScanSystem& s) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 99;
  auto ctx = std::make_unique<RunContext>();
  return RunTrackerHere(*ctx, {.home = s.home(), .now = kScanNowText, .tz = kScanTz});
}

pid_t StartChild(const ScanSystem& s) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(ScanRun(s));
  return pid;
}

TEST(ScanCrash, KilledScansLoseNothingAndDoubleAtMostTheMessageInFlight) {
  MakeDirs(TestLockDir());  // one lock folder for the children, made (and removed) here
  CheckKilledRuns(StartChild, 3);
}

}  // namespace
}  // namespace korvane::test
