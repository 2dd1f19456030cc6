// Runs of the built korvane at a fixed clock and zone: the current event and its file, repacking
// after changes of the route file, the index, the slot or the options, unpacking, polls, cleanup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {
namespace {

// Tuesday 2023-11-14 00:00 UTC; the runs use TZ=UTC0.
constexpr int64_t kDay = 1699920000;
int64_t At(int h, int m, int day = 0) { return kDay + day * 86400 + h * 3600 + m * 60; }

RunResult Korvane(const ScanSystem& s, int64_t now, const std::vector<std::string>& args = {}) {
  RunOptions o;
  o.cwd = s.dir.path();
  o.env = {{"KORVANE", s.home()}, {"TZ", "UTC0"}, {"KORVANE_NOW", std::to_string(now)}};
  return RunProgram(KorvaneBin(), args, o);
}

std::vector<std::string> MessageFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : ListDir(dir)) {
    if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") out.push_back(n);
  }
  return out;
}

// A packet of ours: header, messages with the given texts, and the end mark when asked for.
std::string PacketBytes(const std::vector<std::string>& texts, bool end_mark = true) {
  std::string p(58, '\0');
  p[18] = 2;
  for (const std::string& t : texts) {
    std::string m(14, '\0');
    m[0] = 2;
    PutWord(m, 2, 100);   // from 2:5020/100
    PutWord(m, 4, 1);     // to 2:5030/1
    PutWord(m, 6, 5020);
    PutWord(m, 8, 5030);
    p += m + std::string("14 Nov 23  21:00:00") + '\0' + "Jane" + '\0' + "John" + '\0' + "Subj" +
         '\0' + t + '\0';
  }
  if (end_mark) p += std::string(2, '\0');
  return p;
}

MsgSpec Message(uint32_t number, uint16_t net, uint16_t node, uint16_t zone = 2) {
  MsgSpec m;
  m.number = number;
  m.dest = Addr{zone, net, node, 0};
  m.kludges = {"MSGID: 2:5020/100 " + std::to_string(1000 + number)};
  return m;
}

// Every MSGID found in the packets below the outbound, one entry per packed message.
std::multiset<std::string> PackedMsgids(const ScanSystem& s, int* packets) {
  std::multiset<std::string> ids;
  *packets = 0;
  for (const std::string& rel : FilesBelow(s.outbound())) {
    if (rel.size() < 4 || rel.substr(rel.size() - 2) != "ut") continue;
    ++*packets;
    for (const DumpedMessage& m : s.Packet(rel).messages) {
      const size_t at = m.text.find("\x01MSGID: ");
      ids.insert(at == std::string::npos ? "?" : m.text.substr(at + 8, m.text.find('\r', at) - at - 8));
    }
  }
  return ids;
}

// ---- The current event ----

struct EventCase {
  const char* name;
  std::string route;
  int64_t now;
  std::vector<std::string> args;
  std::string previous;  // bytes of KOREVENT.001 before the run ("" none)
  std::string shown;     // "Current event is ..." line
  std::vector<std::string> out_lines;
  std::vector<std::string> log_lines;
};

TEST(EventsE2e, CurrentEventTable) {
  const std::string night = "SCHED NIGHT 22:00 6:00 ALL\n";
  std::string v2(58, '\0');
  v2[0] = 2;
  v2.replace(1, 3, "W32");
  const EventCase cases[] = {
      {"FirstRun", "", At(12, 0), {}, "", "(none)", {}, {"Event file not found"}},
      {"NightAt2330", night, At(23, 30), {}, "", "NIGHT", {}, {}},
      {"NightAt0559", night, At(5, 59), {}, "", "NIGHT", {}, {}},
      {"NightEndsAt0600", night, At(6, 0), {}, "", "(none)", {}, {}},
      {"NameOnlyNeverByTime", "SCHED FREE\n", At(12, 0), {}, "", "(none)", {}, {}},
      {"NameOnlyByE", "SCHED FREE\n", At(12, 0), {"/Efree"}, "", "FREE", {}, {}},
      {"EFooThenTheClock", night, At(23, 30), {"/Efoo"}, "", "NIGHT", {"Event FOO not found"},
       {"! ", "Event FOO not found"}},
      {"OverlapFirstWins", "SCHED A 8:00 20:00 ALL\nSCHED B 9:00 17:00 ALL\n", At(12, 0), {}, "",
       "A", {}, {}},
      {"Version2Record", "", At(12, 0), {}, v2, "(none)", {}, {"Event file version mismatch"}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    s.route = c.route;
    s.Write();
    if (!c.previous.empty()) WriteFile(s.dir / "KOREVENT.001", c.previous);
    const RunResult r = Korvane(s, c.now, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "Current event is " + c.shown + "\n")) << r.out;
    for (const std::string& line : c.out_lines) EXPECT_TRUE(Contains(r.out, line)) << line;
    for (const std::string& line : c.log_lines) EXPECT_TRUE(Contains(s.Log(), line)) << line;
    EXPECT_TRUE(Contains(s.Log(), "Current event is " + c.shown));
    const std::string record = ReadFile(s.dir / "KOREVENT.001");
    ASSERT_EQ(record.size(), 58u);
    EXPECT_EQ(record[0], 1);
    const std::string name = c.shown == "(none)" ? "" : c.shown;
    EXPECT_EQ(record.substr(4, 1 + name.size()), std::string(1, static_cast<char>(name.size())) + name);
  }
}

