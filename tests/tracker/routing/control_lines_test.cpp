// Tests of the control-line reader: which lines count as routing command, FLAGS, INTL, DOMAIN,
// Via, MSGID and reply data, and the next hop that a routing command names.
#include "tracker/routing/control_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/address_literal.h"

namespace korvane::test {
namespace {

// Feeds lines, given without their leading \x01, one by one to the hook that fills a
// ControlLineState, and the tests then check what was kept. The order of lines matters, since some
// kinds keep the first valid line and others the last. The hop tests pass the state on to
// FindRouteHop, which picks the next system from a kept routing command and can still withdraw the
// command.
ControlLineState Read(const std::vector<std::string>& lines, const Settings& settings) {
  ControlLineState state;
  ControlLineHook hook = MakeControlLineHook(state, settings);
  for (const std::string& l : lines) hook(l);
  return state;
}

// One word that is no address spoils the whole line, so the next routing line gets its chance.
// Once a line is accepted, later ones are ignored.
TEST(ControlLines, RoutingLines) {
  Settings s;
  struct Case {
    std::vector<std::string> lines;
    bool seen;
    std::string kept;
  } cases[] = {
      {{"#ROUTE 2:300/1 nonsense", "#ROUTE 2:300/2"}, true, "#ROUTE 2:300/2"},
      {{"#route: 2:300/1"}, true, "#route: 2:300/1"},
      {{"#ROUTE2:300/1"}, false, ""},
      {{"#ROUTE 2:300/1", "#ROUTE 2:300/9"}, true, "#ROUTE 2:300/1"},
      {{"#ROUTE"}, false, ""},  // no blank after the keyword: no routing line
      {{"#ROUTE "}, true, "#ROUTE "},
  };
  for (const Case& c : cases) {
    const ControlLineState st = Read(c.lines, s);
    EXPECT_EQ(st.route_seen, c.seen) << c.lines[0];
    EXPECT_EQ(st.route_line, c.kept) << c.lines[0];
  }
}

TEST(ControlLines, KindsOfLines) {
  Settings s;
  const ControlLineState st = Read(
      {"INTL 2:300/1 1:100/2", "DOMAIN fidonet 2:300/1.4 fidonet 1:100/2", "FLAGS DIR",
       "FLAGS: CRA KFS", "MSGID: 2:300/5 1a2b3c4d", "REPLYADDR user@example.org",
       "REPLYTO 2:300/9 UUCP gate", "Via 2:300/5 @20260101", "KVR\xF9Unpacked from 2:300/7"},
      s);
  EXPECT_TRUE(st.intl_seen);
  EXPECT_EQ(st.intl_dest, A(2, 300, 1));
  EXPECT_TRUE(st.domain_seen);
  EXPECT_EQ(st.domain_dest, A(2, 300, 1, 4));
  EXPECT_EQ(st.domain_orig, A(1, 100, 2));
  // Of two FLAGS lines the later one is kept, unlike routing lines, and it is stored with the \x01
  // put back in front.
  EXPECT_EQ(st.flags_line, "\x01" "FLAGS: CRA KFS");
  EXPECT_EQ(st.msgid_text, "2:300/5 1a2b3c4d");
  EXPECT_EQ(st.reply_addr_text, "user@example.org");
  EXPECT_EQ(st.reply_to_addr, A(2, 300, 9));
  EXPECT_EQ(st.reply_to_name, "UUCP gate");
  EXPECT_TRUE(st.via_path.empty());  // CHECKLOOPS is off
  EXPECT_EQ(st.unpacked_from, A(2, 300, 7));

  const ControlLineState bad = Read({"INTL 2:300/1", "MSGID: 2:300/5", "DOMAIN a 2:1/1 b",
                                     "kvr\xF9Unpacked from 2:300/7"},
                                    s);
  // INTL and DOMAIN lack their second address and MSGID its serial part, so nothing is taken from
  // them. The lower-case kvr is refused because that word is matched exactly, while #route is not.
  EXPECT_FALSE(bad.intl_seen);
  EXPECT_EQ(bad.msgid_text, "");
  EXPECT_FALSE(bad.domain_seen);
  EXPECT_EQ(bad.unpacked_from, ZeroAddress);
}

TEST(ControlLines, ViaPathWithLoopChecks) {
  Settings s;
  s.CHECKLOOPS = true;
  const ControlLineState st =
      Read({"Via 2:300/5 2:300/6", "Via Korvane 0.50 2:300/8 @20260101.120000",
            "VIA: nothing here", "via 2:300/9"},
           s);
  // Each Via line gives at most its first address. The version 0.50 is passed over, and the line
  // without an address adds nothing, so four lines make three entries.
  ASSERT_EQ(st.via_path.size(), 3u);
  EXPECT_EQ(st.via_path[0], A(2, 300, 5));
  EXPECT_EQ(st.via_path[1], A(2, 300, 8));
  EXPECT_EQ(st.via_path[2], A(2, 300, 9));
}

TEST(ControlLines, ResetEmptiesEverything) {
  Settings s;
  s.CHECKLOOPS = true;
  ControlLineState st = Read({"#ROUTE 2:1/1", "Via 2:1/2", "MSGID: 2:1/3 abc"}, s);
  ResetControlLines(st);
  EXPECT_FALSE(st.route_seen);
  EXPECT_TRUE(st.via_path.empty());
  EXPECT_EQ(st.msgid_text, "");
}

// The index counts words from 1 with the keyword first. ROUTE3D treats a point of our node as
// ourselves: 2:300/1.5 is skipped and 2:300/7 is word 3. With it off, only an exact own address is
// skipped. If all words are ours, the index ends one past the last.
TEST(ControlLines, NextHop) {
  Settings s;
  s.ADDRESS = {A(2, 300, 1), A(2, 300, 2)};
  struct Case {
    std::string line;
    bool route3d;
    bool seen;         // still a routing command after the hop search
    NetAddress hop;
    uint16_t index;
  } cases[] = {
      {"#ROUTE 2:300/1.5 2:300/7", true, true, A(2, 300, 7), 3},
      {"#ROUTE 2:300/1.5 2:300/7", false, true, A(2, 300, 1, 5), 2},
      {"#ROUTE 300/1 7", true, true, A(2, 300, 7), 3},  // partial words take the origin's parts
      {"#ROUTE 2:300/1 2:300/2", true, false, A(2, 300, 2), 4},  // only own addresses: none
      {"#ROUTE ", true, false, ZeroAddress, 2},                  // no address at all: none
  };
  for (const Case& c : cases) {
    s.ROUTE3D = c.route3d;
    ControlLineState st = Read({c.line}, s);
    ASSERT_TRUE(st.route_seen) << c.line;
    // The origin fills what a word leaves out: with 2:300/50, the word 7 becomes 2:300/7.
    FindRouteHop(st, s, A(2, 300, 50));
    EXPECT_EQ(st.route_seen, c.seen) << c.line;
    EXPECT_EQ(st.route_hop, c.hop) << c.line;
    EXPECT_EQ(st.route_word_index, c.index) << c.line;
  }
}

}  // namespace
}  // namespace korvane::test
