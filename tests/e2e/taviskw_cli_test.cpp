// taviskw from the outside: command line, configuration search, the index-current check, the
// files it writes, its log, and the refusals that keep the index sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "nodelist/index_reader.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Six lines, all counted as nodes. With the two-byte line ends they start at bytes 0, 10, 23, 34,
// 40 and 51, and the index tests expect these offsets. Node 5 follows the Hub line, so its hub is
// 100. Changing a line shifts the expected offsets and counts.
const char kSmallList[] =
    "Zone,2,Z\r\nRegion,24,R\r\nHost,50,H\r\n,1,A\r\nHub,100,B\r\n,5,C\r\n";

// Each test gets a fresh folder holding nodelist.123 but no Tavisk.cfg. A test writes its
// configuration with Config, which replaces the earlier one, then starts the built program with
// Run and checks its exit code, its output and the files left in the folder.
class Taviskw : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_ / "nodelist.123", kSmallList); }
  void Config(const std::string& text) { WriteFile(dir_ / "Tavisk.cfg", text); }
  RunResult Run(const std::vector<std::string>& args = {}) {
    // The test folder is the current directory of the run, so Tavisk.cfg and relative list names
    // are found there.
    return RunProgram(TaviskwBin(), args, {dir_.path(), {}, "", 60});
  }
  // Puts the file's date back by some seconds.
  void Age(const std::string& name, int64_t seconds) {
    // Counted from the clock, not from the date the file has, so repeated calls do not add up and
    // a larger number means an older file.
    const int64_t now = PlatformNowSeconds();
    ASSERT_EQ(PlatformSetFileTimeByName(dir_ / name, now - seconds).code(), 0);
  }
  TempDir dir_;
};

TEST_F(Taviskw, CommandLineAndUsage) {
  // A missing configuration also ends with 5, so one is written here to leave the command line as
  // the cause of that code.
  Config("NODELIST nodelist.999\r\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"-?"}, 5, "Usage: taviskw [-parms]\n       -F       forced mode, compile anyway\n"},
      {{"/h"}, 5, "       -H, -?   this message\n"},
      {{"-x"}, 5, "Unrecognized option: -x. Use Tavisk/W32 /? for help\n"},
      {{"-f", "now"}, 5, "Unrecognized command: now. Use Tavisk/W32 /? for help\n"},
      {{"-Fx", "-q"}, 5, "Unrecognized option: -q. Use Tavisk/W32 /? for help\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    // Position 0: the banner comes before anything else, also when the command line is refused.
    EXPECT_EQ(r.out.find("Tavisk/W32 0.36/alpha\n"), 0u) << r.out;
  }
}

TEST_F(Taviskw, ConfigurationIsNeeded) {
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find("Config file was not found.\n"), std::string::npos) << r.out;
}

// A bad line of Tavisk.cfg: the message, then where it is and what is wrong, on the screen and
// in a log opened by an earlier line.
TEST_F(Taviskw, BadConfigurationLineSaysWhereAndWhy) {
  Config("LOGFILE " + dir_.path() + "/t.log\r\n; lists\r\nNODELIST nodelist.999\r\n"
         "SCREEN perhaps\r\n");
  const RunResult r = Run();
  EXPECT_EQ(r.exit_code, 10) << r.out;
  const std::string message = "Incorrect use boolean keyword: SCREEN perhaps";
  const std::string detail =
      "Line 4 of Tavisk.cfg: SCREEN: YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0; nothing "
      "is YES)";
  EXPECT_NE(r.out.find(message + "\n" + detail + "\n"), std::string::npos) << r.out;
  const std::string log = ReadFile(dir_ / "t.log");
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_NE(log.find(detail), std::string::npos) << log;
}

