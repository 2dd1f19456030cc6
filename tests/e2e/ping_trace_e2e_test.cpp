// PING and TRACE through the built korvane: a PING to us answered with its Via lines and marked
// received (or deleted), a PING in transit forwarded with a notice to its sender, no answer to
// robots or to ourselves, never twice, and at most a bounded number of answers per run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {
namespace {

// Bits of the FTS-0001 attribute word. The tests OR them into MsgSpec::attr to build input and
// compare them with StoredAttr to see what a run left in the message file.
constexpr uint16_t kAttrReceived = 0x0004;
// This bit marks a message that is itself a receipt; asking for a receipt is a different bit.
constexpr uint16_t kAttrReturnReceipt = 0x2000;

// Time and zone are pinned because the tests compare the date inside the answers, 14 Nov 2023
// 22:13:20 UTC. Nothing is cleaned up between calls, so a second call on the same system sees the
// messages and packets the first one left.
ScanOutcome RunKorvane(const ScanSystem& s) {
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  RunResult r = RunProgram(KorvaneBin(), {}, options);
  return {r.exit_code, r.out};
}

// A PING from 2:5030/1 that came to us through 2:5030/0, with its MSGID and Via line.
MsgSpec PingToUs(uint32_t n) {
  // Only the number depends on n. PINGs made for different n share sender and MSGID, and the test
  // with 52 of them still expects 50 replies, so equal MSGIDs must not be taken for one PING.
  MsgSpec m;
  m.number = n;
  m.orig = kFar;
  m.dest = kUs;
  m.from = "John Smith";
  // Mixed case on purpose to the matching: this name must be answered just as the upper-case PING
  // of the transit test is noticed.
  m.to = "Ping";
  m.subject = "Are you there?";
  m.attr = kAttrPrivate;
  m.kludges = {"MSGID: 2:5030/1 1234abcd",
               "Via 2:5030/0 @20231114.210000.UTC Someone 1.0"};
  m.text = {"Hello", "", "--- test"};
  return m;
}

// The messages of the hub's packet whose subject begins with `subject`.
std::vector<DumpedMessage> HubMessages(const ScanSystem& s, const std::string& subject) {
  std::vector<DumpedMessage> found;
  for (const DumpedMessage& m : s.Packet(kHubPacket).messages) {
    // rfind with position 0 can match at the very start only, so this is a prefix test: "PING
    // reply" also finds "PING reply from 2:5020/100".
    if (m.subject.rfind(subject, 0) == 0) found.push_back(m);
  }
  return found;
}

// The system with its configuration lines, messages and compiled nodelist, ready to run.
void Prepare(ScanSystem& s, const std::string& config, const std::vector<MsgSpec>& messages) {
  s.extra_config = config;
  s.messages = messages;
  WriteScanNodelist(s);
  s.Write();
  // The compile comes last, once the nodelist and the system's files are on disk. ASSERT_TRUE
  // needs a function returning void, and its failure leaves this helper, not the test that called
  // it.
  ASSERT_TRUE(CompileScanNodelist(s));
}

TEST(PingTrace, APingToUsIsAnsweredOnceWithItsViaLinesAndMarkedReceived) {
  ScanSystem s;
  Prepare(s, "PING = yes\n", {PingToUs(1)});
  ScanOutcome o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // The whole attribute word is compared: Received is added, Private is kept, and no other bit may
  // appear.
  EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrPrivate | kAttrReceived);
  std::vector<DumpedMessage> replies = HubMessages(s, "PING reply from 2:5020/100");
  ASSERT_EQ(replies.size(), 1u) << o.out;
  const DumpedMessage& reply = replies[0];
  EXPECT_EQ(reply.to, "John Smith");
  EXPECT_EQ(reply.from, "Korvane");
  // The reply lies in the hub's packet but is addressed to the PING's sender, 2:5030/1: the hub is
  // the next hop, not the destination.
  EXPECT_EQ(reply.dest_net, 5030);
  EXPECT_EQ(reply.dest_node, 1);
  // Kludges quoted from the PING appear in the body with a visible @ in front, while the reply's
  // own REPLY kludge starts with the real 0x01 byte and repeats the PING's MSGID. The escape \x01
  // ends before the R because R is no hex digit.
  for (const char* want : {"Your PING reached 2:5020/100 on 14 Nov 2023 22:13:20 UTC.",
                           "From : John Smith, 2:5030/1", "To   : Ping, 2:5020/100",
                           "Subj : Are you there?", "@MSGID: 2:5030/1 1234abcd",
                           "@Via 2:5030/0 @20231114.210000.UTC Someone 1.0",
                           "\x01REPLY: 2:5030/1 1234abcd"}) {
    EXPECT_NE(reply.text.find(want), std::string::npos) << want << "\n" << reply.text;
  }
  EXPECT_NE(s.Log().find("PING for 2:5020/100 from 2:5030/1"), std::string::npos) << s.Log();

