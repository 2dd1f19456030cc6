// Tests of polls and the outbound cleanup: once per event occurrence (also across midnight),
// flow-file and packet polls that never touch existing mail, busy nodes, and empty directories.
#include "tracker/events/polls.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "tests/support/address_literal.h"
#include "tests/support/dos_time.h"
#include "tests/support/test_support.h"
#include "tracker/scan/scan.h"

namespace korvane::test {
namespace {

// Covers when polls are made, what they leave in the outbound, and which empty directories are
// removed. PollsDue is checked as a plain decision over a table. PollTest then runs MakePolls on a
// temporary outbound and reads the result from the files, the log, the screen output and
// exit_floor. KillEmptyTest adds a tree of empty and filled directories and calls
// KillEmptyOutbounds. The fixtures set the current event to NIGHT, so tests steer the outcome
// mainly through ev.previous_event.
TEST(PollsDueTest, OncePerOccurrence) {
  EventDefinition night;
  night.name = "NIGHT";
  night.start = 22 * 60;
  night.end = 6 * 60;
  struct Case {
    std::string prev_name;
    DosDateTime prev_start, now;
    bool due;
  } cases[] = {
      {"NIGHT", Dos(2024, 3, 1, 22, 30), Dos(2024, 3, 1, 23, 30), false},
      {"NIGHT", Dos(2024, 3, 1, 23, 30), Dos(2024, 3, 2, 5, 0), false},  // past midnight
      {"NIGHT", Dos(2024, 3, 1, 5, 0), Dos(2024, 3, 1, 22, 10), true},   // a new night
      {"DAY", Dos(2024, 3, 1, 22, 30), Dos(2024, 3, 1, 23, 30), true},
      {"NIGHT", 0, Dos(2024, 3, 1, 23, 30), true},
  };
  for (const Case& c : cases) {
    EventState ev;
    ev.current_event.event_name = "NIGHT";
    ev.previous_event.event_name = c.prev_name;
    ev.previous_event.run_start = c.prev_start;
    // The start of the occurrence must be worked out from now before PollsDue is asked. At 5:00 on
    // 2 March it is 22:00 on 1 March; a previous run at 23:30 lies after that, so nothing is due.
    // For a run at 22:10 on 1 March the previous one at 5:00 lies before the start, so polls are
    // due. A previous run under DAY does not count, even inside the occurrence.
    ev.event_start_time = EventStartTimeOf(&night, c.now);
    EXPECT_EQ(PollsDue(ev), c.due) << c.prev_name << " " << c.now;
  }
}

class PollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.ADDRESS = {A(2, 5020, 1)};
    // Zone 2 is the zone of our own address, so its files go into this directory itself. Other
    // zones get a sibling with the zone in three hex digits, as in out.003.
    ctx.settings.OUTBOUND = dir / "out/";
    LogSetup(ctx.log, "KVR ", dir / "k.log", kLogLevelsAll);
    ASSERT_TRUE(InitPacketCache(&session.packet));
    ev.current_event.event_name = "NIGHT";
  }
  PollRule Poll(NetAddress a, Flavour f, bool packet, const std::string& event = "NIGHT") {
    PollRule p;
    p.address = a;
    p.flavour = f;
    p.packet = packet;
    p.event = event;
    return p;
  }
  std::string Run() {
    testing::internal::CaptureStdout();
    MakePolls(ctx, ev, session);
    return testing::internal::GetCapturedStdout();
  }
  TempDir dir;
  RunContext ctx;
  ScanSession session;
  EventState ev;
};

TEST_F(PollTest, FlowAndPacketPollsLeaveMailAlone) {
  const std::string mail = std::string(58, 'H') + "message" + std::string(3, '\0');
  // File names are net and node in four hex digits each, so 2:1/2 becomes 00010002. The extension
  // tells flavour and kind: clo is a Crash flow file, hut a Hold packet, out a Normal packet.
  WriteFile(dir / "out/00010002.clo", "/files/a.zip\r\n");
  WriteFile(dir / "out/00010003.hut", mail);
  WriteFile(dir / "out/00010004.out", "");
  ctx.rules.polls = {Poll(A(2, 1, 2), Flavour::Crash, false), Poll(A(2, 1, 5), Flavour::Crash, false),
                     Poll(A(2, 1, 3), Flavour::Hold, true), Poll(A(2, 1, 4), Flavour::Normal, true),
                     Poll(A(3, 1, 6), Flavour::Normal, true), Poll(A(2, 1, 7), Flavour::Crash, false, "DAY")};
  const std::string out = Run();
  EXPECT_NE(out.find("Polling Crash 2:1/2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Polling Hold PKT 2:1/3\n"), std::string::npos);
  EXPECT_EQ(out.find("2:1/7"), std::string::npos);  // another event's poll
  EXPECT_EQ(ReadFile(dir / "out/00010002.clo"), "/files/a.zip\r\n");
  EXPECT_TRUE(Exists(dir / "out/00010005.clo"));
  // The empty flow file is the whole poll; nothing needs to be listed in it.
  EXPECT_EQ(ReadFile(dir / "out/00010005.clo"), "");
  EXPECT_EQ(ReadFile(dir / "out/00010003.hut"), mail);
  EXPECT_EQ(ReadFile(dir / "out/00010004.out").size(), 60u);  // the zero-length file got a header
  // A new packet is 60 bytes: the 58-byte header and a two-byte end mark.
  EXPECT_EQ(ReadFile(dir / "out.003/00010006.out").size(), 60u);
  EXPECT_FALSE(Exists(dir / "out/00010004.bsy"));
  const std::string log = ReadFile(dir / "k.log");
  EXPECT_NE(log.find("Generated PKT v2+ " + dir / "out/00010004.out"), std::string::npos) << log;
  // The packet that already held mail was left as it was, so no line about generating it may
  // appear.
  EXPECT_EQ(log.find("00010003.hut"), std::string::npos);
  EXPECT_TRUE(session.outbound.flags.HeldCount() == 0);
}

