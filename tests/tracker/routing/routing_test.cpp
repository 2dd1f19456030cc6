// Tests of the routing decision over a compiled fixture nodelist: rules and events, targets
// with "#", flavours, destination checks, routing commands, flag and hours conditions, loops.
#include "tracker/routing/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "tests/support/address_literal.h"
#include "tests/support/compiled_nodelist.h"
#include "tests/support/test_support.h"
#include "tracker/routing/routing_nodelist.h"
#include "tracker/routing/routing_own.h"

namespace korvane::test {
namespace {

// Checks how a message gets its next hop and flavour, against a small nodelist compiled once for
// the whole suite. A test sets rules and settings in ctx and usually calls Decide, which builds
// the input, runs DecideRoute and stores any bounce it asks for. Other tests call single steps
// directly, such as RouteByRules, the flag and hours conditions or the loop check. Rules are tried
// in their order in ctx.rules.routing, so many expectations depend on which rule stands first.
constexpr uint16_t kAny = AddrAny;
// Stands in a rule's target for a part that is looked up in the nodelist, while kAny there takes
// over the destination's part.
constexpr uint16_t kHash = AddrHash;

// Zone 2, region 50 with nets 5020 (hub 30 over 31..34) and 300; net 6000 is not listed.
constexpr char kNodelist[] =
    ";A fixture nodelist\r\n"
    "Zone,2,Zone_Two,Europe,Zc,-Unpublished-,300,CM\r\n"
    "Region,50,Region_50,Russia,Rc,-Unpublished-,300\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-095-1,9600,CM,XA\r\n"
    ",1,Node_One,Moscow,Ivan_Petrov,7-095-2,9600,CM,XA,U,TAB\r\n"
    "Hub,30,Hub_Thirty,Moscow,Hub_Sysop,7-095-3,9600,XA,#02\r\n"
    ",31,Node_31,Moscow,N31,7-095-4,9600,XA,UTAB,Tcx\r\n"
    "Down,32,Node_32,Moscow,N32,-Unpublished-,300\r\n"
    "Hold,33,Node_33,Moscow,N33,-Unpublished-,300\r\n"
    "Pvt,34,Node_34,Moscow,N34,-Unpublished-,300\r\n"
    ",35,Node_35,Moscow,N35,7-095-5,300\r\n"
    "Host,300,Other_Net,Tver,Other_Host,7-082-1,9600\r\n"
    ",4,Node_4,Tver,N4,7-082-2,9600\r\n"
    ",5,Node_5,Tver,N5,7-082-3,9600\r\n"
    ",6,Node_6,Tver,N6,7-082-4,9600\r\n"
    ",7,Node_7,Tver,N7,7-082-5,9600\r\n"
    "\x1a";

// The compiled nodelist is shared by all tests and only read. ctx, routing and bounces are new for
// each test, so changed settings do not leak into the next one.
class RoutingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The result is only stored here. SetUp checks it, so a failed compile fails each test and
    // shows the compiler's output.
    compile_ = CompileNodelist(dir_->path(), kNodelist);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(compile_.exit_code, 0) << compile_.out;
    ASSERT_EQ(ctx.index.Open(dir_->path() + "/", 0).code(), 0);
    // The order counts: the first address is used where no own address lies closer.
    ctx.settings.ADDRESS = {A(2, 5020, 100), A(2, 300, 1)};
    // Destinations in zone 2 must be listed. Other zones match no entry and are not looked up.
    ctx.settings.CHECKLISTED = {CheckedMask{A(2, kAny, kAny, kAny), true}};
  }
  void TearDown() override { IgnoreStatus(ctx.index.Close(), "the test is done with the file"); }

  // Naming an event makes the rule event bound; an empty name makes it a global one.
  static RoutingRule Rule(NetAddress target, NetAddress mask, Flavour f,
                          const std::string& event = "") {
    RoutingRule r;
    r.target = target;
    r.mask = mask;
    r.flavour = f;
    r.event_bound = !event.empty();
    r.event = event;
    return r;
  }

