// The group commit of FLUSHPACKETS seen from outside, through the built korvane: a sync that
// fails makes no marks, the flags of the nodes written stay until the sync, and flow and request
// lines are written once whatever is killed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr int kMessages = 10;

// Local mail to two hops, alternating: the hub 2:5020/1 and, for 2:5040/1, 2:5020/2 (crash).
void MakeTwoHopSystem(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
  for (int n = 1; n <= kMessages; ++n) {
    MsgSpec m = LocalMsg(static_cast<uint32_t>(n));
    if (n % 2 == 0) m.dest = {2, 5040, 1, 0};
    m.subject = "msg-" + std::to_string(n);
    m.text = {"Text of " + m.subject + "."};
    s.messages.push_back(m);
  }
  s.Write();
}

// korvane run under strace with `inject` (empty: plain strace, no fault).
ScanOutcome RunUnderStrace(const ScanSystem& s, const std::string& inject) {
  const std::string strace = FindPeerProgram("strace");
  std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null"};
  if (!inject.empty()) args.insert(args.end(), {"-e", "trace=fsync,fdatasync,syncfs", "-e", inject});
  args.push_back(KorvaneBin());
  RunOptions options;
  options.cwd = s.dir.path();
  // A sanitized build's leak check cannot run under ptrace (it ends the run with exit 1).
  options.env = {{"KORVANE", s.dir.path()},
                 {"TZ", kScanTz},
                 {"KORVANE_NOW", kScanNowText},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
  const RunResult r = RunProgram(strace, args, options);
  return {r.exit_code, r.out};
}

int PackedTimes(const ScanSystem& s, const std::string& subject) {
  int times = 0;
  for (const std::string& name : FilesBelow(s.outbound())) {
    if (!name.ends_with(".out") && !name.ends_with(".cut")) continue;
    for (const DumpedMessage& m : s.Packet(name).messages) times += m.subject == subject;
  }
  return times;
}

class CommitFaults : public testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("strace").empty(), "strace is not installed");
  }
};

// The commit's sync fails (EIO): not one message is marked, the run says so and ends with 32,
// the journal stays; the next run finds every message in its packet and marks it, none twice.
TEST_F(CommitFaults, AFailedSyncMarksNothingAndTheNextRunFinishes) {
  ScanSystem s;
  MakeTwoHopSystem(s);
  const ScanOutcome failed = RunUnderStrace(s, "inject=fsync,fdatasync,syncfs:error=EIO");
  EXPECT_EQ(failed.exit_code, 32) << failed.out;
  EXPECT_TRUE(Contains(failed.out, "Can't flush packets to disk (I/O error: " + s.outbound() +
                                       "/139c0001.out): 10 packed messages left unmarked for the "
                                       "next run\n"))
      << failed.out;
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_FALSE(StoredAttr(s.Msg(static_cast<uint32_t>(n))) & kAttrSent) << n;
  }
  EXPECT_FALSE(ReadFile(s.dir / "KORJRNL.001").empty());

  const ScanOutcome next = RunUnderStrace(s, "");
  EXPECT_EQ(next.exit_code, 0) << next.out;
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_TRUE(StoredAttr(s.Msg(static_cast<uint32_t>(n))) & kAttrSent) << n;
    EXPECT_EQ(PackedTimes(s, "msg-" + std::to_string(n)), 1) << n;
  }
}

// Killed at the commit's sync: the flags of both nodes written since the last commit are still
// in the outbound (a mailer keeps off packets whose marks are not made), and are ours to remove.
TEST_F(CommitFaults, TheFlagsOfEveryNodeWrittenStayUntilTheCommit) {
  ScanSystem s;
  MakeTwoHopSystem(s);
  const ScanOutcome killed = RunUnderStrace(s, "inject=fsync,fdatasync,syncfs:signal=KILL:when=1");
  EXPECT_NE(killed.exit_code, 0) << killed.out;
  EXPECT_TRUE(Exists(s.outbound() + "/139c0001.bsy"));
  EXPECT_TRUE(Exists(s.outbound() + "/139c0002.bsy"))
      << "the other node's flag went before its marks";
  const ScanOutcome next = RunUnderStrace(s, "");
  EXPECT_EQ(next.exit_code, 0) << next.out;
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(PackedTimes(s, "msg-" + std::to_string(n)), 1) << n;
  }
  for (const std::string& name : FilesBelow(s.outbound())) {
    EXPECT_FALSE(name.ends_with(".bsy")) << name;
  }
}