  // Run again: the PING was answered, it is not answered twice.
  o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // The packet of the first run is still in the outbound, so this counts the replies of both runs
  // together; a second answer would make it 2.
  EXPECT_EQ(HubMessages(s, "PING reply").size(), 1u);
}

TEST(PingTrace, KillPingDeletesTheAnsweredPing) {
  ScanSystem s;
  Prepare(s, "PING = yes\nKILLPING = yes\n", {PingToUs(1)});
  ScanOutcome o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // The file itself goes instead of being marked Received, and that alone keeps a later run from
  // answering it.
  EXPECT_FALSE(Exists(s.Msg(1)));
  EXPECT_EQ(HubMessages(s, "PING reply").size(), 1u);
}

// Each case starts from the PING that the first test shows to be answered and changes one thing,
// so the missing answer can be put down to that change.
TEST(PingTrace, NoAnswerWhenOffOrToARobotOrToOurselves) {
  struct Case {
    const char* name;
    std::string config;
    std::function<void(MsgSpec&)> change;
  };
  // The last case shows that the whole name has to match: "Pingu" begins with "Ping" and is still
  // ordinary mail. The case from our own address uses point 1 of 2:5020/100.
  const Case cases[] = {
      {"PING off by default", "", [](MsgSpec&) {}},
      {"from PING", "PING = yes\n", [](MsgSpec& m) { m.from = "PING"; }},
      {"from our robot", "PING = yes\n", [](MsgSpec& m) { m.from = "Korvane"; }},
      {"a receipt", "PING = yes\n", [](MsgSpec& m) { m.attr |= kAttrReturnReceipt; }},
      {"from one of our addresses", "PING = yes\n", [](MsgSpec& m) { m.orig = {2, 5020, 100, 1}; }},
      {"already received", "PING = yes\n", [](MsgSpec& m) { m.attr |= kAttrReceived; }},
      {"to another name", "PING = yes\n", [](MsgSpec& m) { m.to = "Pingu"; }},
  };
  for (const Case& c : cases) {
    ScanSystem s;
    // TRACE is on in each case, so the check for no packet also shows that a PING addressed to us
    // never draws a transit notice, even with PING off.
    s.extra_config = c.config + "TRACE = yes\n";
    MsgSpec m = PingToUs(1);
    c.change(m);
    s.messages = {m};
    WriteScanNodelist(s);
    s.Write();
    ASSERT_TRUE(CompileScanNodelist(s));
    // Read after Write and before the run. Comparing the bytes afterwards catches a changed
    // attribute as well as any other rewrite of the message.
    const std::string before = ReadFile(s.Msg(1));
    ScanOutcome o = RunKorvane(s);
    EXPECT_EQ(o.exit_code, 0) << c.name << "\n" << o.out;
    EXPECT_EQ(ReadFile(s.Msg(1)), before) << c.name;
    // The message is the system's only one and replies travel through the hub, so an answer would
    // show as this packet.
    EXPECT_FALSE(Exists(s.outbound() + "/" + kHubPacket)) << c.name;
  }
}

TEST(PingTrace, APingInTransitGoesOnUnalteredWithANoticeToItsSender) {
  ScanSystem s;
  s.extra_config = "TRACE = yes\n";
  MsgSpec m = TransitMsg(1);
  m.to = "PING";
  // Replaces the kludges of the transit message, leaving one known MSGID and no Via line.
  m.kludges = {"MSGID: 2:5020/200 5678"};
  s.messages = {m};
  WriteScanNodelist(s);
  s.Write();
  ASSERT_TRUE(CompileScanNodelist(s));
  ScanOutcome o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // Original and notice both go through the hub and land in one packet, so the subject is what
  // tells them apart.
  const std::vector<DumpedMessage> originals = HubMessages(s, "Hello");
  ASSERT_EQ(originals.size(), 1u) << o.out;
  EXPECT_EQ(originals[0].to, "PING");
  EXPECT_NE(originals[0].text.find("Hello, Jane."), std::string::npos);
  const std::vector<DumpedMessage> notices = HubMessages(s, "PING passed 2:5020/100");
  ASSERT_EQ(notices.size(), 1u) << o.out;
  EXPECT_EQ(notices[0].to, "Jim Other");
  EXPECT_EQ(notices[0].dest_node, 200);
  for (const char* want : {"Your PING to 2:5030/9 passed 2:5020/100 on 14 Nov 2023 22:13:20 UTC.",
                           "It goes on to 2:5020/1 (Normal)."}) {
    EXPECT_NE(notices[0].text.find(want), std::string::npos) << want << "\n" << notices[0].text;
  }
  // Off, the same PING goes on alone.
  ScanSystem off;
  // The same message under a configuration without TRACE: the notice must vanish while the
  // original still goes out, which also shows that TRACE is off by default.
  off.messages = {m};
  WriteScanNodelist(off);
  off.Write();
  ASSERT_TRUE(CompileScanNodelist(off));
  o = RunKorvane(off);
  EXPECT_EQ(HubMessages(off, "PING passed").size(), 0u) << o.out;
  EXPECT_EQ(HubMessages(off, "Hello").size(), 1u) << o.out;
}