  // Leaves lines null by default, which stands for a message without gathered control lines.
  RouteDecision Decide(NetAddress origin, NetAddress destination, MessageFlags flags,
                       const ControlLineState* lines = nullptr, bool dynamic = false) {
    RouteInput in;
    in.origin = origin;
    in.destination = destination;
    in.flags = flags;
    in.lines = lines;
    in.dynamic = dynamic;
    RouteDecision d = DecideRoute(ctx, routing, in);
    // The list grows with each call, so a test that counts bounces clears it between decisions.
    if (d.bounce_due) bounces.push_back(d.bounce);  // the bounces the decisions asked for
    return d;
  }

  static MessageFlags Local() {
    MessageFlags f;
    f.local = true;
    return f;
  }

  std::string Entry(NetAddress a) {
    uint16_t region = 0, hub = 0;
    std::string line;
    ctx.index.LookupNode(a, &region, &hub, &line);
    return line;
  }

  static TempDir* dir_;
  static RunResult compile_;
  // Holds settings, rules and the open index together. Tests change it directly before they
  // decide.
  RunContext ctx;
  RoutingState routing;
  std::vector<BounceRequest> bounces;
};

TempDir* RoutingTest::dir_ = nullptr;
RunResult RoutingTest::compile_;

TEST_F(RoutingTest, GlobalRuleUnlessTheCurrentEventOverrides) {
  ctx.rules.routing = {
      Rule(A(2, 5020, 1), A(2, kAny, kAny, kAny), Flavour::Normal),       // A
      Rule(A(2, 5020, 30), A(2, 5020, kAny, kAny), Flavour::Crash, "X"),  // B
      Rule(A(2, 5020, 1), A(2, 6000, kAny, kAny), Flavour::Direct),       // global, too late
      Rule(A(2, 5020, 31), A(2, 5020, kAny, kAny), Flavour::Hold, "Y"),   // C
  };
  struct Case {
    const char* event;
    NetAddress destination;
    NetAddress hop;
    Flavour flavour;
    bool event_used;
  } cases[] = {
      {"Y", A(2, 5020, 35), A(2, 5020, 31), Flavour::Hold, true},
      {"X", A(2, 5020, 35), A(2, 5020, 30), Flavour::Crash, true},
      {"X", A(2, 300, 5), A(2, 5020, 1), Flavour::Normal, false},
      {"", A(2, 5020, 35), A(2, 5020, 1), Flavour::Normal, false},
      {"X", A(2, 6000, 1), A(2, 5020, 1), Flavour::Normal, false},  // A, not the late global rule
      {"X", A(1, 1, 1), ZeroAddress, Flavour::Hold, false},
  };
  // With event X, 2:5020/35 goes by B although the global A stands earlier and matches too. For
  // 2:300/5, B does not match and A remains. Where no rule matches, the hop is zero and the
  // flavour Hold.
  for (const Case& c : cases) {
    routing.current_event = c.event;
    // Cleared before each call, so that the flag tells about this case and not about an earlier
    // one.
    routing.event_rule_used = false;
    const RuleRoute r = RouteByRules(ctx, routing, c.destination);
    EXPECT_EQ(r.hop, c.hop) << c.event << " " << FormatAddress(c.destination);
    EXPECT_EQ(r.flavour, c.flavour) << c.event << " " << FormatAddress(c.destination);
    EXPECT_EQ(routing.event_rule_used, c.event_used) << c.event;
  }
}

TEST_F(RoutingTest, HashTargetsComeFromTheNodelist) {
  // A # in the node part gives the hub under which the destination is listed, or the net's host,
  // node 0, if there is none. A # in the net part gives the region: 2:5020/77 leads to 2:50/0.
  struct Case {
    NetAddress target;
    NetAddress destination;
    NetAddress resolved;
  } cases[] = {
      {A(kAny, kAny, kHash, 0), A(2, 5020, 31), A(2, 5020, 30)},
      {A(kAny, kAny, kHash, 0), A(2, 5020, 1), A(2, 5020, 0)},   // before every hub
      {A(kAny, kAny, kHash, 0), A(2, 5020, 77), A(2, 5020, 0)},  // not listed
      {A(kAny, kHash, kHash, 0), A(2, 5020, 77), A(2, 50, 0)},   // region from the net's host
      {A(kAny, kHash, kHash, 0), A(2, 6000, 1), A(2, 0, 0)},     // net not listed either
      {A(kAny, kAny, kAny, kAny), A(2, 300, 4, 9), A(2, 300, 4, 9)},
      {NullAddress, A(2, 300, 4), NullAddress},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTarget(ctx, c.target, c.destination), c.resolved)
        << FormatAddressMask(c.target) << " for " << FormatAddress(c.destination);
  }
}