// The marks reach the disk before the journal that covers them goes: in the run's system calls
// (strace -y names each descriptor's file), every write of a message file (a Sent mark) is
// followed by a sync before the journal is next emptied or removed.
TEST_F(CommitFaults, TheMarksAreSyncedBeforeTheirJournalGoes) {
  ScanSystem s;
  MakeTwoHopSystem(s);
  const std::string trace = s.dir.path() + "/trace";
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
  const RunResult r = RunProgram(FindPeerProgram("strace"),
                                 {"-f", "-y", "-qq", "-o", trace, "-e",
                                  "trace=write,pwrite64,fsync,fdatasync,syncfs,ftruncate,unlink,"
                                  "unlinkat",
                                  KorvaneBin()},
                                 options);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  bool mark_unsynced = false;
  int marks = 0, journal_goes = 0;
  const std::string text = ReadFile(trace);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const bool syscall_ok = !Contains(line, "= -1");
    if ((Contains(line, "write(") || Contains(line, "pwrite64(")) && Contains(line, ".msg>") &&
        syscall_ok) {
      mark_unsynced = true;
      ++marks;
    } else if ((Contains(line, "fsync(") || Contains(line, "fdatasync(") ||
                Contains(line, "syncfs(")) && syscall_ok) {
      mark_unsynced = false;
    } else if (Contains(line, "KORJRNL.001") &&
               (Contains(line, "ftruncate(") || Contains(line, "unlink"))) {
      ++journal_goes;
      EXPECT_FALSE(mark_unsynced) << "the journal went before the marks were synced: " << line;
    }
  }
  EXPECT_GE(marks, kMessages);
  EXPECT_GE(journal_goes, 1);
}

// Local attaches to 2:5030/1 (its flow file 13a60001.flo), three files each, and a request.
void MakeAttachSystem(ScanSystem& s) {
  s.extra_config = "INBOUND = " + s.dir.path() + "/in\n";
  for (int n = 1; n <= 3; ++n) {
    MsgSpec m = LocalMsg(static_cast<uint32_t>(n), kAttrFile);
    m.subject.clear();
    for (int f = 0; f < 3; ++f) {
      const std::string name = "f" + std::to_string(n * 10 + f) + ".zip";
      WriteFile(s.dir.path() + "/in/" + name, "zip");
      m.subject += (m.subject.empty() ? "" : " ") + name;
    }
    s.messages.push_back(m);
  }
  MsgSpec r = LocalMsg(4, kAttrFileRequest);
  r.subject = "wanted.zip";
  s.messages.push_back(r);
  s.Write();
}

ScanOutcome RunKilledAt(const ScanSystem& s, long n) {
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  if (n > 0) options.env["KORVANE_TEST_KILL_AT"] = std::to_string(n);
  const RunResult r = RunProgram(KorvaneBin(), {}, options);
  return {r.exit_code, r.out};
}

// Killed before every file change of a run of attaches and a request, then run to its end:
// every flow line and request line stands once, every message is marked.
TEST(NodeLines, AttachesAndRequestsKilledAnywhereAreWrittenOnce) {
  const auto expected_flow = [](const ScanSystem& s) {
    std::string lines;
    for (int n = 1; n <= 3; ++n) {
      for (int f = 0; f < 3; ++f) {
        lines += s.dir.path() + "/in/f" + std::to_string(n * 10 + f) + ".zip\r\n";
      }
    }
    return lines;
  };
  {
    ScanSystem s;
    MakeAttachSystem(s);
    ASSERT_EQ(RunKilledAt(s, 0).exit_code, 0);
    ASSERT_EQ(ReadFile(s.outbound() + "/13a60001.flo"), expected_flow(s));
  }
  int killed = 0;
  for (long n = 1; n < 400; ++n) {
    ScanSystem s;
    MakeAttachSystem(s);
    const ScanOutcome cut = RunKilledAt(s, n);
    if (cut.exit_code == 0) break;  // no change left to kill at
    ++killed;
    SCOPED_TRACE("killed at change " + std::to_string(n));
    const std::string journal = Exists(s.dir.path() + "/KORJRNL.001") ? ReadFile(s.dir.path() + "/KORJRNL.001") : "";
    const std::string flow_then = Exists(s.outbound() + "/13a60001.flo") ? ReadFile(s.outbound() + "/13a60001.flo") : "";
    SCOPED_TRACE("journal:\n" + journal + "flow:\n" + flow_then);
    const ScanOutcome next = RunKilledAt(s, 0);
    SCOPED_TRACE(s.Log());
    ASSERT_EQ(next.exit_code, 0) << next.out;
    EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.flo"), expected_flow(s));
    EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.req"), "wanted.zip\r\n");
    for (uint32_t m = 1; m <= 4; ++m) EXPECT_TRUE(StoredAttr(s.Msg(m)) & kAttrSent) << m;
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(killed, 10);
}

}  // namespace
}  // namespace korvane::test
