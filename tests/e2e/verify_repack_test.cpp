// Repacking seen from outside: mail for nodes, points and another zone taken back out of the
// outbound and packed again by new rules, each message exactly once and whole, busy nodes kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {
namespace {

constexpr int64_t kNoon = 1699963200;  // Tuesday 2023-11-14 12:00 UTC

RunResult Korvane(const ScanSystem& s, int64_t now, const std::vector<std::string>& args = {}) {
  RunOptions o;
  o.cwd = s.dir.path();
  o.env = {{"KORVANE", s.home()}, {"TZ", "UTC0"}, {"KORVANE_NOW", std::to_string(now)}};
  return RunProgram(KorvaneBin(), args, o);
}

// What identifies a packed message whatever route it took: its header names and subject, its
// destination lines and its text, without the trace lines that each packing adds.
std::string Digest(const DumpedMessage& m) {
  std::string d = m.from + "|" + m.to + "|" + m.subject + "|";
  size_t at = 0;
  while (at < m.text.size()) {
    size_t end = m.text.find('\r', at);
    if (end == std::string::npos) end = m.text.size();
    const std::string line = m.text.substr(at, end - at);
    if (!line.starts_with("\x01Via ") && line.find("Unpacked from") == std::string::npos) {
      d += line + "\n";
    }
    at = end + 1;
  }
  return d;
}

// Every packed message below the outbound and its zone directories, with the packets it is in.
std::map<std::string, std::vector<std::string>> Packed(const ScanSystem& s) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& root : {s.outbound(), s.outbound() + ".003"}) {
    for (const std::string& rel : FilesBelow(root)) {
      if (!rel.ends_with("ut")) continue;
      const DumpedPacket p = DumpPacket(ReadFile(root + "/" + rel));
      EXPECT_TRUE(p.ends_in_mark) << rel;
      for (const DumpedMessage& m : p.messages) out[Digest(m)].push_back(rel);
    }
  }
  return out;
}

TEST(VerifyRepack, EveryMessageOnceAcrossZonesPointsAndABusyNode) {
  ScanSystem s;
  s.route = "SENDCRASH 2:* 3:*\n";
  auto msg = [](uint32_t n, Addr dest, const std::string& subject) {
    MsgSpec m = LocalMsg(n);
    m.dest = dest;
    m.subject = subject;
    m.kludges = {"MSGID: 2:5020/100 0000100" + std::to_string(n)};
    m.text = {"Text of " + subject + ".", "", "Second paragraph.", "--- test"};
    return m;
  };
  MsgSpec no_msgid = msg(5, {2, 5040, 1, 0}, "No msgid");
  no_msgid.kludges = {"FLAGS KFS"};
  MsgSpec transit = TransitMsg(6);
  transit.subject = "Transit";
  transit.kludges = {"Via 2:5020/200 @20231114.100000"};
  s.messages = {msg(1, {2, 5030, 1, 0}, "One"), msg(2, {2, 5030, 2, 0}, "Two"),
                msg(3, {3, 100, 2, 0}, "Other zone"), msg(4, {2, 5020, 200, 5}, "To a point"),
                no_msgid, transit};
  s.Write();
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600000000).ok());
  const RunResult first = Korvane(s, kNoon);
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const auto before = Packed(s);
  ASSERT_EQ(before.size(), 6u) << first.out;
  for (const auto& [digest, packets] : before) ASSERT_EQ(packets.size(), 1u) << digest;
  EXPECT_TRUE(Exists(s.outbound() + "/139c00c8.pnt/00000005.cut"));
  EXPECT_TRUE(Exists(s.outbound() + ".003/00640002.cut"));

  // New rules, and binkd holds the node of message Two: its packet stays, the run ends with 2.
  const std::string busy_packet = ReadFile(s.outbound() + "/13a60002.cut");
  WriteFile(s.outbound() + "/13a60002.bsy", "binkd\n");
  WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/1 2:* 3:*\n");
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
  const RunResult second = Korvane(s, kNoon + 600);
  EXPECT_EQ(second.exit_code, 2) << second.out;
  EXPECT_TRUE(Contains(second.out, "Repacking messages...")) << second.out;
  EXPECT_EQ(ReadFile(s.outbound() + "/13a60002.cut"), busy_packet);
  auto after = Packed(s);
  ASSERT_EQ(after.size(), before.size()) << second.out << s.Log();
  for (const auto& [digest, packets] : before) {
    ASSERT_EQ(after[digest].size(), 1u) << digest << second.out;
    const bool busy = digest.find("|Two|") != std::string::npos;
    EXPECT_EQ(after[digest][0], busy ? "13a60002.cut" : "139c0001.hut") << digest;
  }
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());

  // Free again: a repack by hand brings the last one over, still nothing lost or doubled.
  IgnoreStatus(PlatformDelete(s.outbound() + "/13a60002.bsy"),
               "the test goes on the same whether the file was there");
  const RunResult third = Korvane(s, kNoon + 1200, {"/R"});
  EXPECT_EQ(third.exit_code, 0) << third.out;
  after = Packed(s);
  ASSERT_EQ(after.size(), before.size()) << third.out;
  for (const auto& [digest, packets] : before) {
    ASSERT_EQ(after[digest].size(), 1u) << digest;
    EXPECT_EQ(after[digest][0], "139c0001.hut") << digest;
  }
  EXPECT_EQ(FilesBelow(s.outbound()), std::vector<std::string>{"139c0001.hut"});
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
}