TEST_F(RoutingTest, FlavourOfTheMessage) {
  // The one rule sends all mail to 2:5020/1 as Normal. A hop of 2:300/5 below therefore means that
  // the rules were passed over.
  ctx.rules.routing = {Rule(A(2, 5020, 1), A(kAny, kAny, kAny, kAny), Flavour::Normal)};
  const uint32_t cra = 1u << FlagsCodeBit("CRA"), hld = 1u << FlagsCodeBit("HLD");
  // The last two arguments of CollectMessageFlags are the JAM base and local mail. The same Crash
  // and Hold bits mean Direct in a FIDO base but Hold in a JAM base, and flavour codes of transit
  // mail are ignored.
  struct Case {
    const char* name;
    MessageFlags flags;
    NetAddress hop;
    Flavour flavour;
  } cases[] = {
      {"FIDO Crash+Hold is direct",
       CollectMessageFlags(kFtsCrash | kFtsHoldForPickup, 0, false, true), A(2, 300, 5),
       Flavour::Direct},
      {"CRA+HLD codes", CollectMessageFlags(0, cra | hld, false, true), A(2, 5020, 1),
       Flavour::Hold},
      {"JAM Crash+Hold", CollectMessageFlags(kFtsCrash | kFtsHoldForPickup, 0, true, true),
       A(2, 5020, 1), Flavour::Hold},
      {"transit CRA", CollectMessageFlags(0, cra, false, false), A(2, 5020, 1), Flavour::Normal},
      {"local crash", CollectMessageFlags(kFtsCrash, 0, false, true), A(2, 5020, 1),
       Flavour::Crash},
  };
  for (const Case& c : cases) {
    const RouteDecision d = Decide(A(2, 5020, 100), A(2, 300, 5), c.flags);
    EXPECT_EQ(d.action, RouteAction::kRoute) << c.name;
    EXPECT_EQ(d.hop, c.hop) << c.name;
    EXPECT_EQ(d.hop_flavour, c.flavour) << c.name;
  }
  // FLAVORSASSUMEDIRECT: crash mail also goes to the destination itself, still as Crash.
  ctx.settings.FLAVORSASSUMEDIRECT = true;
  RouteDecision assumed =
      Decide(A(2, 5020, 100), A(2, 300, 5), CollectMessageFlags(kFtsCrash, 0, false, true));
  EXPECT_EQ(assumed.hop, A(2, 300, 5));
  EXPECT_EQ(assumed.hop_flavour, Flavour::Crash);
  ctx.settings.FLAVORSASSUMEDIRECT = false;
  // The setting is off again, so the direct hop here comes from the two attribute bits alone.
  const RouteDecision d =
      Decide(A(2, 5020, 100), A(2, 300, 5),
             CollectMessageFlags(kFtsCrash | kFtsHoldForPickup, 0, false, true));
  // Crash with Hold has no code of its own in the message, so DIR is handed on as an extra flag.
  // Transit mail gets none, even with CRA.
  EXPECT_EQ(d.extra_flags, 1u << FlagsCodeBit("DIR"));
  EXPECT_EQ(
      Decide(A(2, 300, 5), A(2, 300, 6), CollectMessageFlags(0, cra, false, false)).extra_flags, 0u);
}

