// Crash safety of the scan: a child process scanning many messages is killed (SIGKILL) at points
// chosen at random; after a complete run no message is lost, at most the one in flight at each
// kill is packed twice, and every packet ends in its end mark.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "common/platform.h"
#include "common/time_zone.h"
#include "tests/e2e/scan_scenarios.h"
#include "tracker/config.h"
#include "tracker/dynamic_base.h"
#include "tracker/exit_run.h"
#include "tracker/outbound.h"
#include "tracker/run_context.h"
#include "tracker/scan.h"
#include "tracker/start_time.h"

namespace korvane::test {
namespace {

constexpr int kMessages = 300;

// The scan part of a run in this process, with the stale flags of a killed run cleared first;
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
  int code = -1;
  ctx->exit_handler = [&code](int c) {
    code = c;
    throw 0;
  };
  try {
    TakeStartTime(*ctx);
    ReadConfiguration(*ctx);
    RemoveStaleBusyFlags(*ctx);
    if (!InitScanSession(*ctx, *session, "")) return 98;
    PrepareDynamicBase(*ctx, false);
    RunScans(*ctx, *session);
    ExitRun(*ctx, 0);
  } catch (int) {
  }
  return code;
}

pid_t StartChild(const ScanSystem& s) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(ScanRun(s));
  return pid;
}

int64_t OutboundBytes(const ScanSystem& s) {
  int64_t total = 0;
  for (const std::string& name : FilesBelow(s.outbound())) {
    PathInfo info;
    if (PlatformStatPath(s.outbound() + "/" + name, &info) == 0) total += info.size;
  }
  return total;
}

// Starts a run and kills it once the outbound has grown past `threshold` bytes, `jitter_us`
// later (or lets it end when it finishes first). True when the child was killed.
bool RunAndKill(const ScanSystem& s, int64_t threshold, int jitter_us) {
  const pid_t pid = StartChild(s);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (OutboundBytes(s) >= threshold) break;
    usleep(200);
  }
  // A little later still, so that some kills land inside the writing of a message.
  if (jitter_us > 0) usleep(static_cast<useconds_t>(jitter_us));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

TEST(ScanCrash, KilledRunsLoseNothingAndDoubleAtMostTheMessageInFlight) {
  std::mt19937 random(20231114);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScanSystem s;
    s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
    for (int n = 1; n <= kMessages; ++n) {
      MsgSpec m = n % 2 ? LocalMsg(n) : TransitMsg(n);
      if (n % 3 == 0) m.dest = {2, 5040, 1, 0};  // the second hop
      m.subject = "msg-" + std::to_string(n);
      m.text = {"Line one of " + m.subject + ".", std::string(200 + n % 50, 'x'), "--- end"};
      s.messages.push_back(m);
    }
    s.Write();

    int kills = 0;
    for (int k = 0; k < 3; ++k) {
      std::uniform_int_distribution<int64_t> at(1, kMessages * 260);
      std::uniform_int_distribution<int> jitter(0, 400);
      if (RunAndKill(s, OutboundBytes(s) + at(random), jitter(random))) ++kills;
    }
    const pid_t last = StartChild(s);
    int status = 0;
    waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::map<std::string, int> packed;
    for (const std::string& name : FilesBelow(s.outbound())) {
      EXPECT_TRUE(name.ends_with(".out") || name.ends_with(".cut")) << name << " left behind";
      if (!name.ends_with(".out") && !name.ends_with(".cut")) continue;
      const std::string bytes = ReadFile(s.outbound() + "/" + name);
      DumpedPacket p = DumpPacket(bytes);
      EXPECT_TRUE(p.ends_in_mark) << name;
      for (const DumpedMessage& m : p.messages) ++packed[m.subject];
    }
    int doubles = 0;
    for (int n = 1; n <= kMessages; ++n) {
      const std::string subject = "msg-" + std::to_string(n);
      const int times = packed[subject];
      EXPECT_GE(times, 1) << subject << " was lost";
      EXPECT_LE(times, 2) << subject;
      if (times > 1) ++doubles;
      // Nothing is left unsent: local mail is marked, transit mail is gone.
      if (n % 2) {
        EXPECT_TRUE(StoredAttr(s.Msg(n)) & kAttrSent) << subject;
      } else {
        EXPECT_FALSE(Exists(s.Msg(n))) << subject;
      }
    }
    EXPECT_LE(doubles, kills);
    EXPECT_GE(kills, 1);  // the thresholds lie inside the scan, so the runs were cut short
    if (std::getenv("SCAN_TEST_SHOW") != nullptr) {
      std::printf("round %d: %d kills, %d packed twice, repaired: %s\n", round, kills, doubles,
                  Contains(s.Log(), "cut back") ? "yes" : "no");
    }
  }
}

}  // namespace
}  // namespace korvane::test