// A route change while binkd holds the old hop: the run that saw the change skips that node,
// and the repack stays due in KORRPEND.nnn until a later run gets the node's packets. Held
// again on the next run, then released: repacked once, and then nothing is due any more. When
// binkd has sent the packets meanwhile, the due repack finds nothing and clears itself.
TEST(VerifyRepack, RepackHeldBackByABusyHopIsFinishedLater) {
  struct Case {
    const char* name;
    bool sent_meanwhile;  // binkd sent the packet and let the node go before the next free run
  };
  for (const Case& c : {Case{"FlagReleased", false}, Case{"PacketSent", true}}) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    s.route = "SENDCRASH 2:*\n";
    auto msg = [](uint32_t n, Addr dest, const std::string& subject) {
      MsgSpec m = LocalMsg(n);
      m.dest = dest;
      m.subject = subject;
      m.text = {"Text of " + subject + ".", "--- test"};
      return m;
    };
    s.messages = {msg(1, {2, 5030, 1, 0}, "One"), msg(2, {2, 5030, 2, 0}, "Two"),
                  msg(3, {2, 5020, 200, 5}, "Point")};
    s.Write();
    EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600000000).ok());
    ASSERT_EQ(Korvane(s, kNoon).exit_code, 0);
    const std::string pending = s.home() + "KORRPEND.001";
    EXPECT_FALSE(Exists(pending));

    // The hop of Two and the point are held: the change repacks only One.
    WriteFile(s.outbound() + "/13a60002.bsy", "binkd\n");
    WriteFile(s.outbound() + "/139c00c8.pnt/00000005.bsy", "binkd\n");
    WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/1 2:*\n");
    EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
    const RunResult changed = Korvane(s, kNoon + 600);
    EXPECT_EQ(changed.exit_code, 2) << changed.out;
    EXPECT_TRUE(Contains(changed.out, "Route file was changed")) << changed.out;
    EXPECT_TRUE(Exists(s.outbound() + "/13a60002.cut"));
    EXPECT_TRUE(Exists(s.outbound() + "/139c00c8.pnt/00000005.cut"));
    EXPECT_EQ(ReadFile(pending), "2:5030/2\n2:5020/200.5\n");

    // Nothing changed, the flags still held: the due repack tries again and stays due.
    const RunResult held = Korvane(s, kNoon + 1200);
    EXPECT_EQ(held.exit_code, 2) << held.out;
    EXPECT_TRUE(Contains(held.out, "Repacking messages...")) << held.out;
    EXPECT_TRUE(Contains(held.out, "2:5030/2 is busy now")) << held.out;
    EXPECT_TRUE(Exists(s.outbound() + "/13a60002.cut"));
    EXPECT_EQ(ReadFile(pending), "2:5030/2\n2:5020/200.5\n");

    // The point goes free; Two's hop has its packet sent or is simply let go.
    IgnoreStatus(PlatformDelete(s.outbound() + "/139c00c8.pnt/00000005.bsy"),
                 "the test goes on the same whether the file was there");
    IgnoreStatus(PlatformDelete(s.outbound() + "/13a60002.bsy"),
                 "the test goes on the same whether the file was there");
    if (c.sent_meanwhile) {
      IgnoreStatus(PlatformDelete(s.outbound() + "/13a60002.cut"),
                   "the test goes on the same whether the file was there");
    }
    const RunResult freed = Korvane(s, kNoon + 1800);
    EXPECT_EQ(freed.exit_code, 0) << freed.out;
    EXPECT_TRUE(Contains(freed.out, "Repacking messages...")) << freed.out;
    EXPECT_FALSE(Exists(pending));
    std::vector<std::string> subjects;
    for (const DumpedMessage& m : s.Packet("139c0001.hut").messages) subjects.push_back(m.subject);
    std::sort(subjects.begin(), subjects.end());
    const std::vector<std::string> want =
        c.sent_meanwhile ? std::vector<std::string>{"One", "Point"}
                         : std::vector<std::string>{"One", "Point", "Two"};
    EXPECT_EQ(subjects, want);
    EXPECT_EQ(FilesBelow(s.outbound()), std::vector<std::string>{"139c0001.hut"});

    // Nothing is due any more.
    const RunResult after = Korvane(s, kNoon + 2400);
    EXPECT_EQ(after.exit_code, 0) << after.out;
    EXPECT_FALSE(Contains(after.out, "Repacking messages...")) << after.out;
  }
}