TEST_F(RoutingTest, DestinationChecks) {
  ctx.rules.routing = {Rule(A(2, 5020, 1), A(kAny, kAny, kAny, kAny), Flavour::Normal)};
  struct Case {
    // Net 0 and zone 0 are refused as malformed even with a rule that matches everything. A Down
    // node is refused, but a Hold node such as 2:5020/33 passes. LISTED9999 decides whether node
    // 9999 counts as listed.
    NetAddress destination;
    bool listed9999;
    std::string reason;  // empty: passes
  } cases[] = {
      {A(2, 0, 5), true, "INCORRECT"},    {A(0, 5020, 1), true, "INCORRECT"},
      {A(2, 5020, 9999), true, ""},       {A(2, 5020, 9999), false, "UNLISTED"},
      {A(2, 5020, 77), true, "UNLISTED"}, {A(2, 5020, 32), true, "DOWN"},
      {A(2, 5020, 33), true, ""},         {A(2, 5020, 100, 3), true, ""},  // our own node
      {A(2, 300, 5, 2), true, ""},  // a point of a listed node
  };
  for (const Case& c : cases) {
    ctx.settings.LISTED9999 = c.listed9999;
    bounces.clear();
    const RouteDecision d = Decide(A(2, 300, 5), c.destination, MessageFlags());
    EXPECT_EQ(d.bounced, !c.reason.empty()) << FormatAddress(c.destination);
    EXPECT_EQ(d.bounce_reason, c.reason) << FormatAddress(c.destination);
    if (!c.reason.empty()) {
      // Refused mail keeps no route: the rule's hop is not filled in, and the flavour is Hold.
      EXPECT_EQ(d.hop, ZeroAddress);
      EXPECT_EQ(d.hop_flavour, Flavour::Hold);
      ASSERT_EQ(bounces.size(), 1u);
      EXPECT_EQ(bounces[0].kind, BounceRequest::Kind::kBadDestination);
      EXPECT_EQ(bounces[0].origin, A(2, 300, 5));
      // The bounce is sent from 2:5020/100, although 2:300/1 shares the net of the origin.
      EXPECT_EQ(bounces[0].own_address, A(2, 5020, 100));
    }
  }
  // Not looked up without a CHECKLISTED entry, or under an exclude that comes first.
  ctx.settings.CHECKLISTED = {CheckedMask{A(2, 5020, kAny, kAny), false},
                              CheckedMask{A(2, kAny, kAny, kAny), true}};
  std::string reason;
  // The first matching entry decides. Node 77 is unlisted in both nets, but the exclude for net
  // 5020 lets it pass there, while 2:300/77 falls through to the second entry and fails.
  EXPECT_TRUE(PassesNodelistCheck(ctx, A(2, 5020, 77), &reason));
  EXPECT_FALSE(PassesNodelistCheck(ctx, A(2, 300, 77), &reason));
  // The dynamic base is not checked.
  EXPECT_FALSE(Decide(A(2, 300, 5), A(2, 0, 5), MessageFlags(), nullptr, true).bounced);
}

TEST_F(RoutingTest, RoutingCommand) {
  ctx.rules.routing = {Rule(A(2, 5020, 1), A(kAny, kAny, kAny, kAny), Flavour::Normal)};
  // The first mask covers the systems a command may name: 2:5020/31 lies inside it, 2:300/6 does
  // not.
  ctx.settings.CANROUTETO = {RoutePermission{A(2, 5020, kAny, kAny), A(kAny, kAny, kAny, kAny)}};
  ControlLineState lines;
  lines.route_seen = true;
  struct Case {
    NetAddress command;
    NetAddress hop;
    Flavour flavour;
    bool keep;
  } cases[] = {
      {A(2, 5020, 31), A(2, 5020, 31), Flavour::Direct, true},
      {A(2, 5020, 33), A(2, 5020, 1), Flavour::Normal, false},  // a Hold node: the rules decide
      {A(2, 300, 6), A(2, 5020, 1), Flavour::Normal, false},    // not allowed by CANROUTETO
  };
  for (const Case& c : cases) {
    lines.route_hop = c.command;
    const RouteDecision d = Decide(A(2, 300, 5), A(2, 300, 7), MessageFlags(), &lines);
    EXPECT_EQ(d.hop, c.hop) << FormatAddress(c.command);
    EXPECT_EQ(d.hop_flavour, c.flavour) << FormatAddress(c.command);
    // The command is kept only when it was followed. Once the rules have chosen another hop, the
    // rest of the list would no longer fit the way the mail takes.
    EXPECT_EQ(d.keep_route, c.keep) << FormatAddress(c.command);
  }
  // A command that the reader found to name no foreign system is no command.
  lines.route_seen = false;
  // The hop is a good one on purpose: route_seen alone decides whether it is looked at.
  lines.route_hop = A(2, 5020, 31);
  EXPECT_EQ(Decide(A(2, 300, 5), A(2, 300, 7), MessageFlags(), &lines).hop, A(2, 5020, 1));
}