TEST_F(Taviskw, BuildsOnceThenKnowsTheIndexIsCurrent) {
  Config("BASEDIR .\r\nFORCED=no\r\nNODELIST nodelist.999\r\n");
  RunResult first = Run();
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_NE(first.out.find("Found ./nodelist.123\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Processing nodelists: \n"
                           "nodelist  nodelist.123    Nodes read: 00000006 Nodes total: 00000006\n"
                           "Done.\n"),
            std::string::npos)
      << first.out;
  // The exact listing also shows that no temporary .$$$ file stays behind after a good build.
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"Tavisk.cfg", "nodef.kvr", "nodelist.123", "nodex.kvr"}));

  // Exit 1 means there was nothing to do, while 0 means an index was built. The rest of this test
  // tells the two apart by the code.
  RunResult again = Run();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find("Index was already compiled.\n"), std::string::npos) << again.out;
  EXPECT_EQ(Run({"-F"}).exit_code, 0);

  // The configuration edited after the build.
  Age("nodef.kvr", 100);
  // NODEF is dated first: if the clock ticks between the calls, NODEX comes out a second newer,
  // which is harmless. In the other order it could come out older than NODEF and cause a rebuild.
  Age("nodex.kvr", 100);
  Age("Tavisk.cfg", 300);
  // The configuration is 200 seconds older than the index, so nothing is rebuilt. nodelist.123 is
  // dated later than the aged index, and that alone does not make the index stale.
  EXPECT_EQ(Run().exit_code, 1);
  // Rewriting the file gives it the present date, later than the index aged by 100 seconds.
  Config("BASEDIR .\r\nNODELIST nodelist.999\r\n");
  EXPECT_EQ(Run().exit_code, 0);

  // A newer nodelist of the same base name is another chosen file.
  WriteFile(dir_ / "nodelist.130", kSmallList);
  // This makes nodelist.130 the newer file by date as well as by number; both could otherwise
  // carry the same time.
  Age("nodelist.123", 500);
  RunResult newer = Run();
  EXPECT_EQ(newer.exit_code, 0) << newer.out;
  EXPECT_NE(newer.out.find("Found ./nodelist.130"), std::string::npos);

  // A NODEX older than its NODEF is from an earlier build.
  Age("nodex.kvr", 50);
  EXPECT_EQ(Run().exit_code, 0);
}

TEST_F(Taviskw, ConfigurationInTheCurrentDirectoryWins) {
  TempDir bin;
  const std::string program = bin / "taviskw";
  WriteFile(program, ReadFile(TaviskwBin()));
  // Writing the bytes to a new file does not carry over the execute permission, so it is set
  // before the copy is started.
  ASSERT_EQ(RunProgram("/bin/chmod", {"755", program}).exit_code, 0);
  WriteFile(bin / "lists/nodelist.001", kSmallList);
  WriteFile(bin / "Tavisk.cfg", "BASEDIR " + bin.path() + "/lists\r\nNODELIST nodelist.999\r\n");

  // The current directory has no Tavisk.cfg yet, so the one beside the program is used, and the
  // index goes to its BASEDIR.
  RunResult beside = RunProgram(program, {}, {dir_.path(), {}, "", 60});
  EXPECT_EQ(beside.exit_code, 0) << beside.out;
  EXPECT_TRUE(Exists(bin / "lists/nodex.kvr"));

  Config("NODELIST nodelist.999\r\n");
  RunResult here = RunProgram(program, {}, {dir_.path(), {}, "", 60});
  // Had the configuration beside the program been used again, its index would be current and the
  // code would be 1.
  EXPECT_EQ(here.exit_code, 0) << here.out;
  EXPECT_TRUE(Exists(dir_ / "nodex.kvr"));
}

