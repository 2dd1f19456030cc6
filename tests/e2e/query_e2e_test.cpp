// End-to-end tests of "korvane /#addr" against a compiled fixture nodelist: the answer for
// listed, down, unlisted, point and own addresses, no files or query log lines, and no guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/support/compiled_nodelist.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Hub 30 is followed by nodes 31 and 32, which makes it their hub in the answers. 2:5020/100, our
// own address, and net 6000 are absent, which gives the two unlisted cases. The closing 0x1a is
// the DOS end-of-file character.
constexpr char kNodelist[] =
    "Zone,2,Zone_Two,Europe,Zc,-Unpublished-,300,CM\r\n"
    "Region,50,Region_50,Russia,Rc,-Unpublished-,300\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-095-1,9600,CM\r\n"
    "Hub,30,Hub_Thirty,Moscow,Hub_Sysop,7-095-3,9600,XA\r\n"
    ",31,Node_31,Moscow_City,Ivan_Petrov,7-095-4,9600,XA,UTcx\r\n"
    "Down,32,Node_32,Moscow,N32,-Unpublished-,300\r\n"
    "\x1a";

// Each test gets its own directory with a compiled nodelist, a route file and a configuration. A
// test may rewrite the route file or the configuration before calling Korvane, since the program
// reads them afresh in each run.
class QueryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The index keeps local file dates: compiled in the same zone as the run.
    const RunResult compiled = CompileNodelist(home / "nl", kNodelist, {{"TZ", "MSK-3"}});
    // A fatal failure in SetUp keeps the test body from running, so no query is made against a
    // missing index.
    ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
    // Sends all nodes and points of net 5020 through hub 30 as Crash. Addresses in other nets
    // match no rule here.
    WriteFile(home / "route.txt", "ROUTECRASH 2:5020/30 2:5020/*.*\r\n");
    WriteConfig("no");
    // Must stay last: the listing has to hold the index, route file and configuration, so that a
    // later difference can come only from a query.
    before = ListDir(home.path());
  }

  // Writes the whole file again, so the last call wins. The / that joins paths binds tighter than
  // +, so home / "nl" is a finished string before the text around it is added.
  void WriteConfig(const std::string& pretty) {
    WriteFile(home / "KORVANE.CFG", "[MAIN]\r\nADDRESS = 2:5020/100\r\nNODELIST = " + home / "nl" +
                                        "\r\nROUTE = " + home / "route.txt" +
                                        "\r\nLOGFILE = " + home / "korvane.log" +
                                        "\r\nTZ = MSK-3\r\nPRETTYPRINT = " + pretty + "\r\n");
  }

  RunResult Korvane(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = home.path();
    // 1781000000 is 10:13:20 UTC, or 13:13:20 in zone MSK-3, where the POSIX sign means three
    // hours east. The event test relies on this falling between 13:00 and 14:00.
    options.env = {{"KORVANE", home.path()}, {"TZ", "MSK-3"}, {"KORVANE_NOW", "1781000000"}};
    return RunProgram(KorvaneBin(), args, options);
  }

  TempDir home;
  // Directory listing taken at the end of SetUp, before any query has run.
  std::vector<std::string> before;
};

