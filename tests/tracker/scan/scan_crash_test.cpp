// Crash safety of the scan: a child process scanning many messages is killed (SIGKILL) at points
// chosen at random; after a complete run no message is lost, none is packed twice (the journal
// finishes the one in flight), and every packet ends in its end mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/time_zone.h"
#include "tests/e2e/scan_crash_support.h"
#include "tests/support/run_start.h"
#include "tracker/config/config.h"
#include "tracker/service/dynamic_base.h"
#include "tracker/core/end_run.h"
#include "tracker/outbound/outbound.h"
#include "tracker/scan/pack_recovery.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"
#include "tracker/core/start_time.h"

namespace korvane::test {
namespace {

// The scan part of a run in this process, with a killed run's journal finished and its stale
// flags cleared first;
// the screen goes nowhere. Returns the exit code.
int ScanRun(const ScanSystem& s) {
  setenv("KORVANE_NOW", kScanNowText, 1);
  setenv("TZ", kScanTz, 1);
  PlatformResetTimeZone();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 99;
  auto ctx = std::make_unique<RunContext>();
  auto session = std::make_unique<ScanSession>();
  SetTimeZone(ctx->tz, kScanTz);
  ctx->state.HomeDir = s.home();
  TakeStartTime(*ctx);
  const Status started = StartTrackerRun(*ctx);
  if (started.ok()) {
    IgnoreStatus(RecoverInterruptedPacking(*ctx), "the test looks at the files themselves");
    RemoveStaleBusyFlags(*ctx);
    if (!InitScanSession(*ctx, *session, "")) return 98;
    EXPECT_TRUE(StartPackCommit(*ctx, *session).ok());
    PrepareDynamicBase(*ctx, false);
    RunScans(*ctx, *session);
  }
  return EndRun(*ctx, started.code());
}

pid_t StartChild(const ScanSystem& s) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(ScanRun(s));
  return pid;
}

TEST(ScanCrash, KilledScansLoseNothingAndDoubleAtMostTheMessageInFlight) {
  CheckKilledRuns(StartChild, 3);
}

}  // namespace
}  // namespace korvane::test