TEST_F(Taviskw, IndexFiles) {
  // Short names: 23-byte entries; a Zone line first gives offset 0; an empty list adds an entry
  // and no record.
  WriteFile(dir_ / "empty.lst", "");
  Config("NODELIST nodelist.999\r\nZONELIST empty.lst\r\n");
  ASSERT_EQ(Run().exit_code, 0);
  std::string nodef = ReadFile(dir_ / "nodef.kvr");
  ASSERT_EQ(nodef.size(), 2u + 2 * 23);
  // The expected bytes hold zeros, so each string is given its length; without it the text would
  // end at the first zero.
  EXPECT_EQ(nodef.substr(0, 2), std::string("\x10\x01", 2));
  EXPECT_EQ(nodef.substr(2, 15), std::string("\0\0\x0cnodelist.123", 15));
  // The second entry starts at 2 + 23 = 25. The literal is split after \x09 because the e of
  // empty.lst would be read as another hex digit.
  EXPECT_EQ(nodef.substr(25, 12), std::string("\x01\0\x09" "empty.lst", 12));
  // The 9-character name leaves 3 of the 12 name bytes unused, at 37 to 39.
  EXPECT_EQ(nodef.substr(25 + 2 + 1 + 9, 3), std::string(3, '\0')) << "zero after the name";
  const std::string nodex = ReadFile(dir_ / "nodex.kvr");
  // One record for each of the four keyword lines and a closing one of zeros; the plain node lines
  // get none.
  ASSERT_EQ(nodex.size(), 5u * 12);
  EXPECT_EQ(nodex.substr(0, 12), std::string("\0\0\x02\0\0\0\0\0\0\0\0\0", 12));
  // Little-endian fields: region 24, zone 2, net 0, hub 0, then a 3-byte offset of 10 and the list
  // number 0.
  EXPECT_EQ(nodex.substr(12, 12), std::string("\x18\0\x02\0\0\0\0\0\x0a\0\0\0", 12));
  // The Hub line: region 0, zone 2, net 50, hub 100, offset 40. The region is not repeated here,
  // though a lookup still reports it.
  EXPECT_EQ(nodex.substr(36, 12), std::string("\0\0\x02\0\x32\0\x64\0\x28\0\0\0", 12));
  EXPECT_EQ(nodex.substr(48), std::string(12, '\0'));

  // One name of 13 characters makes every entry 266 bytes.
  WriteFile(dir_ / "nodelist.long", "");
  Config("NODELIST nodelist.long\r\nNODELIST nodelist.999\r\n");
  ASSERT_EQ(Run().exit_code, 0);
  nodef = ReadFile(dir_ / "nodef.kvr");
  // The name part grows from 12 to 255 bytes, and 23 + 243 = 266. The short second name takes the
  // long form too.
  ASSERT_EQ(nodef.size(), 2u + 2 * 266);
  EXPECT_EQ(nodef[1], '\0');
  EXPECT_EQ(ReadFile(dir_ / "nodex.kvr")[11], '\x01') << "records of the second file";

  Config("NODELIST nodelist.long\r\n");
  ASSERT_EQ(Run().exit_code, 0);
  // With no keyword line at all, the closing record of zeros is still written.
  EXPECT_EQ(ReadFile(dir_ / "nodex.kvr"), std::string(12, '\0'));
}

TEST_F(Taviskw, KeywordLinesWithoutZoneAreDroppedWithAWarning) {
  WriteFile(dir_ / "nodelist.123", "Host,50,H\r\nZone,2,Z\r\nHost,60,H\r\n");
  Config("NODELIST nodelist.999\r\n");
  RunResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Skipped 1 keyword lines before the first Zone line of nodelist.123"),
            std::string::npos)
      << r.out;
  // Records for Zone 2 and Host 60 and the closing one; Host 50 has no zone to belong to.
  EXPECT_EQ(ReadFile(dir_ / "nodex.kvr").size(), 3u * 12);
}