TEST(EventsE2e, CommonSchedulingSharesOneFile) {
  ScanSystem s;
  s.extra_config = "COMMONSCHEDULING = yes\n";
  s.Write();
  EXPECT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  EXPECT_TRUE(Contains(s.Log(), "Event file not found"));
  WriteFile(s.dir / "korvane.log", "");
  EXPECT_EQ(Korvane(s, At(12, 5), {"/T2"}).exit_code, 0);
  EXPECT_FALSE(Contains(s.Log(), "Event file not found"));  // task 2 read what task 1 wrote
  EXPECT_EQ(ReadFile(s.dir / "KOREVENT.000").size(), 58u);
  EXPECT_FALSE(Exists(s.dir / "KOREVENT.001"));
  EXPECT_FALSE(Exists(s.dir / "KOREVENT.002"));
}

// With the fast rescan a run lists only messages written since the previous run of the same day;
// after midnight it looks at all of them again.
TEST(EventsE2e, FastRescanEndsAtMidnight) {
  struct Case {
    int64_t second_run;
    bool packed;
  } cases[] = {{At(0, 10, 1), true}, {At(23, 55), false}};
  for (const Case& c : cases) {
    ScanSystem s;
    s.extra_config = "FIDOFASTRESCAN = yes\n";
    s.Write();
    ASSERT_EQ(Korvane(s, At(23, 50)).exit_code, 0);
    WriteFile(s.Msg(1), FidoMessageBytes(Message(1, 5030, 1)));
    EXPECT_TRUE(PlatformSetFileTimeByName(s.Msg(1), At(23, 0)).ok());  // older than the first run
    ASSERT_EQ(Korvane(s, c.second_run).exit_code, 0);
    EXPECT_EQ(Exists(s.outbound() + "/139c0001.out"), c.packed) << c.second_run;
  }
}

TEST(EventsE2e, LastDayOfTheYearKeepsNextYearsDates) {
  struct Case {
    int64_t now;
    std::string date;
  } cases[] = {{1704024000, "01 Jan 24  10:00:00"}, {1703937600, "01 Jan 23  10:00:00"}};
  for (const Case& c : cases) {
    ScanSystem s;
    MsgSpec m = Message(1, 5030, 1);
    m.date = "01 Jan 24  10:00:00";
    s.messages = {m};
    s.Write();
    ASSERT_EQ(Korvane(s, c.now).exit_code, 0);
    const DumpedPacket p = s.Packet("139c0001.out");
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].date, c.date);
  }
}

TEST(EventsE2e, RunEndingEarlyKeepsThePreviousRecord) {
  ScanSystem s;
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  const std::string record = ReadFile(s.dir / "KOREVENT.001");
  // The dynamic base cannot be opened: the repack ends the run with 16.
  WriteFile(s.dir / "dynblock", "a file, not a directory");
  s.extra_config = "DYNAMICPATH = " + s.dir.path() + "/dynblock\n";
  WriteFile(s.dir / "KORVANE.CFG", s.Config());
  const RunResult r = Korvane(s, At(13, 0), {"/R"});
  EXPECT_EQ(r.exit_code, 16) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error opening dynamic message base!"));
  EXPECT_EQ(ReadFile(s.dir / "KOREVENT.001"), record);
  EXPECT_TRUE(Exists(s.outbound() + "/139c0001.out"));
}