TEST_F(RoutingTest, FlagListsAndConditions) {
  // The list starts after the speed field. Flags behind a bare U get a U in front, so U,TAB
  // becomes U,UTAB and the Tcx after UTAB becomes UTcx.
  EXPECT_EQ(NodeFlagList(Entry(A(2, 5020, 1))), "CM,XA,U,UTAB");
  EXPECT_EQ(NodeFlagList(Entry(A(2, 5020, 31))), "XA,UTAB,UTcx");
  // Blanks and commas both separate, all parts must hold, and an exclamation mark demands absence.
  // U,TAB is read as the single flag UTAB, so node 31 matches without a bare U. Case is ignored
  // for xa but counts in Tcx, where it tells full from half hours.
  struct Case {
    const char* condition;
    bool node1;
    bool node31;
  } cases[] = {
      {"CM !XX", true, false},     {"CM,!XA", false, false}, {"U,TAB", true, true},
      {"UTAB", true, true},        {"U,Tcx", false, true},   {"U,TCX", false, false},
      {"XA U !TAB", false, false}, {"", true, true},         {"xa", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlagsMatch(NodeFlagList(Entry(A(2, 5020, 1))), c.condition), c.node1) << c.condition;
    EXPECT_EQ(FlagsMatch(NodeFlagList(Entry(A(2, 5020, 31))), c.condition), c.node31)
        << c.condition;
  }
  // A ?F rule tests the flags of its target.
  RoutingRule cm = Rule(A(2, 5020, 1), A(2, kAny, kAny, kAny), Flavour::Crash);
  cm.condition = RuleCondition::Flags;
  cm.condition_text = "CM !XA";
  RoutingRule tab = Rule(A(2, 5020, 1), A(2, kAny, kAny, kAny), Flavour::Hold);
  tab.condition = RuleCondition::Flags;
  tab.condition_text = "U,TAB";
  ctx.rules.routing = {cm, tab};
  // Node 1 has CM but also XA, so the first rule fails on its !XA and the second one, satisfied by
  // UTAB, decides. The destination 2:300/4 has neither flag.
  EXPECT_EQ(RouteByRules(ctx, routing, A(2, 300, 4)).flavour, Flavour::Hold);
}

TEST_F(RoutingTest, OnlineSlots) {
  // The second number is a half-hour slot of the day: 5 is 02:30 and 18 is 09:00.
  ctx.settings.ZMH = {ZoneMailHour{2, 5}, ZoneMailHour{1, 18}};
  // The end is exclusive and the day has 48 slots: slots(5, 7) is 02:30 to 03:30, slots(47, 1)
  // sets bits 47 and 0. In a Txy flag a capital letter is the full hour and a small one the half
  // hour after it, so Wc runs from slot 44 to 5.
  auto slots = [](int from, int to) {  // slots from..to-1, wrapping
    uint64_t s = 0;
    for (int i = from; i != to; i = (i + 1) % 48) s |= uint64_t{1} << i;
    return s;
  };
  struct Case {
    NetAddress node;
    uint64_t slots;
    // The end is exclusive here too. 255 in both means that there is no work window, while CM has
    // 0 and 0 together with all slots.
    uint8_t start, end;
  } cases[] = {
      {A(2, 5020, 1), kAllSlots, 0, 0},  // CM
      // TAB (00:00-01:00) and then Tcx (02:30-23:30), the last of which is the work window.
      {A(2, 5020, 31), slots(0, 2) | slots(5, 47), 5, 47},
      {A(2, 5020, 30), slots(5, 7), 255, 255},  // #02: the ZMH that starts in hour 2
      {A(2, 300, 4), slots(5, 7), 255, 255},    // no flag: its zone's ZMH
      {A(2, 5020, 32), 0, 255, 255},            // Down
      {A(2, 5020, 34), 0, 255, 255},            // Pvt
  };
  for (const Case& c : cases) {
    const OnlineSlots o = NodeOnlineSlots(ctx.settings, c.node, Entry(c.node));
    EXPECT_EQ(o.slots, c.slots) << FormatAddress(c.node);
    EXPECT_EQ(o.window_start, c.start) << FormatAddress(c.node);
    EXPECT_EQ(o.window_end, c.end) << FormatAddress(c.node);
  }
  // A zone mail hour in the last half hour of the day runs on past midnight.
  ctx.settings.ZMH = {ZoneMailHour{2, 47}};
  // The hour that starts at 23:30 must fill the slot at midnight as well, and not a bit beyond 47.
  EXPECT_EQ(NodeOnlineSlots(ctx.settings, A(2, 300, 4), Entry(A(2, 300, 4))).slots, slots(47, 1));
  // A Txy window over midnight.
  EXPECT_EQ(NodeOnlineSlots(ctx.settings, A(2, 1, 1), ",1,N,L,S,P,300,UTWc").slots, slots(44, 5));
}

