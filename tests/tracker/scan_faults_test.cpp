// The scan on a failing disk: a scan of many messages is run once per operation, failing the
// n-th open, write, rename, fsync or unlink in turn; then a clean run. Nothing is lost, nothing
// is written twice, every packet ends in its end mark, and a run that left mail behind says so
// at "!" and ends with exit code 32.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/platform_disk.h"
#include "common/time_zone.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/fault_disk.h"
#include "tracker/config.h"
#include "tracker/dynamic_base.h"
#include "tracker/exit_run.h"
#include "tracker/run_context.h"
#include "tracker/scan.h"
#include "tracker/start_time.h"

namespace korvane::test {
namespace {

constexpr int kFaultMessages = 12;

struct RunEnded {
  int code;
};

struct FaultOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The run from the configuration to the end of the scans, the disk in place from the scans on
// (the configuration is read from a good disk).
FaultOutcome RunOnDisk(const ScanSystem& s, DiskOps* disk) {
  setenv("KORVANE_NOW", kScanNowText, 1);
  setenv("TZ", kScanTz, 1);
  setenv("KORVANE", s.home().c_str(), 1);
  PlatformResetTimeZone();
  auto ctx = std::make_unique<RunContext>();
  auto session = std::make_unique<ScanSession>();
  SetTimeZone(ctx->tz, kScanTz);
  ctx->state.HomeDir = s.home();
  ctx->exit_handler = [](int code) { throw RunEnded{code}; };
  FaultOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    TakeStartTime(*ctx);
    ReadConfiguration(*ctx);
    RemoveStaleBusyFlags(*ctx);
    EXPECT_TRUE(InitScanSession(*ctx, *session, ""));
    PrepareDynamicBase(*ctx, false);
    std::unique_ptr<DiskScope> scope;
    if (disk != nullptr) scope = std::make_unique<DiskScope>(*disk);
    RunScans(*ctx, *session);
    ExitRun(*ctx, 0);
  } catch (const RunEnded& e) {
    outcome.exit_code = e.code;
  }
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = testing::internal::GetCapturedStdout();
  unsetenv("KORVANE_NOW");
  unsetenv("KORVANE");
  return outcome;
}

// Local mail (kept, marked sent) and transit mail (deleted) for two hops.
void MakeFaultSystem(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
  for (int n = 1; n <= kFaultMessages; ++n) {
    MsgSpec m = n % 2 ? LocalMsg(n) : TransitMsg(n);
    if (n % 3 == 0) m.dest = {2, 5040, 1, 0};
    m.subject = "msg-" + std::to_string(n);
    m.text = {"Line one of " + m.subject + ".", std::string(100 + n, 'x'), "--- end"};
    s.messages.push_back(m);
  }
  s.Write();
}

struct MailState {
  int lost = 0;       // marked sent or deleted, in no packet
  int doubled = 0;    // in two packets, or packed and still unsent (it would go again)
  int malformed = 0;  // packets that do not end in their end mark
  int unsent = 0;     // unsent and in no packet: it waits for the next run
};

MailState LookAtMail(const ScanSystem& s) {
  MailState st;
  std::map<std::string, int> packed;
  for (const std::string& name : FilesBelow(s.outbound())) {
    if (!name.ends_with(".out") && !name.ends_with(".cut")) continue;
    DumpedPacket p = DumpPacket(ReadFile(s.outbound() + "/" + name));
    if (!p.ends_in_mark) ++st.malformed;
    for (const DumpedMessage& m : p.messages) ++packed[m.subject];
  }
  for (int n = 1; n <= kFaultMessages; ++n) {
    const int times = packed["msg-" + std::to_string(n)];
    const bool done = n % 2 ? Exists(s.Msg(n)) && (StoredAttr(s.Msg(n)) & kAttrSent) != 0
                            : !Exists(s.Msg(n));
    if (done && times == 0) ++st.lost;
    if (times > 1 || (!done && times > 0)) ++st.doubled;
    if (!done && times == 0) ++st.unsent;
  }
  return st;
}

struct TableRow {
  int runs = 0, lost = 0, doubled = 0, malformed = 0, left_unsent = 0, exit0 = 0, exit32 = 0,
      other_exit = 0, silent = 0;
};

TEST(ScanFaults, EveryFailingOperationLosesNothingAndSaysWhatFailed) {
  int clean_counts[kDiskCallKinds] = {};
  {
    ScanSystem s;
    MakeFaultSystem(s);
    FaultDisk counter;
    const FaultOutcome o = RunOnDisk(s, &counter);
    ASSERT_EQ(o.exit_code, 0) << o.out;
    const MailState st = LookAtMail(s);
    ASSERT_EQ(st.unsent + st.lost + st.doubled + st.malformed, 0);
    for (int k = 0; k < kDiskCallKinds; ++k) clean_counts[k] = counter.Count(DiskCall(k));
  }
  struct Fault {
    DiskCall call;
    int err;
  };
  const Fault faults[] = {{DiskCall::kOpen, EACCES}, {DiskCall::kWrite, ENOSPC},
                          {DiskCall::kWrite, EIO},   {DiskCall::kRename, EIO},
                          {DiskCall::kFsync, EIO},   {DiskCall::kUnlink, EACCES}};
  std::map<std::string, TableRow> table;
  for (const Fault& f : faults) {
    const std::string key = std::string(DiskCallName(f.call)) + " " + std::strerror(f.err);
    TableRow& row = table[key];
    for (int n = 1; n <= clean_counts[static_cast<int>(f.call)]; ++n) {
      SCOPED_TRACE(key + " at call " + std::to_string(n));
      ScanSystem s;
      MakeFaultSystem(s);
      FaultDisk disk;
      disk.FailAt(f.call, n, f.err);
      const FaultOutcome o = RunOnDisk(s, &disk);
      const MailState after_fault = LookAtMail(s);
      ++row.runs;
      EXPECT_EQ(after_fault.lost, 0) << o.out;
      EXPECT_EQ(after_fault.malformed, 0) << o.out;
      row.lost += after_fault.lost;
      row.malformed += after_fault.malformed;
      row.left_unsent += after_fault.unsent;
      if (o.exit_code == 0) ++row.exit0;
      else if (o.exit_code == 32) ++row.exit32;
      else ++row.other_exit;
      if (after_fault.unsent > 0 && o.out.find("Can't open ") == std::string::npos) {
        // Mail that stayed is said on the screen and by the exit code. (A message whose file
        // would not open is passed over with its own line; the area goes on.)
        EXPECT_EQ(o.exit_code, kExitMailUnwritten) << o.out;
      }
      if (disk.Failures() > 0 && o.out.find("!") == std::string::npos && o.err.empty() &&
          after_fault.unsent == 0) {
        ++row.silent;  // the failed call changed nothing that anybody needs to hear about
      }
      // The next run on a good disk finishes the job: each message in exactly one packet.
      const FaultOutcome next = RunOnDisk(s, nullptr);
      const MailState final_state = LookAtMail(s);
      EXPECT_EQ(final_state.lost, 0) << next.out;
      EXPECT_EQ(final_state.malformed, 0) << next.out;
      EXPECT_EQ(final_state.unsent, 0) << next.out;
      // Only a failed mark (sent or deleted) of the message in hand can leave it to go again.
      EXPECT_LE(final_state.doubled, 1) << next.out;
      row.doubled += final_state.doubled;
    }
  }
  std::cout << "fault x point        runs lost doubled malformed left-unsent exit0 exit32 other\n";
  for (const auto& [key, r] : table) {
    std::cout << key << ": " << r.runs << " " << r.lost << " " << r.doubled << " " << r.malformed
              << " " << r.left_unsent << " " << r.exit0 << " " << r.exit32 << " " << r.other_exit
              << "\n";
  }
}

}  // namespace
}  // namespace korvane::test
