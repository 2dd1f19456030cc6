// Tests of change detection and repacking: the decision over a table of situations, the scan of
// the outbound layout, the collection under busy flags, the dynamic base's errors, the flag file.
#include "tracker/events/repack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "msgbase/fido_base.h"
#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"
#include "tracker/scan/scan.h"

namespace korvane::test {
namespace {

// A packet of one message, or just header and end mark.
std::string Packet(bool with_message) {
  std::string p(58, '\0');
  // Byte 18 holds the packet type, 2; the rest of the 58-byte header stays zero.
  p[18] = 2;
  if (with_message) {
    // These literals contain zero bytes, so their lengths are given explicitly; without them the
    // string would end at the first zero. The date takes 20 bytes, its 19 characters and a closing
    // zero.
    p += std::string("\x02\x00", 2) + std::string(12, '\0') + "01 Jan 24  00:00:00" + '\0';
    p += std::string("To\0From\0Subj\0Text\r\0", 19);
  }
  // Two zero bytes end the packet, so one without a message is 58 + 2 = 60 bytes long.
  return p + std::string(2, '\0');
}

// The defaults describe a run in which nothing changed and no repack is expected. A case therefore
// states only what differs, first in the situation and then in the expected result.
struct DecisionCase {
  const char* name;
  bool usable = true;
  bool route_time_differs = false;
  bool route_size_differs = false;
  // This size is given to both the previous and the current record, so an index change in the
  // table is a change of its time only.
  uint32_t index_size_now = 100;
  bool index_differs = false;
  bool route_on = true, index_on = true, conditional = true, disable_implicit = false;
  bool hours_rules = false;
  uint8_t prev_slot = 20, now_slot = 20;
  std::string prev_event, cur_event;
  uint8_t prev_rule_used = 0;
  bool repack_given = false;
  std::string repack_mask = "*";
  // Expected
  bool repack = false;
  // This is looked at only when a repack is expected, so cases without one can leave it at its
  // default.
  bool full = true;          // the mask is all "*"
  bool route_line = false;   // "Route file was changed" shown
  bool index_line = false;
};

std::vector<DecisionCase> DecisionCases() {
  std::vector<DecisionCase> v;
  // Each edit works on a fresh copy of the defaults, so no case depends on the ones before it or
  // on their order.
  auto add = [&](const char* name, auto edit) {
    DecisionCase c;
    c.name = name;
    edit(c);
    v.push_back(c);
  };
  add("NothingChanged", [](DecisionCase&) {});
  add("RouteSameTimeAndSize", [](DecisionCase& c) { c.index_size_now = 0; });
  add("RouteNewTime", [](DecisionCase& c) {
    c.route_time_differs = true;
    c.repack = c.route_line = true;
  });
  // The change is still reported on the screen when repacking on it is switched off; only the
  // repack is withheld.
  add("RouteChangedButOffNoEvents", [](DecisionCase& c) {
    c.route_size_differs = true;
    c.route_on = false;
    c.route_line = true;
  });
  // The switch does not help here: the last run used a rule bound to the event, so mail may have
  // been packed by rules that have since changed, and a full repack follows.
  add("RouteChangedOffEventRuleUsed", [](DecisionCase& c) {
    c.route_size_differs = true;
    c.route_on = false;
    c.prev_event = c.cur_event = "NIGHT";
    c.prev_rule_used = 1;
    c.repack = c.route_line = true;
  });
  add("IndexChanged", [](DecisionCase& c) {
    c.index_differs = true;
    c.repack = c.index_line = true;
  });
  // An index of size 0 is not taken as changed, even though its time differs.
  add("IndexOfSizeZero", [](DecisionCase& c) {
    c.index_differs = true;
    c.index_size_now = 0;
  });
  // Without a usable record there are no old stamps to compare, so everything is repacked but
  // neither change line is shown.
  add("UnusableRecordCountsAsChangeSilently", [](DecisionCase& c) {
    c.usable = false;
    c.repack = true;
  });
  add("DisabledWithoutR", [](DecisionCase& c) {
    c.disable_implicit = true;
    c.route_time_differs = c.index_differs = true;
    c.route_line = c.index_line = true;
  });
  // An explicit request lifts the block on implicit repacks. The index change then calls for a
  // full repack, which wins over the narrower 2:* of the request.
  add("DisabledWithRDecidesAsUsual", [](DecisionCase& c) {
    c.disable_implicit = true;
    c.index_differs = true;
    c.repack_given = true;
    c.repack_mask = "2:*";
    c.repack = c.index_line = true;
  });
  // With no change to answer, the request stands alone and its own mask is used, so only zone 2 is
  // repacked.
  add("DisabledWithRNothingChanged", [](DecisionCase& c) {
    c.disable_implicit = true;
    c.repack_given = true;
    c.repack_mask = "2:*";
    c.repack = true;
    c.full = false;
  });
  // A mask that cannot be read as an address gives no repack at all, rather than falling back to
  // all nodes.
  add("BadMaskStops", [](DecisionCase& c) {
    c.repack_given = true;
    c.repack_mask = "foo";
  });
  // Rules bound to hours may choose differently once a half hour has passed: going from slot 19 to
  // 20 is enough for a full repack. The next two cases show that it takes both a new slot and
  // conditional repacking switched on.
  add("HalfHourBoundary", [](DecisionCase& c) {
    c.hours_rules = true;
    c.prev_slot = 19;
    c.repack = true;
  });
  add("WithinOneHalfHour", [](DecisionCase& c) { c.hours_rules = true; });
  add("HalfHourButConditionalOff", [](DecisionCase& c) {
    c.hours_rules = true;
    c.prev_slot = 19;
    c.conditional = false;
  });
  add("OtherEventOtherRules", [](DecisionCase& c) {
    c.prev_event = "DAY";
    c.cur_event = "NIGHT";
    c.repack = true;
  });
  add("OtherEventSameRules", [](DecisionCase& c) {
    c.prev_event = "DAY";
    c.cur_event = "EVENING";
  });
  return v;
}

TEST(RepackDecisionTest, Table) {
  for (const DecisionCase& c : DecisionCases()) {
    // The trace adds the case name to a failure message, which would otherwise give only the line
    // inside the loop.
    SCOPED_TRACE(c.name);
    RunContext ctx;
    ctx.settings.ADDRESS = {A(2, 50, 1)};
    ctx.settings.REPACKONROUTECHANGE = c.route_on;
    ctx.settings.REPACKONINDEXCHANGE = c.index_on;
    ctx.settings.CONDITIONALREPACK = c.conditional;
    ctx.settings.DISABLEIMPLICITREPACK = c.disable_implicit;
    ctx.state.hours_rules_present = c.hours_rules;
    ctx.state.prev_slot = c.prev_slot;
    ctx.state.now_slot = c.now_slot;
    ctx.options.repack_given = c.repack_given;
    ctx.options.repack_mask = c.repack_mask;
    RoutingRule day, night, evening;
    day.event_bound = night.event_bound = evening.event_bound = true;
    day.event = "DAY";
    // DAY and EVENING get the same mask, and NIGHT covers all of zone 2. Going from DAY to NIGHT
    // therefore changes the rules in force, while going from DAY to EVENING changes only the name.
    day.mask = evening.mask = A(2, 50, AddrAny, AddrAny);
    night.event = "NIGHT";
    night.mask = A(2, AddrAny, AddrAny, AddrAny);
    evening.event = "EVENING";
    ctx.rules.routing = {day, night, evening};

    EventState ev;
    ev.previous_usable = c.usable;
    EventRecord& prev = ev.previous_event;
    EventRecord& cur = ev.current_event;
    if (!c.usable) prev = UnknownPreviousEvent();
    cur.route_time = 1000;
    cur.route_size = 50;
    cur.index_time = 2000;
    cur.index_size = c.index_size_now;
    if (c.usable) {
      // The differing values are one off, and in both directions: an older time, 999 against 1000,
      // and a larger size, 51 against 50. Being different is what counts, not being newer.
      prev.route_time = c.route_time_differs ? 999 : 1000;
      prev.route_size = c.route_size_differs ? 51 : 50;
      prev.index_time = c.index_differs ? 1999 : 2000;
      prev.index_size = c.index_size_now;
      prev.event_name = c.prev_event;
      prev.event_rule_used = c.prev_rule_used;
    }
    cur.event_name = c.cur_event;

    testing::internal::CaptureStdout();
    const ChangeReport r = DecideRepack(ctx, ev);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.repack, c.repack);
    if (c.repack) {
      // The mask means something only when a repack was decided. It is either all wildcards or, in
      // the one narrower case, the 2:* that was asked for.
      EXPECT_EQ(r.mask == A(AddrAny, AddrAny, AddrAny, AddrAny), c.full);
      if (!c.full) {
        EXPECT_EQ(r.mask, A(2, AddrAny, AddrAny, AddrAny));
      }
    }
    // Comparing the search result with a flag checks both ways: an expected line must be there and
    // an unexpected one must not.
    EXPECT_EQ(out.find("Route file was changed") != std::string::npos, c.route_line) << out;
    EXPECT_EQ(out.find("Nodelist index was changed") != std::string::npos, c.index_line) << out;
  }
}

class OutboundScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.ADDRESS = {A(2, 5020, 1)};
    ctx.settings.OUTBOUND = dir / "out/";
    ctx.settings.DOMAIN = "fidonet";
    ctx.settings.DOMAINKLUDGE = {{21, "othernet"}};
    // Unpacked messages go into this directory, which is created below because the base is not
    // opened when it is missing; one test relies on that.
    ctx.settings.DYNAMICPATH = dir / "dyn/";
    ctx.settings.TASKNUMBER = 3;
    LogSetup(ctx.log, "KVR ", dir / "k.log", kLogLevelsAll);
    ASSERT_TRUE(InitPacketCache(&session.packet));
    MakeDirs(dir / "dyn");
  }
  std::vector<std::string> DynamicMessages() {
    std::vector<std::string> out;
    for (const std::string& n : ListDir(dir / "dyn")) {
      // Names that are not a message number give 0 and are skipped, so the result holds the
      // contents of the messages alone.
      if (FidoNumberOfName(n) != 0) out.push_back(ReadFile(dir / ("dyn/" + n)));
    }
    return out;
  }
  // Repacks for every node, expecting the run to end; the exit code it asks for (0 if it went
  // on) and the screen output.
  int RepackAllEndingInExit(std::string* out) {
    testing::internal::CaptureStdout();
    // The request to end the run comes back as a status, so the test can read the exit code
    // without the process stopping.
    const Status repacked = RepackWithMask(ctx, session, A(AddrAny, AddrAny, AddrAny, AddrAny));
    *out = testing::internal::GetCapturedStdout();
    return repacked.code();
  }
  TempDir dir;
  RunContext ctx;
  ScanSession session;
};