TEST_F(RoutingTest, HoursConditions) {
  RoutingRule in_hours = Rule(A(2, 5020, 31), A(2, kAny, kAny, kAny), Flavour::Crash);
  in_hours.condition = RuleCondition::InHours;
  in_hours.condition_address = A(2, 5020, 31);
  RoutingRule not_in_hours = Rule(A(2, 5020, 30), A(2, kAny, kAny, kAny), Flavour::Hold);
  not_in_hours.condition = RuleCondition::NotInHours;
  // With wildcards the condition is tested on the destination and not on a fixed node.
  not_in_hours.condition_address = A(kAny, kAny, kAny, kAny);  // the destination itself
  ctx.rules.routing = {in_hours, not_in_hours};
  struct Case {
    uint8_t now;
    NetAddress destination;
    NetAddress hop;
  } cases[] = {
      {10, A(2, 300, 4), A(2, 5020, 31)},  // 31 works 02:30-23:30
      {47, A(2, 300, 4), A(2, 5020, 30)},  // 31 is off; 300/4 has no hours at all
      {47, A(2, 5020, 1), ZeroAddress},    // CM: always in hours, so ?P fails
  };
  for (const Case& c : cases) {
    // Slot 10 is 05:00 and slot 47 is 23:30, the very slot at which the window of node 31 ends.
    ctx.state.now_slot = c.now;
    // In slot 10 both rules hold for 2:300/4, and the first one wins.
    EXPECT_EQ(RouteByRules(ctx, routing, c.destination).hop, c.hop) << int(c.now);
  }
}

TEST_F(RoutingTest, LoopDetection) {
  ctx.settings.CHECKLOOPS = true;
  const NetAddress own = A(2, 300, 1), hop = A(2, 5020, 1), x = A(2, 300, 5), y = A(2, 300, 6);
  // Only steps away from one of our addresses count. Steps to the planned hop make a loop once
  // they reach the limit; steps to another system must exceed it. So two steps to x are a loop
  // with a limit of 1 but not with 2.
  struct Case {
    std::vector<NetAddress> path;
    int count;
    bool loop;
  } cases[] = {
      {{x, own, hop, y}, 1, true},  // we gave it to the hop before
      {{x, own, hop, y}, 2, false},    {{own, hop, own, hop}, 2, true},
      {{own, x, own, x, y}, 1, true},  // we passed it to x twice
      {{own, x, own, x, y}, 2, false}, {{own, x}, 1, false},
      {{x, y, hop}, 1, false},  // never through us
  };
  for (const Case& c : cases) {
    ctx.settings.CHECKLOOPSCOUNT = c.count;
    EXPECT_EQ(LoopDetected(ctx.settings, c.path, hop), c.loop) << c.path.size() << " " << c.count;
  }
  ctx.settings.CHECKLOOPS = false;
  // The path would be a loop with a limit of 1; with the check off it is not examined.
  EXPECT_FALSE(LoopDetected(ctx.settings, {x, own, hop}, hop));
}

