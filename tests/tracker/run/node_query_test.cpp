// Tests of the nodelist query over a compiled fixture nodelist: region and hub, system lines,
// status, work time in local time, and the routing line.
#include "tracker/run/node_query.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/address_literal.h"
#include "tests/support/compiled_nodelist.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Nodes 31 to 34 follow the Hub line and so belong to hub 30. They differ in what the status line
// depends on: 31 has a T flag with its hours, 32 is Down, 33 is CM and 34 has neither flag.
constexpr char kNodelist[] =
    "Zone,2,Zone_Two,Europe,Zc,-Unpublished-,300,CM\r\n"
    "Region,50,Region_50,Russia,Rc,-Unpublished-,300\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-095-1,9600,CM\r\n"
    "Hub,30,Hub_Thirty,Moscow,Hub_Sysop,7-095-3,9600,XA\r\n"
    ",31,Node_31,Moscow_City,Ivan_Petrov,7-095-4,9600,XA,UTcx\r\n"
    "Down,32,Node_32,Moscow,N32,-Unpublished-,300\r\n"
    ",33,Node_33,Moscow,N33,7-095-5,9600,CM\r\n"
    ",34,Node_34,Moscow,N34,7-095-6,9600\r\n"
    "\x1a";

// Gives each test its own compiled nodelist, opened in a context with one address, one time zone
// and one routing rule.
class NodeQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The index can be opened only after the compiler has written it, and a failed compile stops
    // the test here with the compiler's output.
    const RunResult compiled = CompileNodelist(dir.path(), kNodelist);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
    ASSERT_EQ(ctx.index.Open(dir.path() + "/", 0).code(), 0);
    // Short queries are completed from this address: 5020/33.7 gets zone 2, and 100 gets zone 2
    // and net 5020.
    ctx.settings.ADDRESS = {A(2, 5020, 100)};
    ctx.settings.PRETTYPRINT = false;
    // A POSIX zone string counts hours west of UTC, so MSK-3 is three hours ahead of it.
    SetTimeZone(ctx.tz, "MSK-3");
    RoutingRule rule;
    rule.target = A(2, 5020, 30);
    // Matches any node and point of net 5020, so these go to hub 30 even when unlisted. 2:6000/1
    // matches no rule and is answered with HOLD via UNKNOWN.
    rule.mask = A(2, 5020, AddrAny, AddrAny);
    rule.flavour = Flavour::Crash;
    ctx.rules.routing = {rule};
  }
  void TearDown() override { IgnoreStatus(ctx.index.Close(), "the test is done with the file"); }

  // The query prints its answer to stdout, so the text is captured there and returned whole.
  std::string Query(const std::string& text) {
    testing::internal::CaptureStdout();
    NodelistQuery(ctx, text);
    return testing::internal::GetCapturedStdout();
  }

  // Declared before ctx so that it is destroyed after it, and the directory outlives the index
  // opened inside it.
  TempDir dir;
  RunContext ctx;
};

TEST_F(NodeQueryTest, Answers) {
  // Lines after the first are indented to the width of the heading: 4 for the arrows and blank, 9
  // for 2:5020/31 and 4 for the colon with its blanks make 17. The shorter 2:6000/1 gives 16.
  const std::string in17(17, ' ');
  // In the first case Tcx stands for 02:30 to 23:30 UTC. Three hours more give 05:30 and, past
  // midnight, 02:30.
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"2:5020/31",
       ">>> 2:5020/31 :  Region 2:50, Hub 2:5020/30\n" + in17 + "Node 31, Moscow City\n" + in17 +
           "Ivan Petrov\n" + in17 + "7-095-4\n" + in17 + "9600,XA,UTcx\n" + in17 +
           "Work time is 05:30-02:30 MSK\n\n2:5020/31 routed with CRASH via 2:5020/30\n"},
      {"2:5020/32",
       ">>> 2:5020/32 :  Region 2:50, Hub 2:5020/30\n" + in17 + "Node 32, Moscow\n" + in17 +
           "N32\n" + in17 + "-Unpublished-\n" + in17 + "300\n" + in17 +
           "Node is DOWN\n\n2:5020/32 routed with CRASH via 2:5020/30\n"},
      {"2:5020/33",
       ">>> 2:5020/33 :  Region 2:50, Hub 2:5020/30\n" + in17 + "Node 33, Moscow\n" + in17 +
           "N33\n" + in17 + "7-095-5\n" + in17 + "9600,CM\n" + in17 +
           "Work time is CM\n\n2:5020/33 routed with CRASH via 2:5020/30\n"},
      {"2:5020/34",
       ">>> 2:5020/34 :  Region 2:50, Hub 2:5020/30\n" + in17 + "Node 34, Moscow\n" + in17 +
           "N34\n" + in17 + "7-095-6\n" + in17 + "9600\n" + in17 +
           "Work time is unknown\n\n2:5020/34 routed with CRASH via 2:5020/30\n"},
      // Unlisted in a listed net: the region comes from the net's host.
      {"2:5020/77",
       ">>> 2:5020/77 :  Region 2:50, Hub 2:5020/0\n" + in17 +
           "Node is UNLISTED\n\n2:5020/77 routed with CRASH via 2:5020/30\n"},
      {"2:6000/1", ">>> 2:6000/1 :  Region 2:0, Hub 2:6000/0\n" + std::string(16, ' ') +
                       "Node is UNLISTED\n\n2:6000/1 routed with HOLD via UNKNOWN\n"},
      // A point is answered for its node; the routing line keeps the point.
      {"5020/33.7", ">>> 2:5020/33 :  Region 2:50, Hub 2:5020/30\n" + in17 +
                        "Node 33, Moscow\n" + in17 + "N33\n" + in17 + "7-095-5\n" + in17 +
                        "9600,CM\n" + in17 +
                        "Work time is CM\n\n2:5020/33.7 routed with CRASH via 2:5020/30\n"},
      // Our own address: the nodelist part only.
      {"100", ">>> 2:5020/100 :  Region 2:50, Hub 2:5020/0\n" + std::string(11, ' ') +
                  "Node is UNLISTED\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.query), c.answer) << c.query;
}

TEST_F(NodeQueryTest, PrettyPrintPrefix) {
  ctx.settings.PRETTYPRINT = true;
  ::setenv("LANG", "C", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  // Only the first four characters are compared: three 0x10 bytes take the place of the arrows.
  // LC_ALL and LC_CTYPE would override LANG, so they are cleared for the C locale to hold.
  EXPECT_EQ(Query("2:5020/33").substr(0, 4), "\x10\x10\x10 ");
}

}  // namespace
}  // namespace korvane::test