// A FIFO planted as the current-event file: the run neither waits in its open nor writes into
// it; it says why the record could not be written and ends with 32.
TEST(EventsE2e, CurrentEventFileThatIsAFifoDoesNotHoldTheRun) {
  ScanSystem s;
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  const std::string fifo = s.dir / "KOREVENT.001";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.cwd = s.dir.path();
  o.env = {{"KORVANE", s.home()}, {"TZ", "UTC0"}, {"KORVANE_NOW", std::to_string(At(12, 0))}};
  o.timeout_seconds = 20;
  const RunResult r = RunProgram(KorvaneBin(), {}, o);
  EXPECT_EQ(r.exit_code, 32) << r.out;
  EXPECT_TRUE(Contains(r.out, "Can't write current event (access denied: " + fifo + ")")) << r.out;
  EXPECT_EQ(s.Packet("139c0001.out").messages.size(), 1u) << r.out;
}

// ---- Repacking ----

// Three messages packed for their own nodes, then the route file sends all via the hub: after
// the repack every message is in exactly one packet, for the hub, and none is lost.
TEST(RepackE2e, RouteChangeRepacksEveryMessageOnce) {
  ScanSystem s;
  s.route = "SENDCRASH 2:5030/*\n";
  s.messages = {Message(1, 5030, 1), Message(2, 5030, 2), Message(3, 5030, 3)};
  s.Write();
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600000000).ok());
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  int packets = 0;
  const std::multiset<std::string> before = PackedMsgids(s, &packets);
  ASSERT_EQ(packets, 3);
  ASSERT_EQ(before.size(), 3u);

  WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/1 2:*\n");
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
  const RunResult r = Korvane(s, At(12, 10));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Route file was changed"));
  EXPECT_TRUE(Contains(s.Log(), "Route file (" + s.dir.path() + "/route.rte) was changed"));
  EXPECT_TRUE(Contains(r.out, "Repacking messages..."));
  EXPECT_EQ(PackedMsgids(s, &packets), before);
  EXPECT_EQ(packets, 1);
  const DumpedPacket hub = s.Packet("139c0001.hut");
  ASSERT_EQ(hub.messages.size(), 3u);
  for (const DumpedMessage& m : hub.messages) EXPECT_FALSE(Contains(m.text, "Unpacked from"));
  EXPECT_TRUE(MessageFiles(s.dir / "dynamic").empty());

  // Touched with the same time and size: no change, no repack.
  WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/1 2:*\n");
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
  const RunResult same = Korvane(s, At(12, 20));
  EXPECT_FALSE(Contains(same.out, "Repacking messages...")) << same.out;
  EXPECT_FALSE(Contains(same.out, "Route file was changed"));
  // Same size, new time: changed, repacked again into the same one packet.
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600007200).ok());
  const RunResult touched = Korvane(s, At(12, 25));
  EXPECT_TRUE(Contains(touched.out, "Route file was changed"));
  EXPECT_TRUE(Contains(touched.out, "Repacking messages..."));
  EXPECT_EQ(PackedMsgids(s, &packets), before);
  EXPECT_EQ(packets, 1);
}

// Without events a route change only repacks when REPACKONROUTECHANGE says so, also after a
// first run (whose unknown previous record must not make later runs repack for ever).
TEST(RepackE2e, RouteChangeWithRepackingOff) {
  ScanSystem s;
  s.extra_config = "REPACKONROUTECHANGE = no\n";
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  ASSERT_TRUE(Exists(s.outbound() + "/139c0001.out"));
  WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/2 2:*\n");
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
  const RunResult r = Korvane(s, At(12, 10));
  EXPECT_TRUE(Contains(r.out, "Route file was changed"));
  EXPECT_TRUE(Contains(s.Log(), ") was changed"));
  EXPECT_FALSE(Contains(r.out, "Repacking messages..."));
  EXPECT_TRUE(Exists(s.outbound() + "/139c0001.out"));
}

// Mail routed by a rule of the night event is repacked when the night ends; the next run, with
// no event rule used, repacks nothing.
TEST(RepackE2e, EndOfAnEventWhoseRuleWasUsed) {
  ScanSystem s;
  s.route = "ROUTEHOLD 2:5020/1 2:*\nSCHED NIGHT 22:00 6:00 ALL\nROUTECRASH 2:5020/2 2:*\n";
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(23, 0)).exit_code, 0);
  ASSERT_TRUE(Exists(s.outbound() + "/139c0002.cut"));
  EXPECT_EQ(ReadFile(s.dir / "KOREVENT.001")[36], 1);  // a rule of NIGHT decided a route
  const RunResult day = Korvane(s, At(12, 0, 1));
  EXPECT_TRUE(Contains(day.out, "Current event is (none)"));
  EXPECT_TRUE(Contains(day.out, "Repacking messages...")) << day.out;
  EXPECT_FALSE(Exists(s.outbound() + "/139c0002.cut"));
  EXPECT_EQ(s.Packet("139c0001.hut").messages.size(), 1u);
  EXPECT_EQ(ReadFile(s.dir / "KOREVENT.001")[36], 0);
  EXPECT_FALSE(Contains(Korvane(s, At(12, 10, 1)).out, "Repacking"));
}