TEST_F(RoutingTest, LoopBouncedOrSentDirectly) {
  ctx.settings.CHECKLOOPS = true;
  ctx.rules.routing = {Rule(A(2, 5020, 1), A(kAny, kAny, kAny, kAny), Flavour::Normal)};
  ControlLineState lines;
  // The mail came from 2:300/5, passed us as 2:300/1 and went to 2:5020/1. The only rule would
  // send it there again.
  lines.via_path = {A(2, 300, 5), A(2, 300, 1), A(2, 5020, 1)};
  RouteDecision d = Decide(A(2, 300, 5), A(2, 5020, 31), MessageFlags(), &lines);
  EXPECT_TRUE(d.bounced);
  EXPECT_EQ(d.bounce_reason, "LOOP DETECTED");
  EXPECT_EQ(d.hop, ZeroAddress);
  ASSERT_EQ(bounces.size(), 1u);
  EXPECT_EQ(bounces[0].kind, BounceRequest::Kind::kLoop);

  bounces.clear();
  ctx.settings.BOUNCELOOPSDIRECT = {A(2, 5020, kAny, kAny)};
  d = Decide(A(2, 300, 5), A(2, 5020, 31, 2), MessageFlags(), &lines);
  EXPECT_FALSE(d.bounced);
  EXPECT_TRUE(d.loop_sent_direct);
  // The mail is for point 2 of the node, but the hop is the node itself, without the point.
  EXPECT_EQ(d.hop, A(2, 5020, 31));
  EXPECT_EQ(d.hop_flavour, Flavour::Direct);
  EXPECT_TRUE(bounces.empty());

  // A Hold destination cannot take it directly: bounced; an unlisted origin gets no bounce.
  d = Decide(A(2, 300, 77), A(2, 5020, 33), MessageFlags(), &lines);
  // bounced says that the mail is refused; a bounce request is a separate matter. Origin 2:300/77
  // is not in the nodelist, so there is nobody to send it to.
  EXPECT_TRUE(d.bounced);
  EXPECT_TRUE(bounces.empty());
}

TEST_F(RoutingTest, BossRouting) {
  ctx.rules.routing = {Rule(A(2, 5020, 1), A(2, kAny, kAny, kAny), Flavour::Normal)};
  // A point of a foreign boss writing here: its mail goes to the boss, and the rules send the
  // boss's mail elsewhere, so there is no route.
  RouteDecision d = Decide(A(2, 300, 7, 3), A(2, 5020, 31), Local());
  // The destination is replaced by the boss, 2:300/7. The rule then gives 2:5020/1, which is not
  // the boss, so the hop stays zero.
  EXPECT_TRUE(d.boss_routed);
  EXPECT_EQ(d.destination, A(2, 300, 7));
  EXPECT_EQ(d.hop, ZeroAddress);
  // Inserted at the front, because behind the zone-wide rule it would not be reached.
  ctx.rules.routing.insert(ctx.rules.routing.begin(),
                           Rule(A(2, 300, 7), A(2, 300, 7, kAny), Flavour::Crash));
  d = Decide(A(2, 300, 7, 3), A(2, 5020, 31), Local());
  EXPECT_EQ(d.hop, A(2, 300, 7));
  EXPECT_EQ(d.hop_flavour, Flavour::Crash);
  // Our own points are not boss routed.
  EXPECT_FALSE(Decide(A(2, 300, 1, 3), A(2, 5020, 31), Local()).boss_routed);
}

TEST_F(RoutingTest, HubZoneGateAndHeldHops) {
  // The target 2:5020/33 is marked Hold in the nodelist, which the HOLDHOLD part below needs.
  ctx.rules.routing = {Rule(A(2, 5020, 33), A(kAny, kAny, kAny, kAny), Flavour::Crash)};
  MessageFlags hub = Local();
  hub.hub_route = true;
  RouteDecision d = Decide(A(2, 5020, 100), A(2, 5020, 31), hub);
  // The hub of 2:5020/31 takes the place of the rule's hop, and with it the rule's Crash gives way
  // to Normal.
  EXPECT_EQ(d.hop, A(2, 5020, 30));
  EXPECT_EQ(d.hop_flavour, Flavour::Normal);

  MessageFlags gate = Local();
  gate.zone_gate = true;
  // Neither 1:100/2 nor the gate address is in the fixture nodelist, so the listing check is
  // switched off for the rest of the test.
  ctx.settings.CHECKLISTED.clear();
  d = Decide(A(2, 5020, 100), A(1, 100, 2), gate);
  // The gate address has our zone as zone and net, and the foreign zone as node: from zone 2 to
  // zone 1 this is 2:2/1.
  EXPECT_EQ(d.destination, A(2, 2, 1));

  // HOLDHOLD: a hop marked Hold gets Hold.
  d = Decide(A(2, 5020, 100), A(2, 300, 4), Local());
  EXPECT_EQ(d.hop, A(2, 5020, 33));
  EXPECT_EQ(d.hop_flavour, Flavour::Hold);
  ctx.settings.HOLDHOLD = false;
  // With the setting off, the flavour of the rule stands even for a Hold node.
  EXPECT_EQ(Decide(A(2, 5020, 100), A(2, 300, 4), Local()).hop_flavour, Flavour::Crash);
}