TEST_F(OutboundScanTest, LayoutOfZonesDomainsAndPoints) {
  const std::string full = Packet(true);
  // 012c is 300 and 0004 is 4, so the file is for 2:300/4. Inside that node's pnt directory the
  // name gives the point instead, so 00000007 is 2:300/4.7.
  WriteFile(dir / "out/012c0004.cut", full);
  WriteFile(dir / "out/012C0005.HUT", full);          // upper case names count too
  WriteFile(dir / "out/012c0006.dut", full);          // direct mail stays
  WriteFile(dir / "out/012c0007.flo", "");
  WriteFile(dir / "out/readme.out", full);            // not eight hex digits
  WriteFile(dir / "out/012c0004.pnt/00000007.out", full);
  WriteFile(dir / "out/012c0004.pnt/0000000g.out", full);
  WriteFile(dir / "out.003/00010002.iut", full);
  // 015 is hex for 21, the zone configured for othernet, which makes this packet one for 21:5/6.
  WriteFile(dir / "othernet.015/00050006.out", full);
  WriteFile(dir / "other.003/00010003.out", full);    // neither the outbound's name nor a domain
  WriteFile(dir / "out.3/00010004.out", full);        // not three hex digits

  std::vector<NetAddress> nodes;
  for (const OutboundPacket& p : ListOutboundPackets(ctx.settings, A(AddrAny, AddrAny, AddrAny, AddrAny))) {
    nodes.push_back(p.node);
  }
  // The order in which a directory is listed is not fixed, so the nodes are sorted before they are
  // compared.
  std::sort(nodes.begin(), nodes.end());
  const std::vector<NetAddress> want = {A(2, 300, 4), A(2, 300, 4, 7), A(2, 300, 5), A(3, 1, 2),
                                        A(21, 5, 6)};
  EXPECT_EQ(nodes, want);
  const auto zone3 = ListOutboundPackets(ctx.settings, A(3, AddrAny, AddrAny, AddrAny));
  ASSERT_EQ(zone3.size(), 1u);
  // The stem is the path without its extension, so it serves for a node's flag as well as for its
  // packets.
  EXPECT_EQ(zone3[0].stem, dir / "out.003/00010002");
}

