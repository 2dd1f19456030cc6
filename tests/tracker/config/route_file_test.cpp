// Tests of the route-file reader: rules, polls and events with their targets, masks, flavours,
// conditions and event binding, the times and days of SCHED lines, and the line of every error.
#include "tracker/config/route_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"
#include "tracker/config/route_words.h"
#include "tracker/core/run_context.h"

namespace korvane::test {
namespace {

// Expected for a bare "?A" in a SEND command, which has no single target to take the address from.
constexpr NetAddress kAny{AddrAny, AddrAny, AddrAny, AddrAny};

struct RouteFixture : ::testing::Test {
  RouteFixture() {
    ctx.state.home_dir = home.path() + "/";
    // The main address is set by hand because no configuration is read here; partial addresses in
    // the route text are completed from it.
    ctx.settings.ADDRESS = {A(2, 50, 100)};
    ctx.macros.environment = [](const std::string&) { return std::string(); };
  }
  // Reads the text with a new reader but into the same ctx, so rules and flags of an earlier call
  // in the test must be replaced, not added to.
  RouteParseResult Parse(const std::string& text) {
    PreparedLineReader reader(ctx.macros);
    reader.OpenText(text, "route.cfg");
    return ParseRouteLines(ctx, reader);
  }
  // Returns a reference to the rules in ctx, which a later parse in the same test overwrites. On
  // failure the message shows the line and the text, and the test continues.
  const RouteRules& Good(const std::string& text) {
    const RouteParseResult r = Parse(text);
    EXPECT_EQ(r.status, RouteParseResult::kOk) << "line " << r.line << " of\n" << text;
    return ctx.rules;
  }
  TempDir home;
  RunContext ctx;
};

TEST_F(RouteFixture, RouteAndSendRules) {
  const RouteRules& r = Good(
      "ROUTECRASH 2:50/0 2:50/* 2:51/*\n"
      "SENDDIRECT 2:50/*\n"
      "routehold 1 2 3:*\n"  // partial addresses from the main address
      "NOSEND 2:5020/*\n"
      "SENDNUL 2:666/*\n"
      "ROUTENORMAL 2:50/# 2:*\n");
  // One rule is made per mask, in file order: 2 for ROUTECRASH, 1 for SENDDIRECT, 2 for routehold,
  // and 1 for each of the last three lines, 8 in all.
  ASSERT_EQ(r.routing.size(), 8u);
  EXPECT_EQ(r.routing[0].target, A(2, 50, 0));
  EXPECT_EQ(r.routing[0].mask, A(2, 50, AddrAny));
  EXPECT_EQ(r.routing[1].target, A(2, 50, 0));
  EXPECT_EQ(r.routing[1].mask, A(2, 51, AddrAny));
  EXPECT_EQ(r.routing[1].flavour, Flavour::Crash);
  // A SEND command has no separate target: its mask serves as both, wildcard included.
  EXPECT_EQ(r.routing[2].target, A(2, 50, AddrAny));
  EXPECT_EQ(r.routing[2].mask, A(2, 50, AddrAny));
  EXPECT_EQ(r.routing[2].flavour, Flavour::Direct);
  // The first address of a ROUTE command is the target and the rest are masks, so "1 2 3:*" gives
  // target 2:50/1 with the masks 2:50/2 and 3:*.
  EXPECT_EQ(r.routing[3].target, A(2, 50, 1));
  EXPECT_EQ(r.routing[3].mask, A(2, 50, 2));
  EXPECT_EQ(r.routing[3].flavour, Flavour::Hold);
  EXPECT_EQ(r.routing[4].mask, A(3, AddrAny, AddrAny, AddrAny));
  // NOSEND and SENDNUL are told apart by special targets, ZeroAddress here and NullAddress in the
  // next rule, so the two constants must stay different.
  EXPECT_EQ(r.routing[5].target, ZeroAddress);
  EXPECT_EQ(r.routing[5].flavour, Flavour::Normal);
  EXPECT_EQ(r.routing[6].target, NullAddress);
  // "#" is kept as its own mark and is not turned into the "*" wildcard.
  EXPECT_EQ(r.routing[7].target, A(2, 50, AddrHash));
  for (const RoutingRule& rule : r.routing) {
    EXPECT_FALSE(rule.event_bound);
    EXPECT_EQ(rule.event, "");
    EXPECT_EQ(rule.condition, RuleCondition::None);
  }
  EXPECT_FALSE(ctx.state.hours_rules_present);
}

TEST_F(RouteFixture, ConditionWords) {
  const RouteRules& r = Good(
      "ROUTEHOLD ?A 2:50/1 2:*\n"
      "SENDHOLD ?a 2:*\n"
      "ROUTECM ?P2:50/9 2:50/1 2:51/*\n"
      "ROUTEDIRECT ?FCM,xA 2:50/1 2:52/*\n");
  ASSERT_EQ(r.routing.size(), 4u);
  EXPECT_EQ(r.routing[0].condition, RuleCondition::InHours);
  // A bare "?A" in a ROUTE command takes the target as the address whose hours count.
  EXPECT_EQ(r.routing[0].condition_address, A(2, 50, 1));
  EXPECT_EQ(r.routing[0].target, A(2, 50, 1));
  EXPECT_EQ(r.routing[1].condition, RuleCondition::InHours);
  EXPECT_EQ(r.routing[1].condition_address, kAny);
  EXPECT_EQ(r.routing[1].target, A(2, AddrAny, AddrAny, AddrAny));
  EXPECT_EQ(r.routing[2].condition, RuleCondition::NotInHours);
  // An address written directly behind the condition letter wins over the target, which is 2:50/1
  // in this rule.
  EXPECT_EQ(r.routing[2].condition_address, A(2, 50, 9));
  EXPECT_EQ(r.routing[3].condition, RuleCondition::Flags);
  // The text of ?F keeps its case, so "xA" must not be folded to capitals with the command word.
  EXPECT_EQ(r.routing[3].condition_text, "CM,xA");
  EXPECT_TRUE(ctx.state.hours_rules_present);

  Good("ROUTEDIRECT ?Fcm 2:50/1 2:52/*\n");
  // The flag was true after the first text. It must go back to false for a text with flag
  // conditions only, which do not depend on hours.
  EXPECT_FALSE(ctx.state.hours_rules_present);
}

TEST_F(RouteFixture, EventsBindLaterRulesAndPolls) {
  const RouteRules& r = Good(
      "ROUTEHOLD 2:50/1 2:*\n"
      "POLLCRASH 2:50/1\n"
      "SCHED night 22:00 6:00 ALL\n"
      "\n"
      "; the night rules\n"
      "ROUTECRASH 2:50/2 2:*\n"
      "POLLPKTIMM 2:50/2 3\n"
      "NOBUNDLE whatever 1 2 3\n"
      "SCHED w 9 17 MON|FRI|WKE\n"
      "SENDDIRECT 2:50/*\n"
      "SCHED manual\n");
  // Three rules from six commands besides SCHED: the two POLL lines go to their own list, and
  // NOBUNDLE is accepted without adding a rule.
  ASSERT_EQ(r.routing.size(), 3u);
  // A rule ahead of the first SCHED belongs to no event. Later ones belong to the nearest SCHED
  // above them; blank and comment lines do not end that.
  EXPECT_FALSE(r.routing[0].event_bound);
  EXPECT_TRUE(r.routing[1].event_bound);
  // Event names are stored in capitals, here and in the event itself, so that the two can be
  // matched.
  EXPECT_EQ(r.routing[1].event, "NIGHT");
  EXPECT_EQ(r.routing[2].event, "W");
  ASSERT_EQ(r.polls.size(), 3u);
  EXPECT_EQ(r.polls[0].event, "");
  EXPECT_EQ(r.polls[0].flavour, Flavour::Crash);
  // "PKT" in the command word is what sets packet; a plain POLLCRASH leaves it false.
  EXPECT_FALSE(r.polls[0].packet);
  EXPECT_EQ(r.polls[1].event, "NIGHT");
  EXPECT_TRUE(r.polls[1].packet);
  EXPECT_EQ(r.polls[1].flavour, Flavour::Immediate);
  EXPECT_EQ(r.polls[2].address, A(2, 50, 3));
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].name, "NIGHT");
  // Times are minutes of the local day: 22 * 60 = 1320. The end, 360, is smaller than the start,
  // which means the window runs past midnight.
  EXPECT_EQ(r.events[0].start, 1320);
  EXPECT_EQ(r.events[0].end, 360);
  EXPECT_EQ(r.events[0].weekdays, 0x7F);
  // Bits 1 to 31 are set and bit 0 is not, so a day of the month can be used as the bit number
  // directly. The months below work alike, with bits 1 to 12.
  EXPECT_EQ(r.events[0].month_days, 0xFFFFFFFEu);
  EXPECT_EQ(r.events[0].months, 0x1FFE);
  // Sunday is bit 0, so the sum is 0x02 + 0x20 + 0x40 + 0x01.
  EXPECT_EQ(r.events[1].weekdays, 0x63);  // Mon, Fri, Sat, Sun
  EXPECT_EQ(r.events[1].start, 540);
  EXPECT_EQ(r.events[1].end, 1020);
  EXPECT_EQ(r.events[2].name, "MANUAL");
  EXPECT_EQ(r.events[2].start, 0);
  EXPECT_EQ(r.events[2].end, 0);
  // An event given by name alone has no weekday bit, which sets it apart from one that has a time
  // window.
  EXPECT_EQ(r.events[2].weekdays, 0);
}

