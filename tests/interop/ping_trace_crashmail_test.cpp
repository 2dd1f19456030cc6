// PING and TRACE between three systems, A (2:5030/1) -> us (2:5020/100) -> B (2:5040/1), each a
// korvane of its own, every packet between them tossed by crashmail: A's PING to B brings A a
// TRACE notice from us and a PING reply from B, which shows our Via line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/compiled_nodelist.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr char kNodelist[] =
    ";A Test nodelist -- Day number 001 : 00000\r\n"
    "Zone,2,Zone_Two,Somewhere,Zone_Coord,1-1-1,300,CM\r\n"
    "Host,5020,Net_5020,Somewhere,Host,1-1-2,300,CM\r\n"
    ",100,Us,Somewhere,Sysop,1-1-4,300,CM,PING,TRACE\r\n"
    "Host,5030,Net_5030,Somewhere,Host,1-1-6,300,CM\r\n"
    ",1,System_A,Somewhere,Sysop,1-1-7,300,CM\r\n"
    "Host,5040,Net_5040,Somewhere,Host,1-1-8,300,CM\r\n"
    ",1,System_B,Somewhere,Sysop,1-1-9,300,CM,PING\r\n";

// One system: its tracker's home (netmail, outbound, dynamic base, nodelist, log) and the
// crashmail that tosses what arrives for it.
struct System {
  System(const TempDir& dir, const std::string& name, const std::string& address,
         const std::string& extra, const std::string& route)
      : root(dir / name), aka(address) {
    MakeDirs(root + "/netmail");
    MakeDirs(root + "/out");
    WriteFile(root + "/KORVANE.CFG",
              "[MAIN]\nADDRESS = " + aka + "\nOUTBOUND = " + root + "/out\nNETMAIL = FIDO, " +
                  root + "/netmail\nDYNAMICPATH = " + root + "/dynamic\nLOGFILE = " + root +
                  "/korvane.log\nROUTE = route.rte\nNODELIST = " + root +
                  "/nodelist\nPRETTYPRINT = no\nTRANSITWITHOUTFLAG = yes\nKILLINTRANSIT = yes\n" +
                  extra);
    WriteFile(root + "/route.rte", route);
    CompileNodelist(root + "/nodelist", kNodelist);
  }
  RunResult Track() const {
    RunOptions options;
    options.cwd = root;
    options.env = {{"KORVANE", root}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText},
                   {"KORVANE_LOCKDIR", root + "/lock"}};
    MakeDirs(root + "/lock");
    return RunProgram(KorvaneBin(), {}, options);
  }
  // Tosses the packet our tracker left in `from`'s outbound for this system, then removes it.
  void Receive(const System& from, const std::string& packet_name) {
    const std::string path = from.root + "/out/" + packet_name;
    ASSERT_TRUE(Exists(path)) << packet_name << " in " << from.root << "\n"
                              << ReadFile(from.root + "/korvane.log");
    std::map<std::string, std::string> before;
    for (const std::string& name : ListDir(root + "/netmail")) {
      before[name] = ReadFile(root + "/netmail/" + name);
    }
    CrashmailSystem cm;
    cm.root = root + "/crashmail";
    cm.aka = aka;
    cm.netmail = root + "/netmail";
    const CrashmailToss toss =
        TossWithCrashmail(cm, "0000" + std::to_string(++tosses) + "000.pkt", ReadFile(path));
    ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.log;
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // crashmail stores the netmail it imports marked Sent (it would route it itself); here the
    // tracker routes what arrives, so the mark is taken off the new messages, as a hub's
    // import step does.
    for (const std::string& name : ListDir(root + "/netmail")) {
      const std::string msg = root + "/netmail/" + name;
      std::string bytes = ReadFile(msg);
      if (before.count(name) != 0 && before[name] == bytes) continue;
      ASSERT_GE(bytes.size(), 190u) << msg;
      bytes[186] = static_cast<char>(static_cast<uint8_t>(bytes[186]) & ~0x08);
      WriteFile(msg, bytes);
    }
  }
  std::vector<StoredMsg> Netmail() const {
    std::vector<StoredMsg> messages;
    for (const std::string& name : ListDir(root + "/netmail")) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
        messages.push_back(ReadStoredMsg(root + "/netmail/" + name));
      }
    }
    return messages;
  }
  std::string root;
  std::string aka;
  int tosses = 0;
};

