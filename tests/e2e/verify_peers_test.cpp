// What a complete korvane run leaves in the outbound, handed to independent peers: crashmail
// tosses its packets into *.MSG netmail, binkd sends its node, point and zone files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/binkd_pair.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {
namespace {

ScanOutcome RunKorvane(const ScanSystem& s) {
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.home()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  RunResult r = RunProgram(KorvaneBin(), {}, options);
  return {r.exit_code, r.out};
}

// Both our scenario addresses and those read back from crashmail's files.
template <typename Address>
std::string Show(const Address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
         "." + std::to_string(a.point);
}

// A run over a FIDO and a JAM area: local mail, mail of our point to a point, another zone,
// transit mail with its own trace, JAM mail; all of it goes to the hub in one packet, which
// crashmail must toss without complaint, each message as we packed it.
TEST(VerifyPeers, CrashmailTossesWhatAFullRunPacked) {
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("crashmail").empty(),
                          "crashmail is not installed (Debian crashmail)");
  ScanSystem s;
  const std::string jam = s.dir.path() + "/jam/netmail";
  s.area_line = "NETMAIL = FIDO, " + s.netmail() + "\nNETMAIL = JAM, " + jam + "\n";
  s.route = "ROUTENORM 2:5020/1 2:* 3:*\n";
  MsgSpec local = LocalMsg(1);
  local.kludges = {"MSGID: 2:5020/100 0badc0de"};
  local.text = {"First line.", "", "Second paragraph after an empty line.", "--- test"};
  MsgSpec point = LocalMsg(2);
  point.orig = {2, 5020, 100, 1};
  point.dest = {2, 5020, 200, 5};
  point.from = "Point User";
  point.to = "Other Point";
  point.subject = "Point to point";
  point.kludges = {"MSGID: 2:5020/100.1 00000002"};
  MsgSpec zone3 = LocalMsg(3);
  zone3.dest = {3, 100, 2, 0};
  zone3.subject = "To another zone";
  MsgSpec transit = TransitMsg(4);
  transit.kludges = {"MSGID: 2:5020/200 00000004", "Via 2:5020/200 @20231114.200000"};
  transit.subject = "Passing through";
  s.messages = {local, point, zone3, transit};
  s.Write();
  WriteJamMessage(jam, {"Hello from a JAM base."});
  const ScanOutcome run = RunKorvane(s);
  ASSERT_EQ(run.exit_code, 0) << run.out << s.Log();

  ASSERT_EQ(FilesBelow(s.outbound()), std::vector<std::string>{kHubPacket}) << run.out;
  const DumpedPacket packed = s.Packet(kHubPacket);
  ASSERT_TRUE(packed.ends_in_mark);
  ASSERT_EQ(packed.messages.size(), 5u);

  // crashmail (NOROUTE: every netmail is imported) tosses into a fresh *.MSG directory.
  const CrashmailToss toss = TossWithCrashmail({s.dir / "work", "2:5020/1"}, "0000000a.pkt",
                                               ReadFile(s.outbound() + "/" + kHubPacket));
  const std::string log = toss.out + toss.log;
  ASSERT_EQ(toss.exit_code, 0) << log;
  EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  EXPECT_TRUE(ListDir(s.dir / "work/bad").empty()) << log;
  EXPECT_FALSE(Exists(s.dir / "work/in/0000000a.bad")) << log;

