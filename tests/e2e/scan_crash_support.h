// Shared by the crash tests of the scan: a system of many messages, the kill of a run once the
// outbound has grown past a point chosen at random, and the checks after a complete run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "tests/e2e/scan_scenarios.h"

namespace korvane::test {

inline constexpr int kCrashMessages = 300;

// Local mail (kept, marked sent) and transit mail (deleted) for two hops.
inline void MakeCrashSystem(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
  for (int n = 1; n <= kCrashMessages; ++n) {
    MsgSpec m = n % 2 ? LocalMsg(n) : TransitMsg(n);
    if (n % 3 == 0) m.dest = {2, 5040, 1, 0};  // the second hop
    m.subject = "msg-" + std::to_string(n);
    m.text = {"Line one of " + m.subject + ".", std::string(200 + n % 50, 'x'), "--- end"};
    s.messages.push_back(m);
  }
  s.Write();
}

inline int64_t OutboundBytes(const ScanSystem& s) {
  int64_t total = 0;
  for (const std::string& name : FilesBelow(s.outbound())) {
    PathInfo info;
    if (PlatformStatPath(s.outbound() + "/" + name, &info).ok()) total += info.size;
  }
  return total;
}

// Starts a run (`start` forks it) and kills it once the outbound has grown past `threshold`
// bytes, `jitter_us` later, so that some kills land inside the writing of a message; a run that
// ends first is let be. True when the run was killed. The run yields the CPU to this watcher
// (nice 19): on crowded cores (and a tmpfs) it could otherwise end before the watcher looked.
inline bool RunAndKill(const ScanSystem& s, const std::function<pid_t()>& start,
                       int64_t threshold, int jitter_us) {
  const pid_t pid = start();
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (OutboundBytes(s) >= threshold) break;
    usleep(200);
  }
  if (jitter_us > 0) usleep(static_cast<useconds_t>(jitter_us));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

// Rounds of runs killed at random points, then a complete run, then the checks: every message
// reached a packet that ends in its end mark, none twice, nothing unsent.
inline void CheckKilledRuns(const std::function<pid_t(const ScanSystem&)>& start, int rounds) {
  std::mt19937 random(20231114);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Three runs killed at random points. When every one of them ended before the watcher saw
    // the outbound grow (crowded cores), the round starts again on a fresh system.
    std::unique_ptr<ScanSystem> fresh;
    int kills = 0;
    for (int attempt = 0; attempt < 20 && kills == 0; ++attempt) {
      fresh = std::make_unique<ScanSystem>();
      MakeCrashSystem(*fresh);
      for (int k = 0; k < 3; ++k) {
        std::uniform_int_distribution<int64_t> at(1, kCrashMessages * 260);
        std::uniform_int_distribution<int> jitter(0, 400);
        if (RunAndKill(*fresh, [&] { return start(*fresh); }, OutboundBytes(*fresh) + at(random),
                       jitter(random))) {
          ++kills;
        }
      }
    }
    ScanSystem& s = *fresh;
    int status = 0;
    waitpid(start(s), &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << s.Log();
    EXPECT_GE(kills, 1);  // the points lie inside the scan, so runs were cut short

    std::map<std::string, int> packed;
    for (const std::string& name : FilesBelow(s.outbound())) {
      const bool packet = name.ends_with(".out") || name.ends_with(".cut");
      if (name.ends_with(".bad")) {
        // A packet whose header a kill cut short is set aside; it can hold no message.
        EXPECT_TRUE(DumpPacket(ReadFile(s.outbound() + "/" + name)).messages.empty()) << name;
        continue;
      }
      EXPECT_TRUE(packet) << name << " left behind";
      if (!packet) continue;
      DumpedPacket p = DumpPacket(ReadFile(s.outbound() + "/" + name));
      EXPECT_TRUE(p.ends_in_mark) << name;
      for (const DumpedMessage& m : p.messages) ++packed[m.subject];
    }
    int doubles = 0;
    for (int n = 1; n <= kCrashMessages; ++n) {
      const std::string subject = "msg-" + std::to_string(n);
      const int times = packed[subject];
      EXPECT_GE(times, 1) << subject << " was lost";
      EXPECT_LE(times, 2) << subject;
      if (times > 1) ++doubles;
      if (n % 2) {
        EXPECT_TRUE(StoredAttr(s.Msg(n)) & kAttrSent) << subject;
      } else {
        EXPECT_FALSE(Exists(s.Msg(n))) << subject;
      }
    }
    EXPECT_EQ(doubles, 0);  // the journal finishes the message in flight
  }
}

}  // namespace korvane::test