TEST_F(Taviskw, LogOfARun) {
  Config("LOGFILE tav.log\r\nNODELIST nodelist.999\r\nNODELIST missing.999\r\n");
  // The fixed clock, 22:13:20 on 14 November in UTC, lets the whole log be compared as text. The
  // End line is expected after the failure too.
  RunResult r = RunProgram(TaviskwBin(), {}, {dir_.path(), {{"KORVANE_NOW", "1700000000"}}, "", 60});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(ReadFile(dir_ / "tav.log"),
            "\r\n"
            " * 14 Nov 22:13:20 TVK  Begin, Tavisk/W32 0.36/alpha\r\n"
            " * 14 Nov 22:13:20 TVK  Found nodelist.123\r\n"
            " ! 14 Nov 22:13:20 TVK  Nodelist file missing.999 was not found\r\n"
            " ! 14 Nov 22:13:20 TVK  Line 3 of Tavisk.cfg: NODELIST: no file matching "
            "missing.999 in the current folder (BASEDIR must come before the lists)\r\n"
            " * 14 Nov 22:13:20 TVK  End, Tavisk/W32 0.36/alpha\r\n");
}

TEST_F(Taviskw, FailureLeavesTheOldIndexAndNoTemporaryFile) {
  Config("NODELIST nodelist.999\r\n");
  ASSERT_EQ(Run().exit_code, 0);
  const std::string nodef = ReadFile(dir_ / "nodef.kvr");
  const std::string nodex = ReadFile(dir_ / "nodex.kvr");
  // A folder of that name stops the file from being created. NODEF's temporary file must then go
  // as well, or the pair could end up from two builds.
  MakeDirs(dir_ / "nodex.$$$");  // NODEX cannot be written
  // Without -F the index would be found current and nothing would be written.
  RunResult r = Run({"-F"});
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_NE(r.out.find("Can't write to nodex.$$$"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir_ / "nodef.$$$"));
  EXPECT_EQ(ReadFile(dir_ / "nodef.kvr"), nodef);
  EXPECT_EQ(ReadFile(dir_ / "nodex.kvr"), nodex);
}