TEST_F(QueryE2eTest, AnswersAndTouchesNothing) {
  // Further lines are indented to the column where the text starts in the first. ">>> 2:5020/31 :"
  // has 15 characters and two spaces follow, giving 17; the shorter 2:6000/1 gives 16 and the
  // longer 2:5020/100 gives 18.
  const std::string in17(17, ' ');
  struct Case {
    std::string query;
    // For UTcx, c is 02:30 and x is 23:30 UTC; three hours more give 05:30-02:30 MSK, past
    // midnight. 5020/31.7 gets zone 2, is looked up as its node 31 and keeps its point in the
    // routing line. Our own address has no routing line, and 2:6000/1 matches no route.
    std::string answer;
  } cases[] = {
      {"2:5020/31", ">>> 2:5020/31 :  Region 2:50, Hub 2:5020/30\n" + in17 +
                        "Node 31, Moscow City\n" + in17 + "Ivan Petrov\n" + in17 + "7-095-4\n" +
                        in17 + "9600,XA,UTcx\n" + in17 + "Work time is 05:30-02:30 MSK\n\n" +
                        "2:5020/31 routed with CRASH via 2:5020/30\n"},
      {"2:5020/32", ">>> 2:5020/32 :  Region 2:50, Hub 2:5020/30\n" + in17 + "Node 32, Moscow\n" +
                        in17 + "N32\n" + in17 + "-Unpublished-\n" + in17 + "300\n" + in17 +
                        "Node is DOWN\n\n2:5020/32 routed with CRASH via 2:5020/30\n"},
      {"2:6000/1", ">>> 2:6000/1 :  Region 2:0, Hub 2:6000/0\n" + std::string(16, ' ') +
                       "Node is UNLISTED\n\n2:6000/1 routed with HOLD via UNKNOWN\n"},
      {"5020/31.7", ">>> 2:5020/31 :  Region 2:50, Hub 2:5020/30\n" + in17 +
                        "Node 31, Moscow City\n" + in17 + "Ivan Petrov\n" + in17 + "7-095-4\n" +
                        in17 + "9600,XA,UTcx\n" + in17 + "Work time is 05:30-02:30 MSK\n\n" +
                        "2:5020/31.7 routed with CRASH via 2:5020/30\n"},
      {"2:5020/100", ">>> 2:5020/100 :  Region 2:50, Hub 2:5020/0\n" + std::string(18, ' ') +
                         "Node is UNLISTED\n\nDone.\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Korvane({"/#" + c.query});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The answer is searched for as one piece, so a missing, extra or reordered line inside it
    // fails the test.
    EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDone.\n"), std::string::npos) << r.out;
  }
  // Only the log has appeared, and it holds the frame of each run, not the answers.
  std::vector<std::string> after = before;
  after.push_back("korvane.log");
  // ListDir returns sorted names, so the added log name has to be moved to its place before the
  // comparison.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(ListDir(home.path()), after);
  const std::string log = ReadFile(home / "korvane.log");
  // Shows that the log was really written; the two searches below would find nothing in an empty
  // log as well.
  EXPECT_NE(log.find("begin, Korvane"), std::string::npos) << log;
  EXPECT_EQ(log.find("Region"), std::string::npos) << log;
  EXPECT_EQ(log.find("routed with"), std::string::npos) << log;
}

TEST_F(QueryE2eTest, PrettyPrintPrefix) {
  WriteConfig("yes");
  const RunResult r = Korvane({"/#2:5020/31"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Three 0x10 bytes take the place of ">>>". The space after the last one also ends the escape: a
  // 2 directly behind it would be read as a further hex digit.
  EXPECT_NE(r.out.find("\x10\x10\x10 2:5020/31 :  Region 2:50, Hub 2:5020/30\n"), std::string::npos)
      << r.out;
}

TEST_F(QueryE2eTest, AnswersWhileAnotherRunHoldsTheGuard) {
  ::setenv("KORVANE_LOCKDIR", TestLockDir().c_str(), 1);
  // The test process itself holds the guard until it ends. The name must be the one the program
  // uses, or the two would not meet.
  ASSERT_TRUE(AcquireInstanceGuard("/SEM32/Korvane/Is Running Now"));
  const RunResult normal = Korvane({});
  // A plain run has to be turned away first; only then does the query's success below say anything
  // about the guard.
  EXPECT_EQ(normal.exit_code, 4) << normal.out;  // the guard is really held
  const RunResult query = Korvane({"/#2:5020/31"});
  EXPECT_EQ(query.exit_code, 0) << query.out;
  EXPECT_NE(query.out.find("routed with CRASH via 2:5020/30"), std::string::npos) << query.out;
}

// The routing line is the route a message would take now: the rules of the event current at
// the run's time (13:13 MSK here), or of the event /E names; /E alone is no event.
TEST_F(QueryE2eTest, RouteFollowsTheCurrentOrGivenEvent) {
  // Replaces the route file of SetUp. Rules above the first SCHED belong to no event; each SCHED
  // line opens the rules of its own event.
  WriteFile(home / "route.txt",
            "ROUTENORM 2:5020/30 2:5020/*.*\r\n"
            "SCHED DAY 13:00 14:00 ALL\r\nSENDDIRECT 2:5020/*\r\n"
            "SCHED NIGHT 22:00 6:00 ALL\r\nSENDCRASH 2:5020/*\r\n");
  // At 13:13 DAY is current and gives Direct. NIGHT can be named in either case and on either side
  // of the query. A bare /E leaves just the general rule, Normal through hub 30. The unknown GONE
  // is reported, and the route is again that of DAY.
  struct Case {
    std::vector<std::string> args;
    std::string route;
    std::string shown;  // "" none
  } cases[] = {
      {{"/#2:5020/31"}, "2:5020/31 routed with DIRECT via 2:5020/31\n", ""},
      {{"/ENIGHT", "/#2:5020/31"}, "2:5020/31 routed with CRASH via 2:5020/31\n", ""},
      {{"/#2:5020/31", "/enight"}, "2:5020/31 routed with CRASH via 2:5020/31\n", ""},
      {{"/E", "/#2:5020/31"}, "2:5020/31 routed with NORMAL via 2:5020/30\n", ""},
      {{"/EGONE", "/#2:5020/31"}, "2:5020/31 routed with DIRECT via 2:5020/31\n",
       "Event GONE not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = Korvane(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The two line breaks in front pin the routing line to its place after the blank line that
    // ends the node's description.
    EXPECT_NE(r.out.find("\n\n" + c.route), std::string::npos) << r.out;
    if (!c.shown.empty()) {
      EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Current event is"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace korvane::test