  struct Expected {
    std::string subject, from, to;
    Addr orig, dest;
    std::vector<std::string> parts;  // pieces of the text, in order
  } expected[] = {
      {"Hello", "John Smith", "Jane Roe", kUs, kFar,
       {"\x01MSGID: 2:5020/100 0badc0de\r", "First line.\r\rSecond paragraph after an empty "
        "line.\r--- test\r", "\x01Via Korvane/W32 0.50b 2:5020/100, "}},
      {"Point to point", "Point User", "Other Point", {2, 5020, 100, 1}, {2, 5020, 200, 5},
       {"\x01" "FMPT 1\r", "\x01TOPT 5\r", "\x01MSGID: 2:5020/100.1 00000002\r",
        "Hello, Jane.\r", "\x01Via Korvane/W32 0.50b 2:5020/100, "}},
      {"To another zone", "John Smith", "Jane Roe", kUs, {3, 100, 2, 0},
       {"\x01INTL 3:100/2 2:5020/100\r", "Hello, Jane.\r", "\x01Via Korvane/W32 0.50b "}},
      {"Passing through", "Jim Other", "Jane Roe", kOther, {2, 5030, 9, 0},
       {"\x01MSGID: 2:5020/200 00000004\r", "\x01Via 2:5020/200 @20231114.200000\r",
        "Hello, Jane.\r", "\x01Via Korvane/W32 0.50b 2:5020/100, "}},
      {"Hello from JAM", "John Smith", "Jane Roe", kUs, kFar,
       {"\x01INTL 2:5030/1 2:5020/100\r", "Hello from a JAM base.\r", "\x01Via Korvane/W32 "}},
  };
  std::vector<StoredMsg> tossed;
  for (uint32_t n = 2; n < 2 + std::size(expected); ++n) {
    tossed.push_back(ReadStoredMsg(s.dir / ("work/netmail/" + std::to_string(n) + ".msg")));
  }
  EXPECT_FALSE(Exists(s.dir / ("work/netmail/" + std::to_string(2 + std::size(expected)) + ".msg")));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.subject);
    auto it = std::find_if(tossed.begin(), tossed.end(),
                           [&](const StoredMsg& t) { return t.subject == e.subject; });
    ASSERT_NE(it, tossed.end()) << log;
    EXPECT_EQ(it->from, e.from);
    EXPECT_EQ(it->to, e.to);
    EXPECT_EQ(Show(it->orig), Show(e.orig));
    EXPECT_EQ(Show(it->dest), Show(e.dest));
    size_t at = 0;
    for (const std::string& part : e.parts) {
      const size_t found = it->text.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\nin "
                                          << it->text;
      if (found != std::string::npos) at = found + part.size();
    }
    // Our Via line is a whole line with the UTC time of the run.
    EXPECT_TRUE(Contains(it->text, ", 14 Nov 2023 22:13:20 UTC +0000\r")) << it->text;
  }
}

// Each packet type of a link, with its password and the point address it presents, is tossed by
// crashmail with the password checked; a wrong password is refused, so the check is real.
TEST(VerifyPeers, CrashmailChecksTheLinksTypeAndPassword) {
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("crashmail").empty(),
                          "crashmail is not installed (Debian crashmail)");
  struct Case {
    const char* type;
    const char* crashmail_password;
    bool tossed;
  } cases[] = {{"2.0", "Secret12", true}, {"2+", "Secret12", true}, {"2.2", "Secret12", true},
               {"2+", "Other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.crashmail_password);
    ScanSystem s;
    s.after_main = std::string("[LINK]\nNODE = 2:5020/1\nTYPE = ") + c.type +
                   "\nPASSWORD = Secret123\nPKTFROM = 2:5020/100.1\n";
    MsgSpec m = LocalMsg(1);
    m.orig = {2, 5020, 100, 1};
    m.kludges = {"MSGID: 2:5020/100.1 00000001"};
    s.messages = {m};
    s.Write();
    const ScanOutcome run = RunKorvane(s);
    ASSERT_EQ(run.exit_code, 0) << run.out << s.Log();
    const CrashmailToss toss = TossWithCrashmail(
        {s.dir / "work", "2:5020/1", "MSG", "",
         std::string("NODE 2:5020/100.1 \"\" \"") + c.crashmail_password + "\""},
        "0000000a.pkt", ReadFile(s.outbound() + "/" + kHubPacket));
    const std::string log = toss.out + toss.log;
    const StoredMsg t = ReadStoredMsg(s.dir / "work/netmail/2.msg");
    if (!c.tossed) {
      EXPECT_TRUE(Contains(log, "Wrong password")) << log;
      EXPECT_EQ(t.subject, "");
      continue;
    }
    ASSERT_EQ(toss.exit_code, 0) << log;
    EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
    EXPECT_EQ(t.subject, "Hello") << log;
    EXPECT_EQ(Show(t.orig), "2:5020/100.1");
    EXPECT_EQ(Show(t.dest), "2:5030/1.0");
    EXPECT_TRUE(Contains(t.text, "Hello, Jane.\r\r--- test\r\x01Via Korvane/W32 0.50b "
                                 "2:5020/100.1, 14 Nov 2023 22:13:20 UTC +0000\r"))
        << t.text;
  }
}