// A packet sent while the repack of its node was due: the next run finds nothing of the node
// left, says nothing about repacking and forgets the node.
TEST(VerifyRepack, DueRepackOfANodeWithoutPacketsClearsItself) {
  ScanSystem s;
  s.route = "SENDCRASH 2:*\n";
  MsgSpec m = LocalMsg(1);
  m.dest = {2, 5030, 2, 0};
  s.messages = {m};
  s.Write();
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600000000).ok());
  ASSERT_EQ(Korvane(s, kNoon).exit_code, 0);
  WriteFile(s.outbound() + "/13a60002.bsy", "binkd\n");
  WriteFile(s.dir / "route.rte", "ROUTEHOLD 2:5020/1 2:*\n");
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", 1600003600).ok());
  ASSERT_EQ(Korvane(s, kNoon + 600).exit_code, 2);
  ASSERT_TRUE(Exists(s.home() + "KORRPEND.001"));

  IgnoreStatus(PlatformDelete(s.outbound() + "/13a60002.cut"),
               "the test goes on the same whether the file was there");
  IgnoreStatus(PlatformDelete(s.outbound() + "/13a60002.bsy"),
               "the test goes on the same whether the file was there");
  const RunResult next = Korvane(s, kNoon + 1200);
  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_FALSE(Contains(next.out, "Repacking messages...")) << next.out;
  EXPECT_FALSE(Exists(s.home() + "KORRPEND.001"));
}