// Answers of a subject in every packet of the outbound.
size_t AnswersInOutbound(const ScanSystem& s, const std::string& subject) {
  size_t count = 0;
  for (const std::string& rel : FilesBelow(s.outbound())) {
    // The length test has to come first: for a name shorter than 4 characters size() - 4 would
    // wrap around and substr would throw.
    if (rel.size() < 4 || rel.substr(rel.size() - 4) != ".out") continue;
    for (const DumpedMessage& m : s.Packet(rel).messages) {
      if (m.subject.rfind(subject, 0) == 0) count++;
    }
  }
  return count;
}

// Killed at every file change in turn, then run again to its end: one PING gets at most one
// reply, and one passing PING at most one notice, whatever the kill.
TEST(PingTrace, AKilledRunNeverAnswersTwice) {
  for (int kind = 0; kind < 2; kind++) {
    bool completed = false;
    for (int n = 1; n < 400 && !completed; n++) {
      ScanSystem s;
      s.extra_config = "PING = yes\nTRACE = yes\n";
      MsgSpec transit = TransitMsg(1);
      transit.to = "PING";
      s.messages = {kind == 0 ? PingToUs(1) : transit};
      WriteScanNodelist(s);
      s.Write();
      ASSERT_TRUE(CompileScanNodelist(s));
      RunOptions options;
      options.cwd = s.dir.path();
      options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText},
                     {"KORVANE_TEST_KILL_AT", std::to_string(n)}};
      RunResult killed = RunProgram(KorvaneBin(), {}, options);
      // 128 + 9 is the exit status for a process ended by SIGKILL; any other code means the kill
      // point was not reached.
      completed = killed.exit_code != 128 + 9;
      ScanOutcome o = RunKorvane(s);
      EXPECT_NE(o.exit_code, 128 + 9) << n;
      const size_t answers =
          AnswersInOutbound(s, kind == 0 ? "PING reply" : "PING passed");
      // Zero is accepted here: a kill may cost an answer, but it must not lead to two.
      EXPECT_LE(answers, 1u) << (kind == 0 ? "PING" : "TRACE") << ", killed at change " << n;
      if (completed) {
        // Without this check a program that never answers would pass the limit above for each n.
        EXPECT_EQ(answers, 1u) << "a run that was not killed answers";
      }
    }
    // Fails if the run was still being killed at n = 399, since then not all of its file changes
    // were tried.
    EXPECT_TRUE(completed);
  }
}

TEST(PingTrace, AnswersPerRunAreBoundedAndTheRestWaitsForTheNextRun) {
  ScanSystem s;
  s.extra_config = "PING = yes\n";
  // Two more than the 50 answers a run may give, so numbers 51 and 52 are left over for the second
  // run.
  for (uint32_t n = 1; n <= 52; n++) s.messages.push_back(PingToUs(n));
  WriteScanNodelist(s);
  s.Write();
  ASSERT_TRUE(CompileScanNodelist(s));
  ScanOutcome o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_EQ(HubMessages(s, "PING reply").size(), 50u);
  EXPECT_NE(s.Log().find("PING reply for msg 2:5030/1 --> 2:5020/100 not written: 50 PING "
                         "answers this run already"),
            std::string::npos);
  // The refused PING is not marked Received. That is what lets the next run, with a new count,
  // pick it up and answer it.
  EXPECT_EQ(StoredAttr(s.Msg(52)), kAttrPrivate);
  o = RunKorvane(s);
  EXPECT_EQ(StoredAttr(s.Msg(52)), kAttrPrivate | kAttrReceived);
}

}  // namespace
}  // namespace korvane::test