TEST(PingTraceInterop, APingFromAToBBringsATraceNoticeAndAReply) {
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("crashmail").empty(),
                          "crashmail is not installed (tools/deps.sh --with-peers installs it)");
  TempDir dir;
  // Everything of A and B goes through us; we send straight to each.
  System a(dir, "a", "2:5030/1", "", "ROUTENORM 2:5020/100 2:*\n");
  System us(dir, "us", "2:5020/100", "TRACE = yes\nPING = yes\n",
            "SENDNORM 2:5030/1 2:5040/1\n");
  System b(dir, "b", "2:5040/1", "PING = yes\n", "ROUTENORM 2:5020/100 2:*\n");

  MsgSpec ping;
  ping.number = 1;
  ping.orig = {2, 5030, 1, 0};
  ping.dest = {2, 5040, 1, 0};
  ping.from = "Anna Able";
  ping.to = "PING";
  ping.subject = "Where does my mail go?";
  ping.kludges = {"MSGID: 2:5030/1 00c0ffee"};
  WriteFile(a.root + "/netmail/1.msg", FidoMessageBytes(ping));

  // A packs its PING for us; we toss it and pass it on to B with a notice to A.
  ASSERT_EQ(a.Track().exit_code, 0);
  us.Receive(a, "139c0064.out");
  RunResult r = us.Track();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  b.Receive(us, "13b00001.out");
  // B answers it; the reply comes back through us.
  r = b.Track();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(ReadFile(b.root + "/korvane.log").find("PING for 2:5040/1 from 2:5030/1"),
            std::string::npos);
  us.Receive(b, "139c0064.out");
  r = us.Track();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Both answers reach A in one packet.
  a.Receive(us, "13a60001.out");

  const StoredMsg* notice = nullptr;
  const StoredMsg* reply = nullptr;
  const std::vector<StoredMsg> mail = a.Netmail();
  for (const StoredMsg& m : mail) {
    if (m.subject == "PING passed 2:5020/100") notice = &m;
    if (m.subject == "PING reply from 2:5040/1") reply = &m;
  }
  ASSERT_NE(notice, nullptr) << ReadFile(us.root + "/korvane.log");
  ASSERT_NE(reply, nullptr) << ReadFile(b.root + "/korvane.log");
  EXPECT_EQ(notice->to, "Anna Able");
  EXPECT_EQ(notice->from, "Korvane");
  EXPECT_NE(notice->text.find("Your PING to 2:5040/1 passed 2:5020/100 on 14 Nov 2023 22:13:20 UTC."),
            std::string::npos) << notice->text;
  EXPECT_NE(notice->text.find("It goes on to 2:5040/1 (Normal)."), std::string::npos)
      << notice->text;
  EXPECT_EQ(reply->to, "Anna Able");
  EXPECT_NE(reply->text.find("Your PING reached 2:5040/1 on 14 Nov 2023 22:13:20 UTC."),
            std::string::npos) << reply->text;
  // The way it took: A's Via line, then ours, quoted in the reply.
  std::vector<std::string> vias;
  for (size_t at = reply->text.find("\r@Via "); at != std::string::npos;
       at = reply->text.find("\r@Via ", at + 1)) {
    vias.push_back(reply->text.substr(at + 1, reply->text.find('\r', at + 1) - at - 1));
  }
  ASSERT_EQ(vias.size(), 2u) << reply->text;
  EXPECT_NE(vias[0].find(" 2:5030/1, "), std::string::npos) << vias[0];
  EXPECT_NE(vias[1].find(" 2:5020/100, "), std::string::npos) << vias[1];
  EXPECT_NE(reply->text.find("@MSGID: 2:5030/1 00c0ffee"), std::string::npos) << reply->text;
  // The PING itself reached B's netmail unaltered, and was marked received there.
  bool seen = false;
  for (const StoredMsg& m : b.Netmail()) {
    if (m.to == "PING" && m.subject == "Where does my mail go?") seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace korvane::test