TEST(RepackE2e, DisabledImplicitRepackWithAMask) {
  ScanSystem s;
  s.route = "SENDCRASH 2:* 3:*\n";
  s.messages = {Message(1, 5030, 1), Message(2, 100, 1, 3)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  ASSERT_TRUE(Exists(s.outbound() + "/13a60001.cut"));
  ASSERT_TRUE(Exists(s.outbound() + ".003/00640001.cut"));
  s.extra_config = "DISABLEIMPLICITREPACK = yes\n";
  WriteFile(s.dir / "KORVANE.CFG", s.Config());

  // A changed route file alone repacks nothing now.
  WriteFile(s.dir / "route.rte", "SENDCRASH 2:* 3:* \n");
  const RunResult quiet = Korvane(s, At(12, 5));
  EXPECT_TRUE(Contains(quiet.out, "Route file was changed"));
  EXPECT_FALSE(Contains(quiet.out, "Repacking"));

  const RunResult r = Korvane(s, At(12, 10), {"/R2:*"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Unpacking " + s.outbound() + "/13a60001.cut"));
  EXPECT_FALSE(Contains(r.out, "00640001.cut"));
  EXPECT_TRUE(Exists(s.outbound() + "/13a60001.cut"));  // packed again in the same run
  EXPECT_TRUE(Exists(s.outbound() + ".003/00640001.cut"));
  EXPECT_TRUE(MessageFiles(s.dir / "dynamic").empty());
}

TEST(RepackE2e, IndexOfSizeZeroIsNoChange) {
  ScanSystem s;
  s.extra_config = "OLDINDEX = yes\n";
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  WriteFile(s.dir / "nodelist/NODEF.KVR", "");
  const RunResult r = Korvane(s, At(12, 10));
  EXPECT_FALSE(Contains(r.out, "Nodelist index was changed")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Repacking"));
}

TEST(RepackE2e, ConditionalRepackOnAHalfHourBoundary) {
  ScanSystem s;
  s.route = "ROUTEHOLD ?A 2:5020/1 2:*\n";
  s.Write();
  ASSERT_EQ(Korvane(s, At(10, 10)).exit_code, 0);
  EXPECT_FALSE(Contains(Korvane(s, At(10, 20)).out, "Repacking"));
  EXPECT_TRUE(Contains(Korvane(s, At(10, 35)).out, "Repacking messages..."));
  s.extra_config = "CONDITIONALREPACK = no\n";
  WriteFile(s.dir / "KORVANE.CFG", s.Config());
  EXPECT_FALSE(Contains(Korvane(s, At(11, 5)).out, "Repacking"));
}

TEST(RepackE2e, BusyNodeDuringRepackingEndsWith2) {
  ScanSystem s;
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  const std::string packet = ReadFile(s.outbound() + "/139c0001.out");
  ASSERT_FALSE(packet.empty());
  WriteFile(s.outbound() + "/139c0001.bsy", "binkd\n");
  const RunResult r = Korvane(s, At(12, 10), {"/R"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(Contains(r.out, "2:5020/1 is busy now"));
  EXPECT_EQ(ReadFile(s.outbound() + "/139c0001.out"), packet);
  EXPECT_EQ(ReadFile(s.outbound() + "/139c0001.bsy"), "binkd\n");
}

// A damaged packet is reported and left as it was, nothing of it reaches the dynamic base; an
// empty packet and an echomail packet are not touched; direct packets stay.
TEST(RepackE2e, PacketsThatAreNotRepacked) {
  ScanSystem s;
  s.Write();
  const std::string damaged = PacketBytes({"\x01INTL 2:5030/1 2:5020/100\rOne\r", "Two\r"}, false);
  const std::string echo = PacketBytes({"AREA:R50.SYSOP\rHi all\r"});
  const std::string empty = PacketBytes({});
  const std::string direct = PacketBytes({"Direct\r"});
  WriteFile(s.outbound() + "/13a60001.cut", damaged);
  WriteFile(s.outbound() + "/13a60002.out", echo);
  WriteFile(s.outbound() + "/13a60003.out", empty);
  WriteFile(s.outbound() + "/13a60004.dut", direct);
  const RunResult r = Korvane(s, At(12, 0), {"/R"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error in " + s.outbound() + "/13a60001.cut"));
  EXPECT_TRUE(Contains(s.Log(), "Error in " + s.outbound() + "/13a60001.cut"));
  EXPECT_FALSE(Contains(r.out, "Unpacking " + s.outbound() + "/13a60003.out"));
  EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.cut"), damaged);
  EXPECT_EQ(ReadFile(s.outbound() + "/13a60002.out"), echo);
  EXPECT_EQ(ReadFile(s.outbound() + "/13a60003.out"), empty);
  EXPECT_EQ(ReadFile(s.outbound() + "/13a60004.dut"), direct);
  EXPECT_TRUE(MessageFiles(s.dir / "dynamic").empty());
}

TEST(RepackE2e, RepackFlagFile) {
  ScanSystem s;
  s.extra_config = "CREATEREPACKFLAG = yes\nTASKNUMBER = 10\n";
  s.messages = {Message(1, 5030, 1)};
  s.Write();
  ASSERT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  EXPECT_FALSE(Exists(s.dir / "KORREPCK.00A"));  // repacked, but nothing was in the outbound
  ASSERT_EQ(Korvane(s, At(12, 10), {"/R"}).exit_code, 0);
  EXPECT_TRUE(Exists(s.dir / "KORREPCK.00A"));
  EXPECT_TRUE(Exists(s.outbound() + "/139c0001.out"));
}

// ---- Polls and cleanup ----

TEST(PollsE2e, OncePerOccurrenceAcrossMidnight) {
  ScanSystem s;
  s.route = "SCHED NIGHT 22:00 6:00 ALL\nPOLLCRASH 2:5030/7\nPOLLPKTNORMAL 2:5030/8\n";
  s.Write();
  const std::string flow = s.outbound() + "/13a60007.clo";
  const std::string pkt = s.outbound() + "/13a60008.out";
  const RunResult first = Korvane(s, At(22, 30));
  EXPECT_TRUE(Contains(first.out, "Polling Crash 2:5030/7")) << first.out;
  EXPECT_TRUE(Contains(first.out, "Polling Normal PKT 2:5030/8"));
  EXPECT_EQ(ReadFile(flow), "");
  EXPECT_TRUE(Exists(flow));
  EXPECT_EQ(ReadFile(pkt).size(), 60u);
  EXPECT_TRUE(Contains(s.Log(), "Generated PKT v2+ " + pkt));

  std::remove(flow.c_str());
  std::remove(pkt.c_str());
  const RunResult later = Korvane(s, At(5, 0, 1));  // the same night, after midnight
  EXPECT_FALSE(Contains(later.out, "Polling")) << later.out;
  EXPECT_FALSE(Exists(flow));

  // The next night: polled again; a flow file with files in it and a packet with mail stay.
  WriteFile(flow, "/files/a.zip\r\n");
  const std::string mail = PacketBytes({"Mail\r"});
  WriteFile(pkt, mail);
  const RunResult next = Korvane(s, At(22, 10, 1));
  EXPECT_TRUE(Contains(next.out, "Polling Crash 2:5030/7"));
  EXPECT_EQ(ReadFile(flow), "/files/a.zip\r\n");
  EXPECT_EQ(ReadFile(pkt), mail);
}

TEST(PollsE2e, KillEmptyOutbounds) {
  ScanSystem s;
  s.Write();
  MakeDirs(s.outbound() + ".003");
  MakeDirs(s.outbound() + "/13a60001.pnt");
  WriteFile(s.outbound() + ".004/00010001.flo", "");
  EXPECT_EQ(Korvane(s, At(12, 0)).exit_code, 0);
  EXPECT_TRUE(Exists(s.outbound() + ".003"));  // neither /K nor an event change
  const RunResult r = Korvane(s, At(12, 10), {"/K"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Searching for empty outbounds ..."));
  EXPECT_TRUE(Contains(r.out, "Killed " + s.outbound() + ".003/"));
  EXPECT_FALSE(Exists(s.outbound() + ".003"));
  EXPECT_FALSE(Exists(s.outbound() + "/13a60001.pnt"));
  EXPECT_TRUE(Exists(s.outbound() + ".004"));
  EXPECT_TRUE(Exists(s.outbound()));  // the main outbound, empty now, stays
}

}  // namespace
}  // namespace korvane::test