TEST_F(PollTest, BusyNodesAndErrorsAreReported) {
  WriteFile(dir / "out/00010002.bsy", "1\r\n");
  ctx.rules.polls = {Poll(A(2, 1, 2), Flavour::Crash, false),
                     Poll(A(4096, 1, 1), Flavour::Crash, true),  // no zone directory for it
                     Poll(A(2, 1, 3), Flavour::Normal, false)};
  const std::string out = Run();
  EXPECT_NE(out.find("2:1/2 is busy now"), std::string::npos) << out;
  EXPECT_NE(out.find("Error 156\a"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "k.log").find("Error 156 while polling PKT 4096:1/1"), std::string::npos);
  EXPECT_EQ(ctx.state.exit_floor, 2);
  EXPECT_FALSE(Exists(dir / "out/00010002.clo"));
  EXPECT_TRUE(Exists(dir / "out/00010003.flo"));  // the polls after them are made
}

TEST_F(PollTest, NotRepeatedWithinTheOccurrence) {
  ctx.rules.polls = {Poll(A(2, 1, 2), Flavour::Crash, false)};
  ev.previous_event.event_name = "NIGHT";
  // The previous run at 23:00 falls after the start of this occurrence at 22:00 and under the same
  // event, so the step stays silent and leaves no file.
  ev.previous_event.run_start = Dos(2024, 3, 1, 23, 0);
  ev.event_start_time = Dos(2024, 3, 1, 22, 0);
  EXPECT_EQ(Run(), "");
  EXPECT_FALSE(Exists(dir / "out/00010002.clo"));
}

class KillEmptyTest : public PollTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because it sets the outbound path, the log and the current
    // event; the tree below is laid out around that path.
    PollTest::SetUp();
    // Zone 21 is 0x15, so othernet.015 is a zone directory of this domain. stranger matches
    // neither the outbound's name nor a configured domain and must be left alone.
    ctx.settings.DOMAINKLUDGE = {{21, "othernet"}};
    // Point directories are named like a node's files: 012c is net 300, so this one belongs to
    // 2:300/4. notapoint.pnt lacks the eight hex digits and is not treated as one.
    MakeDirs(dir / "out/012c0004.pnt");
    MakeDirs(dir / "out/012c0005.pnt");
    WriteFile(dir / "out/012c0005.pnt/00000001.out", "x");
    MakeDirs(dir / "out/notapoint.pnt");
    MakeDirs(dir / "out.003");
    MakeDirs(dir / "out.004/00010001.pnt");
    WriteFile(dir / "out.005/00010001.flo", "");
    MakeDirs(dir / "othernet.015");
    MakeDirs(dir / "othernet");
    MakeDirs(dir / "stranger.003");
  }
  std::string Kill() {
    testing::internal::CaptureStdout();
    KillEmptyOutbounds(ctx, ev);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(KillEmptyTest, EmptyDirectoriesGoTheOutboundStays) {
  ctx.options.kill_empty = true;
  ev.previous_event.event_name = "NIGHT";  // the same event: /K acts anyway
  const std::string out = Kill();
  EXPECT_NE(out.find("Searching for empty outbounds ..."), std::string::npos);
  EXPECT_NE(out.find("Killed " + dir / "out.003/"), std::string::npos) << out;
  EXPECT_FALSE(Exists(dir / "out/012c0004.pnt"));
  EXPECT_TRUE(Exists(dir / "out/012c0005.pnt"));
  EXPECT_TRUE(Exists(dir / "out/notapoint.pnt"));
  EXPECT_FALSE(Exists(dir / "out.003"));
  EXPECT_FALSE(Exists(dir / "out.004"));  // its empty point directory went first
  // A flow file of zero length still counts as content, as it may be a poll waiting to be made.
  EXPECT_TRUE(Exists(dir / "out.005"));
  EXPECT_FALSE(Exists(dir / "othernet.015"));
  EXPECT_TRUE(Exists(dir / "othernet"));  // the outbound's own extension
  EXPECT_TRUE(Exists(dir / "stranger.003"));
  EXPECT_TRUE(Exists(dir / "out"));
  EXPECT_NE(ReadFile(dir / "k.log").find("Parsed \""), std::string::npos);
}

TEST_F(KillEmptyTest, OnlyWithKOrAChangedEvent) {
  ev.previous_event.event_name = "NIGHT";
  ctx.settings.KILLEMPTYOUTBOUNDS = true;
  // The setting alone does nothing while the event stays the same; not even the searching line is
  // shown. With DAY as the previous event the same tree is cleaned.
  EXPECT_EQ(Kill(), "");
  EXPECT_TRUE(Exists(dir / "out.003"));
  ev.previous_event.event_name = "DAY";
  Kill();
  EXPECT_FALSE(Exists(dir / "out.003"));
}

TEST_F(KillEmptyTest, EmptyMainOutboundIsNeverRemoved) {
  ctx.options.kill_empty = true;
  // Both directories are equally empty here, so the survival of the first rests on its being the
  // configured outbound.
  ctx.settings.OUTBOUND = dir / "empty/";
  MakeDirs(dir / "empty");
  MakeDirs(dir / "empty.002");
  Kill();
  EXPECT_TRUE(Exists(dir / "empty"));
  EXPECT_FALSE(Exists(dir / "empty.002"));
}

}  // namespace
}  // namespace korvane::test
