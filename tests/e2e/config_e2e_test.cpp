// The configuration and route files seen from outside: a table of small files run through the
// built korvane, each bad one ending with its line number and exit code 16, good ones with
// "Done." and the start-up lines in the log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr char kNow[] = "1700000000";
// In the expected log lines one character for the level stands before this stamp: "+", "!" or a
// blank. The date and time are kNow read in the zone UTC0, so changing kNow or the TZ that RunWith
// sets means changing this text as well.
constexpr char kStamp[] = " 14 Nov 22:13:20 KVR  ";

// Runs the built program with `home` as both its current folder and its KORVANE folder. Clock and
// zone are fixed, which lets the tests compare log lines character by character.
RunResult RunWith(const TempDir& home, const std::vector<std::string>& args,
                  std::map<std::string, std::string> extra_env = {}) {
  RunOptions options;
  options.cwd = home.path();
  options.env = {{"KORVANE", home.path()}, {"TZ", "UTC0"}, {"KORVANE_NOW", kNow}};
  // Applied after the defaults, so an entry of the same name replaces KORVANE, TZ or KORVANE_NOW.
  for (const auto& [name, value] : extra_env) options.env[name] = value;
  return RunProgram(KorvaneBin(), args, options);
}

// One row of the error table: the files to write, and the place where the program must report the
// error. `name` serves only to label a failure.
struct ErrorCase {
  const char* name;
  std::string config;
  std::string route;  // written to route.rte when not empty
  // Counted from 1 in the file that in_route selects; remarks and empty lines count too.
  int line;           // the line of the error
  bool in_route;      // the error is in the route file
  // Switches added after /C, for an error that depends on the command line: TASKNUMBER = 0 is
  // tested together with /T3.
  std::vector<std::string> more_args;
};

// A configuration without errors that names route.rte, so the rows built on it can fail only in
// the route file. The bare file name is looked up in the home folder.
const std::string kWithRoute = "[MAIN]\nADDRESS = 2:50/100\nROUTE = route.rte\n";

std::vector<ErrorCase> ErrorCases() {
  return {
      {"KeywordBeforeMain", "; remark\n\nADDRESS = 2:50/1\n[MAIN]\n", "", 3, false, {}},
      {"LinkBeforeMain", "[LINK]\n[MAIN]\n", "", 1, false, {}},
      {"SecondMain", "[MAIN]\nADDRESS = 2:50/1\n[MAIN]\n", "", 3, false, {}},
      {"NodeWithoutEquals", "[MAIN]\n[LINK]\nNODE 200\n", "", 3, false, {}},
      {"BusyBoxBeforeFileBox", "[MAIN]\n[LINK]\nNODE = 1:2/3\nBUSYBOX = yes\n", "", 4, false, {}},
      {"PktFromForeign", "[MAIN]\nADDRESS = 2:50/1\n[LINK]\nNODE = *\nPKTFROM = 2:50/2\n", "", 5,
       false, {}},
      {"LogFileIsADirectory", "[MAIN]\nLOGFILE = sub\n", "", 2, false, {}},
      {"MaxIndexAge366", "[MAIN]\nMAXINDEXAGE = 366\n", "", 2, false, {}},
      {"CheckLoopsCount0", "[MAIN]\nCHECKLOOPSCOUNT = 0\n", "", 2, false, {}},
      {"TaskNumber0WithT", "[MAIN]\nTASKNUMBER = 0\n", "", 2, false, {"/T3"}},
      {"FlavorExtensionsNine", "[MAIN]\nFLAVOREXTENSIONS = HUT OUT DUT CUT IUT HLO FLO DLO CLO\n",
       "", 2, false, {}},
      {"FlavorExtensionsDirectIsCrash",
       "[MAIN]\nFLAVOREXTENSIONS = HUT OUT CUT CUT IUT HLO FLO DLO CLO ILO\n", "", 2, false, {}},
      {"FlavorExtensionsPacketIsFlow",
       "[MAIN]\nFLAVOREXTENSIONS = HUT OUT DUT CUT IUT HLO FLO DLO CLO OUT\n", "", 2, false, {}},
      {"ZmhNoTime", "[MAIN]\nZMH = 2\n", "", 2, false, {}},
      {"ZmhQuarter", "[MAIN]\nZMH = 2, 9:15\n", "", 2, false, {}},
      {"ZmhTwice", "[MAIN]\nZMH = 2, 9:30\nZMH = 2, *3\n", "", 3, false, {}},
      {"MainAddressWithoutZone", "[MAIN]\nADDRESS = 5020/620\nADDRESS = 2:5020/620\n", "", 2,
       false, {}},
      {"CrOnlyLineEnds", "[MAIN]\rADDRESS = 2:50/1\r\rBAD\r", "", 4, false, {}},
      {"SchedFourWords", kWithRoute, "SCHED night 22 6\n", 1, true, {}},
      {"SchedStart24", kWithRoute, "ROUTEHOLD 2:50/1 2:*\nSCHED X 24:00 1:00 ALL\n", 2, true, {}},
      {"SchedDoubleBar", kWithRoute, "; days\nSCHED w 9 17 MON||FRI\n", 2, true, {}},
      {"SchedTwice", kWithRoute, "SCHED night 22:00 6:00 ALL\nSCHED NIGHT\n", 2, true, {}},
      {"RouteWithoutMask", kWithRoute, "\n\nROUTEHOLD 2:50/1\n", 3, true, {}},
      {"PollWildcard", kWithRoute, "POLLCRASH 2:*\n", 1, true, {}},
      {"ConditionX", kWithRoute, "ROUTEHOLD ?X 2:50/1 2:*\n", 1, true, {}},
      {"ConditionFAlone", kWithRoute, "SENDHOLD ?F 2:*\n", 1, true, {}},
      {"RouteCrLf", kWithRoute, "ROUTEHOLD 2:50/1 2:*\r\nNOSUCH 1\r\n", 2, true, {}},
  };
}