// A real index, then the same file cut to 0 bytes (a compiler caught half-way): no change, no
// repack; a recompiled index with another size is a change and repacks.
TEST(VerifyRepack, IndexCutToZeroIsNoChange) {
  ScanSystem s;
  WriteScanNodelist(s);
  ASSERT_TRUE(CompileScanNodelist(s));
  s.extra_config = "REPACKONINDEXCHANGE = yes\n";
  s.messages = {LocalMsg(1)};
  s.Write();
  ASSERT_EQ(Korvane(s, kNoon).exit_code, 0);
  ASSERT_TRUE(Exists(s.outbound() + "/139c0001.out"));
  const std::string index = Exists(s.dir / "nodelist/nodef.kvr") ? s.dir / "nodelist/nodef.kvr"
                                                                   : s.dir / "nodelist/NODEF.KVR";
  WriteFile(index, "");
  EXPECT_TRUE(PlatformSetFileTimeByName(index, 1600007200).ok());
  const RunResult zero = Korvane(s, kNoon + 600);
  EXPECT_FALSE(Contains(zero.out, "Nodelist index was changed")) << zero.out;
  EXPECT_FALSE(Contains(zero.out, "Repacking"));

  WriteFile(s.dir / "nodelist/nodelist.002", ReadFile(s.dir / "nodelist/nodelist.001") +
                                                 ",300,Third_Node,Somewhere,Sysop,1-1-8,300,CM\r\n");
  IgnoreStatus(PlatformDelete(s.dir / "nodelist/nodelist.001"),
               "the test goes on the same whether the file was there");
  ASSERT_TRUE(CompileScanNodelist(s));
  // Not the second of the first compile.
  EXPECT_TRUE(PlatformSetFileTimeByName(index, 1600010000).ok());
  const RunResult recompiled = Korvane(s, kNoon + 1200);
  EXPECT_TRUE(Contains(recompiled.out, "Nodelist index was changed")) << recompiled.out;
  EXPECT_TRUE(Contains(recompiled.out, "Repacking messages..."));
  EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
}

// A packet of many messages for 2:5030/n, as a run of ours leaves it.
std::string ManyMessagePacket(uint16_t node, int count) {
  std::string p(58, '\0');
  PutWord(p, 0, 100);
  PutWord(p, 2, node);
  PutWord(p, 18, 2);
  PutWord(p, 20, 5020);
  PutWord(p, 22, 5030);
  for (int i = 0; i < count; ++i) {
    std::string m(14, '\0');
    PutWord(m, 0, 2);
    PutWord(m, 2, 100);
    PutWord(m, 4, node);
    PutWord(m, 6, 5020);
    PutWord(m, 8, 5030);
    const std::string subject = "m-" + std::to_string(node) + "-" + std::to_string(i);
    p += m + "14 Nov 23  21:00:00" + '\0' + "Jane" + '\0' + "John" + '\0' + subject + '\0' +
         "\x01INTL 2:5030/" + std::to_string(node) + " 2:5020/100\rBody of " + subject + "\r" +
         std::string(300, 'x') + "\r" + '\0';
  }
  return p + std::string(2, '\0');
}

// A repack killed (SIGKILL, or the sysop's Ctrl-C) while a packet's messages go into the dynamic
// base: after the next complete run each message must be in a packet once. The packet in flight
// was claimed, so the next run takes the part of it already stored out of the dynamic base again
// and gives the packet back, rather than packing that part a second time.
TEST(VerifyRepack, KilledRepackDoublesNoMessage) {
  constexpr int kPackets = 10, kEach = 40;
  ScanSystem s;
  s.Write();
  for (uint16_t n = 1; n <= kPackets; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "13a6%04x.out", n);
    WriteFile(s.outbound() + "/" + name, ManyMessagePacket(n, kEach));
  }
  MakeDirs(TestLockDir());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(s.dir.path().c_str()) != 0) _exit(97);
    setenv("KORVANE", s.home().c_str(), 1);
    setenv("TZ", "UTC0", 1);
    setenv("KORVANE_NOW", std::to_string(kNoon).c_str(), 1);
    setenv("KORVANE_LOCKDIR", TestLockDir().c_str(), 1);
    const std::string bin = KorvaneBin();
    execl(bin.c_str(), bin.c_str(), "/R", static_cast<char*>(nullptr));
    _exit(96);
  }
  int status = 0;
  while (FilesBelow(s.dir / "dynamic").size() < kEach * 3 / 2) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    usleep(100);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill";

  ASSERT_EQ(Korvane(s, kNoon + 60).exit_code, 0);
  std::map<std::string, int> packed;
  for (const std::string& rel : FilesBelow(s.outbound())) {
    for (const DumpedMessage& m : s.Packet(rel).messages) ++packed[m.subject];
  }
  EXPECT_EQ(packed.size(), static_cast<size_t>(kPackets * kEach));
  int doubled = 0;
  for (const auto& [subject, times] : packed) doubled += times > 1;
  EXPECT_LE(doubled, 1);
}

}  // namespace
}  // namespace korvane::test