TEST_F(RouteFixture, UtcTimesInAZoneThreeHoursEast) {
  ctx.state.run_utc_offset = -3 * 3600;
  const RouteRules& r = Good(
      "SCHED X *6:00 *9:00 ALL\n"
      "SCHED Y *22:30 *24:00 WKD\n"
      "SCHED ALLDAY *0:00 *24:00 ALL\n"
      "SCHED LOCAL 0:00 24:00 SUN\n");
  // Local time is UTC less the offset, so *6:00 becomes 9:00, minute 540.
  EXPECT_EQ(r.events[0].start, 540);
  EXPECT_EQ(r.events[0].end, 720);
  EXPECT_EQ(r.events[1].start, 90);  // 01:30 to 03:00 local
  EXPECT_EQ(r.events[1].end, 180);
  // The days stay as written, Monday to Friday, although the turned times have moved past
  // midnight.
  EXPECT_EQ(r.events[1].weekdays, 0x3E);
  // A window from midnight to midnight UTC is the whole local day, not an empty one.
  EXPECT_EQ(r.events[2].start, 0);
  EXPECT_EQ(r.events[2].end, 1440);
  // A local 24:00 stays 1440 and is not folded to 0, so the whole day does not look like an empty
  // window.
  EXPECT_EQ(r.events[3].start, 0);
  EXPECT_EQ(r.events[3].end, 1440);
}