TEST_F(Taviskw, ListAbove16MegabytesIsRefused) {
  // 24-bit offsets reach 16 MB: a longer file would get wrong ones.
  std::string big = "Zone,2,Z\r\n;" + std::string(16 * 1024 * 1024, 'c') + "\r\nHost,5,H\r\n";
  WriteFile(dir_ / "nodelist.123", big);
  Config("NODELIST nodelist.999\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 21);
  EXPECT_NE(r.out.find("List file nodelist.123 is too large to index (" +
                       std::to_string(big.size()) + " bytes, at most 16777216)"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists(dir_ / "nodef.kvr"));
  EXPECT_FALSE(Exists(dir_ / "nodef.$$$"));
}

TEST_F(Taviskw, MoreThan255ListsAreRefused) {
  std::string config;
  for (int i = 1; i <= 256; i++) {
    const std::string name = "l" + std::to_string(i) + ".lst";
    WriteFile(dir_ / name, "");
    config += "NODELIST " + name + "\r\n";
  }
  Config(config);
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 22);
  EXPECT_NE(r.out.find("Too many list files: l256.lst would be number 256, the index holds at "
                       "most 255"),
            std::string::npos)
      << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  // Cutting off the last line leaves exactly 255 lists, the largest number accepted.
  Config(config.substr(0, config.find("NODELIST l256.lst")));
  EXPECT_EQ(Run().exit_code, 0);
}

TEST_F(Taviskw, ScreenShowsZoneRegionHost) {
  Config("NODELIST nodelist.999\r\n");
  RunResult r = Run({"-S"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The zone, region and host text is 31 characters wide, and as many backspaces return to its
  // start so the next one overwrites it.
  const std::string back(31, '\b');
  EXPECT_NE(r.out.find("nodelist  nodelist.123    Zone:" + std::string(31, ' ') + back +
                       "    2 Region:     0 Host:     0" + back + "    2 Region:    24 Host:     0"),
            std::string::npos)
      << r.out;
  // 36 backspaces are the 31 of the counters and the 5 of "Zone:", so the node count replaces the
  // label too.
  EXPECT_NE(r.out.find("    2 Region:     0 Host:    50" + std::string(36, '\b') + "Nodes read: "),
            std::string::npos)
      << r.out;
}

TEST_F(Taviskw, LineLongerThanAReadChunkIsSkipped) {
  // A line longer than the 32000-byte chunk has no line end in it: it is skipped, not read again
  // for ever.
  WriteFile(dir_ / "nodelist.123",
            "Zone,2,Z\r\n;" + std::string(40000, 'c') + "\r\nHost,50,H\r\n,1,A\r\n");
  Config("NODELIST nodelist.999\r\n");
  RunResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Skipped 1 lines longer than 32000 bytes in nodelist.123"),
            std::string::npos)
      << r.out;
  NodelistIndex index;
  // Finding the node shows that skipped bytes still count in offsets: the Host line starts at 10 +
  // 1 + 40000 + 2 = 40013.
  ASSERT_EQ(index.Open(dir_.path() + "/", 0).code(), 0);
  uint16_t region, hub;
  std::string line;
  EXPECT_TRUE(index.LookupNode(NetAddress{2, 50, 1, 0}, &region, &hub, &line));
  EXPECT_EQ(line, ",1,A");
  IgnoreStatus(index.Close(), "the test is done with the file");
}

TEST_F(Taviskw, NetworkListOverridesItsNet) {
  WriteFile(dir_ / "net50.lst", ";override\r\nHost,50,New_Host\r\n,9,Only_Here\r\n");
  WriteFile(dir_ / "net77.lst", "Host,77,Nowhere\r\n,1,Lost\r\n");
  // The network lists carry no Zone line; the 2 after the name supplies the zone. One stands
  // before the nodelist, yet the index lists the nodelist first.
  Config("NETWORKLIST net50.lst 2\r\nNODELIST nodelist.999\r\nNETWORKLIST net77.lst 2\r\n");
  RunResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("override     net50.lst    Nodes read: 00000002"), std::string::npos) << r.out;
  NodelistIndex index;
  ASSERT_EQ(index.Open(dir_.path() + "/", 0).code(), 0);
  EXPECT_EQ(index.names(), (std::vector<std::string>{"nodelist.123", "net50.lst", "net77.lst"}));
  uint16_t region, hub;
  std::string line;
  EXPECT_TRUE(index.LookupNode(NetAddress{2, 50, 9, 0}, &region, &hub, &line));
  EXPECT_EQ(line, ",9,Only_Here");
  EXPECT_EQ(region, 24) << "the override keeps its place in region 24";
  // Node 5 is in the nodelist's net 50, but the override replaces the net as a whole and does not
  // merge with it.
  EXPECT_FALSE(index.LookupNode(NetAddress{2, 50, 5, 0}, &region, &hub, &line));
  // net77.lst has no ;override line and the nodelist has no net 77: the file is named in the
  // index, but its nodes are not found.
  EXPECT_FALSE(index.LookupNode(NetAddress{2, 77, 1, 0}, &region, &hub, &line));
  IgnoreStatus(index.Close(), "the test is done with the file");
}

TEST_F(Taviskw, RebuildWhileATrackerHoldsTheIndex) {
  // The tracker keeps NODEX and the nodelists open for reading only: a query run and the
  // compiler still get in.
  Config("NODELIST nodelist.999\r\n");
  ASSERT_EQ(Run().exit_code, 0);
  NodelistIndex held, query;
  ASSERT_EQ(held.Open(dir_.path() + "/", 0).code(), 0);
  EXPECT_EQ(query.Open(dir_.path() + "/", 0).code(), 0);
  RunResult r = Run({"-F"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  uint16_t region, hub;
  std::string line;
  // The reader opened before the rebuild must still answer from what it holds, with node 5 under
  // hub 100.
  EXPECT_TRUE(held.LookupNode(NetAddress{2, 50, 5, 0}, &region, &hub, &line));
  EXPECT_EQ(hub, 100);
  EXPECT_EQ(held.Close().code(), 0);
  EXPECT_EQ(query.Close().code(), 0);
}

}  // namespace
}  // namespace korvane::test