// A run routes crash mail to a point, normal mail into zone 10, a kill-file attach, and mail for
// a node binkd holds busy; one binkd session then carries all but the busy node's, which stays.
TEST(VerifyPeers, BinkdSendsTheOutboundOfAFullRun) {
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("binkd").empty(), "binkd is not installed (Debian binkd)");
  ScanSystem s;
  s.route = "SENDCRASH 2:5020/2.5\nROUTENORM 10:20/3 10:*\nROUTENORM 2:5020/9 2:5030/*\n"
            "ROUTENORM 2:5020/2 2:*\n";
  MsgSpec point = LocalMsg(1, kAttrCrash);
  point.dest = {2, 5020, 2, 5};
  point.subject = "For the point";
  MsgSpec zone10 = LocalMsg(2);
  zone10.dest = {10, 20, 4, 0};
  zone10.subject = "For zone ten";
  MsgSpec busy = LocalMsg(3);
  busy.subject = "For the busy node";
  WriteFile(s.dir / "files/attach.txt", "attached");
  MsgSpec attach = LocalMsg(4, kAttrFile);
  attach.dest = {2, 5020, 2, 0};
  attach.subject = s.dir.path() + "/files/attach.txt";
  attach.kludges = {"FLAGS KFS"};
  s.messages = {point, zone10, busy, attach};
  s.Write();
  WriteFile(s.outbound() + "/139c0009.bsy", "binkd 1\n");  // binkd's own lower-case flag
  const ScanOutcome run = RunKorvane(s);
  ASSERT_EQ(run.exit_code, 2) << run.out << s.Log();  // the busy node's mail waits
  EXPECT_EQ(FilesBelow(s.outbound()),
            (std::vector<std::string>{"139c0002.flo", "139c0002.pnt/00000005.cut",
                                      "139c0009.bsy"}))
      << run.out << s.Log();
  ASSERT_EQ(FilesBelow(s.dir / "out.00a"), std::vector<std::string>{"00140003.out"});
  EXPECT_EQ(StoredAttr(s.Msg(3)), kAttrLocal | kAttrPrivate);

  const RunResult r = RunBinkdPair(s.dir / "work", s.outbound(), "2:5020/100",
                                   "2:5020/2 2:5020/2.5 10:20/3 2:5020/9");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> subjects;
  bool attached = false;
  for (const std::string& name : ListDir(s.dir / "work/B/in")) {
    const std::string bytes = ReadFile(s.dir / ("work/B/in/" + name));
    if (bytes == "attached") {
      attached = true;
      continue;
    }
    const DumpedPacket p = DumpPacket(bytes);
    EXPECT_TRUE(p.ends_in_mark) << name;
    for (const DumpedMessage& m : p.messages) subjects.push_back(m.subject);
  }
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"For the point", "For zone ten"})) << r.out;
  EXPECT_TRUE(attached) << r.out;
  EXPECT_FALSE(Exists(s.dir / "files/attach.txt"));  // "^": erased after sending
  EXPECT_EQ(FilesBelow(s.outbound()), std::vector<std::string>{"139c0009.bsy"}) << r.out;
  EXPECT_TRUE(FilesBelow(s.dir / "out.00a").empty()) << r.out;
  EXPECT_EQ(ReadFile(s.outbound() + "/139c0009.bsy"), "binkd 1\n");
}

}  // namespace
}  // namespace korvane::test