TEST_F(RouteFixture, AllDayUtcWindowInUtc) {
  const RouteRules& r = Good("SCHED A *0:00 *24:00 ALL\nSCHED B *6:00 *24:00 ALL\n");
  EXPECT_EQ(r.events[0].start, 0);
  EXPECT_EQ(r.events[0].end, 1440);
  EXPECT_EQ(r.events[1].start, 360);  // 06:00 to midnight, across the end of the day
  // A UTC end of 24:00 is folded to minute 0 when the window does not cover the whole day; with
  // the start at 360 it is read as running to midnight.
  EXPECT_EQ(r.events[1].end, 0);
}

TEST_F(RouteFixture, DaysWords) {
  // Words are joined by "|" and their bits combined: MON|WKE is 0x02 | 0x41 = 0x43, and overlap as
  // in TUE|ALL does no harm. An empty part, a longer name or small letters make the whole word
  // fail.
  struct Case {
    const char* word;
    bool ok;
    uint8_t days;
  } cases[] = {
      {"ALL", true, 0x7F},     {"SUN", true, 0x01},     {"SAT", true, 0x40},
      {"WKD", true, 0x3E},     {"WKE", true, 0x41},     {"MON|WKE", true, 0x43},
      {"MON||FRI", false, 0},  {"MON|", false, 0},      {"", false, 0},
      {"MONDAY", false, 0},    {"TUE|ALL", true, 0x7F}, {"mon", false, 0},
  };
  for (const Case& c : cases) {
    uint8_t days = 0;
    EXPECT_EQ(ParseDaysWord(c.word, &days), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(days, c.days) << c.word;
    }
  }
}