TEST_F(RoutingTest, AttachesAndRequests) {
  MessageFlags attach = Local();
  attach.file_attach = true;
  // A local attach is not routed as a message; its files are placed for the hop. The same attach
  // in transit is left where it is.
  EXPECT_EQ(Decide(A(2, 5020, 100), A(2, 300, 4), attach).action, RouteAction::kPlaceFiles);
  MessageFlags transit = attach;
  transit.local = false;
  EXPECT_EQ(Decide(A(2, 300, 5), A(2, 300, 4), transit).action, RouteAction::kLeaveAlone);
  ctx.settings.PROCESSATTACHES = false;
  EXPECT_EQ(Decide(A(2, 5020, 100), A(2, 300, 4), attach).action, RouteAction::kLeaveAlone);
  // In the dynamic base it goes back to the node its packet was made for.
  ControlLineState lines;
  // PROCESSATTACHES is still off here, which does not matter in the dynamic base. The recorded
  // node replaces the hop of the rules, and without a record there is no hop.
  lines.unpacked_from = A(2, 300, 6);
  const RouteDecision d = Decide(A(2, 5020, 100), A(2, 300, 4), attach, &lines, true);
  EXPECT_EQ(d.action, RouteAction::kRoute);
  EXPECT_EQ(d.hop, A(2, 300, 6));
  lines.unpacked_from = ZeroAddress;
  EXPECT_EQ(Decide(A(2, 5020, 100), A(2, 300, 4), attach, &lines, true).hop, ZeroAddress);
}

TEST_F(RoutingTest, OwnAddresses) {
  ctx.settings.ADDRESS = {A(2, 5020, 100), A(2, 300, 1), A(1, 1, 1)};
  // An address in the same net beats the earlier one in the list. With no address in the zone, as
  // for 3:1/1, the first one is taken.
  EXPECT_EQ(ClosestOwnAddress(ctx.settings, A(2, 300, 9)), A(2, 300, 1));
  EXPECT_EQ(ClosestOwnAddress(ctx.settings, A(3, 1, 1)), A(2, 5020, 100));
  EXPECT_EQ(OwnAddressInZone(ctx.settings, A(1, 5, 5)), A(1, 1, 1));
  EXPECT_EQ(OwnAddressInZone(ctx.settings, A(3, 5, 5)), A(2, 5020, 100));
  EXPECT_TRUE(IsOwnNode(ctx.settings, A(2, 300, 1, 7)));
  // A point of our node belongs to our node but is not itself one of the configured addresses.
  EXPECT_FALSE(IsOwnAddress(ctx.settings, A(2, 300, 1, 7)));
  LinkRecord pkt_from;
  pkt_from.mask = A(1, kAny, kAny, kAny);
  // With automatch off the link's packet_origin is used: 1:5/5 gets 2:300/1, although 1:1/1 lies
  // in its own zone.
  pkt_from.automatch = false;
  pkt_from.packet_origin = A(2, 300, 1);
  LinkRecord catch_all;
  catch_all.mask = A(kAny, kAny, kAny, kAny);
  // The specific mask stands before the one that matches everything, since a catch-all in front
  // would hide it.
  ctx.settings.LINK = {pkt_from, catch_all};
  EXPECT_EQ(NodeSettingsFor(ctx, A(1, 5, 5)).own_address, A(2, 300, 1));
  EXPECT_EQ(NodeSettingsFor(ctx, A(2, 300, 9)).own_address, A(2, 300, 1));
  // The link is a pointer into ctx.settings.LINK, so it is valid only until that vector is
  // changed.
  EXPECT_EQ(NodeSettingsFor(ctx, A(2, 300, 9)).link, &ctx.settings.LINK[1]);
}

}  // namespace
}  // namespace korvane::test