TEST_F(OutboundScanTest, CollectsUnderBusyFlagsAndSkipsBusyNodes) {
  WriteFile(dir / "out/012c0004.cut", Packet(true));
  WriteFile(dir / "out/012c0005.out", Packet(false));  // 60 bytes: nothing to repack
  WriteFile(dir / "out/012c0006.hut", "");             // empty
  WriteFile(dir / "out/012c0008.out", Packet(true));
  WriteFile(dir / "out/012c0008.bsy", "binkd\n");      // the mailer works on this node
  WriteFile(dir / "out.003/00010002.out", Packet(true));

  testing::internal::CaptureStdout();
  // A busy node is no failure of the step: the status stays ok, and the skipped node shows only in
  // the screen line and in exit_floor, which becomes 2.
  EXPECT_TRUE(RepackWithMask(ctx, session, A(2, AddrAny, AddrAny, AddrAny)).ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Repacking messages..."), std::string::npos);
  EXPECT_NE(out.find("2:300/8 is busy now"), std::string::npos) << out;
  EXPECT_TRUE(ctx.state.scan_dynamic_first);
  EXPECT_TRUE(ctx.state.packets_unpacked);
  EXPECT_EQ(ctx.state.exit_floor, 2);
  EXPECT_FALSE(Exists(dir / "out/012c0004.cut"));
  EXPECT_TRUE(Exists(dir / "out/012c0005.out"));
  EXPECT_TRUE(Exists(dir / "out/012c0006.hut"));
  EXPECT_TRUE(Exists(dir / "out/012c0008.out"));
  // The flag belongs to the mailer, so it has to survive with its contents unchanged; only flags
  // set by this run may be removed.
  EXPECT_EQ(ReadFile(dir / "out/012c0008.bsy"), "binkd\n");
  EXPECT_TRUE(Exists(dir / "out.003/00010002.out"));  // zone 3 is not in the mask
  EXPECT_FALSE(Exists(dir / "out/012c0004.bsy"));     // our flag went again
  const std::vector<std::string> msgs = DynamicMessages();
  // One message is expected, because 2:300/4 is the only node in the mask that is free and has
  // mail in its packet.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("Unpacked from 2:300/4\r"), std::string::npos);
  EXPECT_TRUE(session.outbound.flags.HeldCount() == 0);
}

TEST_F(OutboundScanTest, DynamicBaseThatCannotBeOpenedEndsWith16) {
  ctx.settings.DYNAMICPATH = dir / "missing/";
  WriteFile(dir / "out/012c0004.cut", Packet(true));
  std::string out;
  const int code = RepackAllEndingInExit(&out);
  EXPECT_EQ(code, 16);
  EXPECT_NE(out.find("Error opening dynamic message base!\a"), std::string::npos);
  // The base is opened before any packet is touched, so a failure here must leave the mail in the
  // outbound.
  EXPECT_TRUE(Exists(dir / "out/012c0004.cut"));
}

TEST_F(OutboundScanTest, DynamicBaseErrorWhileUnpackingEndsWith16) {
  WriteFile(dir / "dyn/31999.msg", std::string(200, '\0'));  // no number left for new mail
  WriteFile(dir / "out/012c0004.cut", Packet(true));
  std::string out;
  const int code = RepackAllEndingInExit(&out);
  EXPECT_EQ(code, 16);
  EXPECT_NE(out.find("Dynamic message base error 1003\a"), std::string::npos) << out;
  EXPECT_NE(ReadFile(dir / "k.log").find("Error 1003 in dynamic message base"), std::string::npos);
  // The packet is back under its own name and the busy flag is released, so the mail is not lost
  // and a later run can take it again.
  EXPECT_TRUE(Exists(dir / "out/012c0004.cut"));
  EXPECT_FALSE(Exists(dir / "out/012c0004.bsy"));
}

// Claims a killed run left in a point directory and in a zone outbound are undone at the start
// of the step, before anything is decided: the packets are back, and the messages above 2,
// which are not those of the packets, stay.
TEST_F(OutboundScanTest, InterruptedUnpacksAreUndoneEverywhere) {
  const std::string full = Packet(true);
  // A claimed packet is renamed to a dot, its old name, a message number and the word unpacking.
  // The number, 2 here, marks where the base stood at the claim, so only messages above it can
  // have come from this packet.
  WriteFile(dir / "out/012c0004.pnt/.00000007.out.2.unpacking", full);
  WriteFile(dir / "out.003/.00010002.iut.2.unpacking", full);
  // A leading dot alone does not make a claim; this file must be neither renamed nor removed.
  WriteFile(dir / "out/.readme.txt", "not a claim");
  for (const char* n : {"1.msg", "2.msg", "3.msg"}) WriteFile(dir / ("dyn/" + std::string(n)), "m");
  testing::internal::CaptureStdout();
  const Status recovered = RecoverInterruptedUnpacks(ctx);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(recovered.ok()) << recovered.ToString();
  EXPECT_EQ(ReadFile(dir / "out/012c0004.pnt/00000007.out"), full);
  EXPECT_EQ(ReadFile(dir / "out.003/00010002.iut"), full);
  // Comparing the whole listing proves more than the packet's return: the claim name must be gone
  // as well.
  EXPECT_EQ(ListDir(dir / "out/012c0004.pnt"), std::vector<std::string>{"00000007.out"});
  EXPECT_EQ(ListDir(dir / "out.003"), std::vector<std::string>{"00010002.iut"});
  EXPECT_TRUE(Exists(dir / "out/.readme.txt"));
  EXPECT_EQ(ListDir(dir / "dyn"), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  const std::string log = ReadFile(dir / "k.log");
  EXPECT_NE(log.find("Interrupted unpacking of " + dir / "out.003/00010002.iut undone"),
            std::string::npos) << log;
}

// The step as the run calls it, run after run: a busy node left out of a full repack stays
// due while its flag is held, and is repacked alone once it is free; a repack by /R of other
// nodes takes the due one along; an error of the dynamic base forgets nothing that was due.
TEST_F(OutboundScanTest, BusyNodeStaysDueUntilItsPacketsAreTaken) {
  // The record of nodes still due is kept in the home directory, under the task number in hex: 3
  // gives 003.
  ctx.state.home_dir = dir.path() + "/";
  const std::string due = dir / "KORRPEND.003";
  auto step = [&](bool changed, std::string* out) {
    EventState ev;
    ev.previous_usable = !changed;
    if (changed) ev.previous_event = UnknownPreviousEvent();
    // The stamps are made equal after the previous record is filled in, so no route or index
    // change adds to the decision. A step with changed set repacks everything because its record
    // is unusable; the others act only on due nodes or on /R.
    ev.previous_event.route_time = ev.current_event.route_time = 1;
    ev.previous_event.route_size = ev.current_event.route_size = 2;
    ev.previous_event.index_size = ev.current_event.index_size = 0;
    testing::internal::CaptureStdout();
    const Status done = DetectChangesAndRepack(ctx, ev, session);
    *out = testing::internal::GetCapturedStdout();
    return done.code();
  };
  std::string out;
  WriteFile(dir / "out/012c0004.cut", Packet(true));
  WriteFile(dir / "out/012c0008.out", Packet(true));
  WriteFile(dir / "out/012c0008.bsy", "binkd\n");
  step(true, &out);
  EXPECT_FALSE(Exists(dir / "out/012c0004.cut"));
  // 2:300/4 was taken and is not listed; only the node skipped for its flag is kept for the next
  // run.
  EXPECT_EQ(ReadFile(due), "2:300/8\n");

  // Nothing changed and the flag still held: tried again, still due.
  ctx.state.exit_floor = 0;
  step(false, &out);
  EXPECT_NE(out.find("Repack of 2:300/8 is still due"), std::string::npos) << out;
  EXPECT_NE(out.find("2:300/8 is busy now"), std::string::npos) << out;
  EXPECT_EQ(ctx.state.exit_floor, 2);
  EXPECT_EQ(ReadFile(due), "2:300/8\n");

  // An error of the dynamic base on a repack by /R: the due node stays due.
  WriteFile(dir / "out/012c0005.out", Packet(true));
  WriteFile(dir / "dyn/31999.msg", std::string(200, '\0'));
  ctx.options.repack_given = true;
  ctx.options.repack_mask = "2:300/5";
  // The failure strikes while 2:300/5 is being unpacked. The record must come through it
  // unchanged, or the older debt to 2:300/8 would be forgotten.
  EXPECT_EQ(step(false, &out), 16);
  EXPECT_EQ(ReadFile(due), "2:300/8\n");
  IgnoreStatus(PlatformDelete(dir / "dyn/31999.msg"),
               "the test goes on the same whether the file was there");

  // Free again: /R for 2:300/5 takes the due 2:300/8 along, and nothing is due any more.
  IgnoreStatus(PlatformDelete(dir / "out/012c0008.bsy"),
               "the test goes on the same whether the file was there");
  step(false, &out);
  EXPECT_FALSE(Exists(dir / "out/012c0005.out"));
  EXPECT_FALSE(Exists(dir / "out/012c0008.out"));
  EXPECT_FALSE(Exists(due));
  // One message each came from 2:300/4, 2:300/5 and 2:300/8; the file numbered 31999 was deleted
  // before this step.
  EXPECT_EQ(DynamicMessages().size(), 3u);
  ctx.options.repack_given = false;
  // With no change, no request and no node due, the step must not even start repacking.
  step(false, &out);
  EXPECT_EQ(out.find("Repacking"), std::string::npos) << out;
}

TEST_F(OutboundScanTest, RepackFlagFile) {
  ctx.state.home_dir = dir.path() + "/";
  ctx.settings.TASKNUMBER = 10;
  ctx.settings.CREATEREPACKFLAG = true;
  CreateRepackFlag(ctx);
  EXPECT_FALSE(Exists(dir / "KORREPCK.00A"));  // nothing was unpacked
  ctx.state.packets_unpacked = true;
  // Old contents are put there first to show that an existing flag file is emptied and not just
  // left in place.
  WriteFile(dir / "KORREPCK.00A", "old");
  CreateRepackFlag(ctx);
  EXPECT_TRUE(Exists(dir / "KORREPCK.00A"));
  EXPECT_EQ(ReadFile(dir / "KORREPCK.00A"), "");
}

}  // namespace
}  // namespace korvane::test