TEST_F(RouteFixture, ErrorsGiveTheirLine) {
  // A condition does not count as a target or mask, so "?A" with one address is still too short
  // for ROUTEHOLD. "night" and "NIGHT" are the same event, and 24:00 is valid as an end but not as
  // a start.
  struct Case {
    const char* text;
    int line;
    const char* reason;  // the line under "Error in line ...": command and what is wrong
  } cases[] = {
      {"ROUTEHOLD 2:50/1\n", 1,
       "ROUTEHOLD: a target and at least one mask expected"},
      {"\nROUTEHOLD ?A 2:50/1\n", 2,
       "ROUTEHOLD: a target and at least one mask expected"},
      {"POLLCRASH\n", 1,
       "POLLCRASH: at least one address expected"},
      {"POLLCRASH 2:*\n", 1,
       "POLLCRASH: \"2:*\" is not an address (no wildcards in a poll)"},
      {"SENDHOLD\n", 1,
       "SENDHOLD: at least one mask expected"},
      {"SENDHOLD ?A\n", 1,
       "SENDHOLD: at least one mask expected"},
      {"ROUTEHOLD ?X 2:50/1 2:*\n", 1,
       "ROUTEHOLD: \"?X\" is not a condition (?A[mask], ?P[mask] or ?Ftext)"},
      {"ROUTEHOLD ?F 2:50/1 2:*\n", 1,
       "ROUTEHOLD: \"?F\" is not a condition (?A[mask], ?P[mask] or ?Ftext)"},
      {"ROUTEHOLD ?Ax:y 2:50/1 2:*\n", 1,
       "ROUTEHOLD: \"?Ax:y\" is not a condition (?A[mask], ?P[mask] or ?Ftext)"},
      {"ROUTEHOLD 2:50/* 2:*\n; ok above\nROUTEHOLD 2:50/1 2:x/*\n", 3,
       "ROUTEHOLD: \"2:x/*\" is not an address mask"},
      {"ROUTEHOLD 2:50/1.# 2:*\n", 1,  // no "#" point in a target
       "ROUTEHOLD: \"2:50/1.#\" is not a target address"},
      {"FROBNICATE 2:50/1\n", 1,
       "FROBNICATE: unknown command"},
      {"SCHED night 22 6\n", 1,
       "SCHED: name, or name start end days, expected"},
      {"SCHED\n", 1,
       "SCHED: name, or name start end days, expected"},
      {"SCHED night 22:00 6:00 ALL\nSCHED NIGHT\n", 2,
       "SCHED: event NIGHT is given twice"},
      {"SCHED X 24:00 1:00 ALL\n", 1,
       "SCHED: times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59"},
      {"SCHED X 0:00 24:30 ALL\n", 1,
       "SCHED: times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59"},
      {"SCHED X 0:60 1:00 ALL\n", 1,
       "SCHED: times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59"},
      {"SCHED X 0:00 25 ALL\n", 1,
       "SCHED: times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59"},
      {"SCHED X 1: 2 ALL\n", 1,
       "SCHED: times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59"},
      {"SCHED w 9 17 MON||FRI\n", 1,
       "SCHED: days must be ALL, SUN to SAT, WKD or WKE, joined by \"|\""},
      {"ROUTEHOLD 2:50/1 2:*\r\n\r\nPOLLCRASH\r\n", 3,
       "POLLCRASH: at least one address expected"},
      {"ROUTEHOLD 2:50/1 2:*\r\rPOLLCRASH\r", 3,
       "POLLCRASH: at least one address expected"},
  };
  for (const Case& c : cases) {
    const RouteParseResult r = Parse(c.text);
    EXPECT_EQ(r.status, RouteParseResult::kBadLine) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
    // The messages are compared in full, including the quoted word, which must appear as it was
    // written.
    EXPECT_EQ(r.reason, c.reason) << c.text;
  }
}

TEST_F(RouteFixture, CommentWordEndsTheLine) {
  const RouteRules& r = Good("ROUTEHOLD 2:50/1 2:50/*;2:51/*\nSCHED E 1 2 ALL;x y\n");
  ASSERT_EQ(r.routing.size(), 1u);
  EXPECT_EQ(r.events.size(), 1u);
}

// The default ROUTE "NUL" is the null device even when the home directory holds a file of that
// name; a missing route file ends the run with 16.
TEST_F(RouteFixture, NulIsTheNullDeviceAndAMissingFileEndsTheRun) {
  // This text would be an unknown command if it were read, so a successful result below proves
  // that the file was left alone.
  WriteFile(home / "nul", "NOT A COMMAND\n");
  for (const char* name : {"NUL", "nul", "Nul"}) {
    ctx.settings.ROUTE = name;
    EXPECT_TRUE(ReadRouteFile(ctx).ok()) << name;
    EXPECT_TRUE(ctx.rules.routing.empty());
  }
  ctx.settings.ROUTE = "missing.rte";
  EXPECT_EQ(ReadRouteFile(ctx).code(), 16);
  WriteFile(home / "route.rte", "ROUTEHOLD 2:50/1 2:*\nSENDHOLD ?A 2:*\n");
  // A name without a folder is looked up in the home directory, where the file was just written.
  ctx.settings.ROUTE = "route.rte";
  EXPECT_TRUE(ReadRouteFile(ctx).ok());
  EXPECT_EQ(ctx.rules.routing.size(), 2u);
  EXPECT_TRUE(ctx.state.hours_rules_present);
}

}  // namespace
}  // namespace korvane::test