TEST(ConfigE2e, EachErrorGivesItsLineAndExit16) {
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // LogFileIsADirectory needs this folder: its LOGFILE = sub is an error because the name is
    // already taken by a directory.
    MakeDirs(home / "sub");
    const std::string cfg = home / "k.cfg";
    WriteFile(cfg, c.config);
    if (!c.route.empty()) WriteFile(home / "route.rte", c.route);
    std::vector<std::string> args = {"/C" + cfg};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    const RunResult r = RunWith(home, args);
    const std::string file = c.in_route ? home.path() + "/route.rte" : cfg;
    EXPECT_NE(r.out.find("\n\nError in line " + std::to_string(c.line) + " of " + file + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exit_code, 16) << r.out;
    EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
  }
}

// Only the bare name follows /C, yet the message must show the full path below the home folder.
TEST(ConfigE2e, ConfigurationNamedWithoutDirectoryIsTakenFromHome) {
  TempDir home;
  WriteFile(home / "my.cfg", "[MAIN]\nBAD = 1\n");
  const RunResult r = RunWith(home, {"/Cmy.cfg"});
  EXPECT_NE(r.out.find("Error in line 2 of " + home.path() + "/my.cfg\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 16);
}

TEST(ConfigE2e, MissingFilesEndWith16) {
  TempDir home;
  // "/" binds tighter than "+", so the path is joined first and "/C" is then put in front of it.
  RunResult r = RunWith(home, {"/C" + home / "none.cfg"});
  EXPECT_NE(r.out.find("\n\nCan't open file " + home / "none.cfg" + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 16);

  // Now the configuration itself can be read and the route file it names is absent; the message
  // gives that relative name as a path in the home folder.
  WriteFile(home / "k.cfg", "[MAIN]\nROUTE = gone.rte\n");
  r = RunWith(home, {"/C" + home / "k.cfg"});
  EXPECT_NE(r.out.find("Can't open file " + home / "gone.rte" + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 16);
}

TEST(ConfigE2e, MainOnlyRunsToDoneAndLogsTheStartUp) {
  TempDir home;
  // A file named like the null device in the home directory is never read as the route file.
  WriteFile(home / "NUL", "NOT A ROUTE COMMAND\n");
  const std::string cfg = home / "k.cfg";
  // A lone [MAIN] is a complete configuration: no address, route or log file is required to reach
  // "Done."
  WriteFile(cfg, "[MAIN]\n");
  RunResult r = RunWith(home, {"/C" + cfg});
  EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;

  WriteFile(cfg, "[MAIN]\nLOGFILE = korvane.log\nTASKNUMBER = 7\n");
  r = RunWith(home, {"/C" + cfg});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string log = ReadFile(home / "korvane.log");
  // The log opens with an empty line, then the "+" begin line with the task number from
  // TASKNUMBER, then a "Using" line whose level character is a blank.
  const std::string begin = std::string("\r\n+") + kStamp + "begin, Korvane/W32 0.50/beta [task 7]\r\n" +
                            " " + kStamp + "Using ";
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(log.rfind(begin, 0), 0u) << log;
  EXPECT_NE(log.find(std::string(" ") + kStamp + "Options: /C" + cfg + "\r\n"), std::string::npos)
      << log;
  const std::string end = std::string("+") + kStamp + "end\r\n";
  // Without this stop a log shorter than `end` would make the unsigned subtraction below wrap
  // round, and substr would throw.
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

TEST(ConfigE2e, MacrosEnvironmentCommentsAndQuotedPathsWork) {
  TempDir home;
  // The folder that the LOGDIR macro expands to. Its name holds a blank, so the test also covers
  // the quoted LOGFILE path.
  MakeDirs(home / "log dir");
  const std::string cfg = home / "k.cfg";
  // LOGDIR is used as %logdir% and ADDRESS is written in small letters, so neither macro names nor
  // keywords may depend on case. The blanks before the ";" must not become part of the macro's
  // value, or the log path would be wrong.
  WriteFile(cfg,
            "[MAIN]\r\n"
            "DEFINE LOGDIR %KVTEST_HOME%/log dir   ; the log lives here\r\n"
            "address = 2:50/100 ; our node\r\n"
            "LOGFILE = \"%logdir%/run.log\"\r\n"
            "LOGLEVEL = 2\r\n"
            "ROUTE = \"%KVTEST_HOME%/my route.rte\"\r\n"
            "EMPTYLOGLINE = off\r\n");
  WriteFile(home / "my route.rte", "ROUTEHOLD 1 2:*   ; everything via our hub\nSCHED a 1 2 ALL\n");
  RunResult r = RunWith(home, {"/C" + cfg}, {{"KVTEST_HOME", home.path()}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string log = ReadFile(home / "log dir/run.log");
  // Level 2 keeps "!", "*" and "+": the begin line, no "Using" line; no empty line first.
  EXPECT_EQ(log.rfind(std::string("+") + kStamp + "begin, Korvane/W32 0.50/beta [task 1]\r\n", 0),
            0u)
      << log;
  EXPECT_EQ(log.find("Using"), std::string::npos) << log;

  // The same route file, now with an error in its third line, is found by its quoted name.
  WriteFile(home / "my route.rte", "ROUTEHOLD 1 2:*\n; x\nSCHED a 1 2 NEVER\n");
  r = RunWith(home, {"/C" + cfg}, {{"KVTEST_HOME", home.path()}});
  const std::string where = "Error in line 3 of " + home.path() + "/my route.rte";
  // Compared word for word with the program's message; a new wording there has to be repeated
  // here.
  const std::string why = "SCHED: days must be ALL, SUN to SAT, WKD or WKE, joined by \"|\"";
  EXPECT_NE(r.out.find(where + "\n" + why + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 16);
  // The route file is read with the log set up: the reason is kept there too.
  const std::string error_log = ReadFile(home / "log dir/run.log");
  // The log holds three "!" lines in this order: the file, the line in it, the reason. The screen
  // check above looks for the last two only, and with LF instead of CR LF.
  EXPECT_NE(error_log.find(std::string("!") + kStamp + "Error in " + home.path() + "/my route.rte\r\n" +
                     "!" + kStamp + where + "\r\n!" + kStamp + why + "\r\n"),
            std::string::npos)
      << error_log;
}

// A bad line of the configuration is followed by its reason on the screen; the log is not set
// up yet, so it gets nothing.
TEST(ConfigE2e, BadLineIsFollowedByItsReason) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG",
            "; the node\n[MAIN]\nADDRESS = 2:50/100\nLOGFILE = " + home.path() +
                "/k.log\n\nZMH = 2, 9:15\n");
  const RunResult r = RunWith(home, {});
  EXPECT_EQ(r.exit_code, 16) << r.out;
  EXPECT_NE(r.out.find("\n\nError in line 6 of " + home.path() +
                       "/KORVANE.CFG\nZMH: minutes must be 00 or 30\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists(home / "k.log"));
}

// KORVANE with its trailing "/" and %KORVANE%/netmail, as the README shows it: every path the
// run shows, logs and writes has one "/" between its folders.
TEST(ConfigE2e, PathsFromTheHomeVariableHaveNoDoubledSlash) {
  TempDir home;
  // With KORVANE ending in "/", %KORVANE%/netmail expands to two slashes in a row and
  // %KORVANE%//out to three; all must shrink to one.
  WriteFile(home / "KORVANE.CFG",
            "[MAIN]\nADDRESS = 2:5020/100\nNETMAIL = FIDO, %KORVANE%/netmail\n"
            "OUTBOUND = %KORVANE%//out\nLOGFILE = %KORVANE%/korvane.log\nLOGLEVEL = 6\n"
            "ROUTE = %KORVANE%/route.rte\nPRETTYPRINT = no\n");
  WriteFile(home / "route.rte", "SENDNORM 2:*\n");
  WriteFile(home / "netmail/1.msg", FidoMessageBytes(MsgSpec{}));
  RunOptions options;
  options.cwd = home.path();
  // Set here with the trailing "/" that RunWith leaves out.
  options.env = {{"KORVANE", home.path() + "/"}, {"TZ", "UTC0"}, {"KORVANE_NOW", kNow}};
  const RunResult r = RunProgram(KorvaneBin(), {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Scanning " + home.path() + "/netmail ...\n")) << r.out;
  const std::string log = ReadFile(home / "korvane.log");
  EXPECT_TRUE(Contains(log, "Scanning " + home.path() + "/netmail ...")) << log;
  // Searches everything shown and logged, so any text with "//" in it fails the test, not just a
  // path.
  EXPECT_FALSE(Contains(r.out + log, "//")) << r.out << log;
  // The name is the destination in hexadecimal, net then node: 13a6 is 5030 and 0001 is 1, the
  // packet for 2:5030/1.
  EXPECT_TRUE(Exists(home / "out/13a60001.out"));
}

// Without OUTBOUND the packets go to the folder the run was started in, never to the root.
TEST(ConfigE2e, OutboundLeftOutIsTheCurrentFolder) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG",
            "[MAIN]\nADDRESS = 2:5020/100\nNETMAIL = FIDO, " + home.path() +
                "/netmail\nROUTE = route.rte\n");
  WriteFile(home / "route.rte", "SENDNORM 2:*\n");
  WriteFile(home / "netmail/1.msg", FidoMessageBytes(MsgSpec{}));
  MakeDirs(home / "run");
  RunOptions options;
  // The current folder differs from KORVANE, so a packet found in "run" cannot have been put there
  // by way of the home folder.
  options.cwd = home / "run";
  options.env = {{"KORVANE", home.path()}, {"TZ", "UTC0"}, {"KORVANE_NOW", kNow}};
  const RunResult r = RunProgram(KorvaneBin(), {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The whole listing is compared: a flag or any other file left beside the packet would fail it
  // as well.
  EXPECT_EQ(ListDir(home / "run"), std::vector<std::string>{"13a60001.out"}) << r.out;
}

}  // namespace
}  // namespace korvane::test
