// taviskw with NODEDIFF: the real diff of day 003 applied to the list of day 362, a chain of
// diffs applied oldest first, and diffs that fail leaving the list and the index as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/nodediff.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr int64_t kListTime = 1700000000;  // the lists' file time; diffs come a day later

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void Stamp(const std::string& path, int64_t seconds) {
  ASSERT_TRUE(PlatformSetFileTimeByName(path, seconds).ok()) << path;
}

RunResult RunTaviskw(const TempDir& dir) {
  return RunProgram(TaviskwBin(), {}, {dir.path(), {}, "", 60});
}

RunResult Compile(const TempDir& dir, const std::string& extra = "") {
  WriteFile(dir / "Tavisk.cfg", "BASEDIR " + dir.path() +
                                    "\r\nNODELIST nodelist.999\r\nNODEDIFF nodediff.###\r\n" + extra);
  return RunTaviskw(dir);
}

TEST(TaviskwNodediff, TheRealDiffOfDay003MakesTheListOfDay003) {
  const std::string data =
      TestDataDir().empty() ? "" : TestDataDir() + "/nodelists/historic-1996-97";
  KORVANE_REQUIRE_OR_SKIP(!data.empty() && Exists(data + "/nodediff.003"),
                          MissingDataText("nodelists/historic-1996-97"));
  TempDir dir;
  WriteFile(dir / "nodelist.362", ReadFile(data + "/nodelist.362"));
  WriteFile(dir / "nodediff.003", ReadFile(data + "/nodediff.003"));
  Stamp(dir / "nodelist.362", kListTime);
  Stamp(dir / "nodediff.003", kListTime + 86400);
  RunResult r = Compile(dir);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("applied (CRC 02616)"), std::string::npos) << r.out;
  // The published list has LF line ends; with CR LF it is the list made, byte for byte.
  EXPECT_TRUE(ReadFile(dir / "nodelist.003") == Crlf(ReadFile(data + "/nodelist.003")));
  EXPECT_FALSE(Exists(dir / "nodelist.362"));
  EXPECT_NE(ReadFile(dir / "nodef.kvr").find("nodelist.003"), std::string::npos);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Tavisk.cfg", "nodediff.003",
                                                           "nodef.kvr", "nodelist.003",
                                                           "nodex.kvr"}));
  // The diff stays, older than the list it made: the next run has nothing to do. (The same
  // Tavisk.cfg: one written anew after the index would make the index out of date.)
  r = RunTaviskw(dir);
  EXPECT_EQ(r.exit_code, 1) << r.out;
}

// A small list of the given day whose header carries its CRC.
std::string SmallList(int day, const std::vector<std::string>& body) {
  std::string rest;
  for (const std::string& line : body) rest += line + "\r\n";
  const std::string day_text = PadLeft(IntToStr(day), '0', 3);
  return ";A Small Nodelist -- Day number " + day_text + " : " +
         PadLeft(IntToStr(NodelistCrc16(rest)), '0', 5) + "\r\n" + rest;
}

std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find('\r')); }

const std::vector<std::string> kBody10 = {"Zone,2,Z,Somewhere,Op,1-1-1,300",
                                          ",1,One,Somewhere,Op,1-1-2,300"};
const std::vector<std::string> kBody17 = {"Zone,2,Z,Somewhere,Op,1-1-1,300",
                                          ",1,One,Somewhere,Op,1-1-2,300",
                                          ",2,Two,Somewhere,Op,1-1-3,300"};
const std::vector<std::string> kBody24 = {"Zone,2,Z,Somewhere,Op,1-1-1,300",
                                          ",2,Two,Somewhere,Op,1-1-3,300",
                                          ",3,Three,Somewhere,Op,1-1-4,300"};

// 10 -> 17: a node added; 17 -> 24: one removed, one added.
std::string Diff10To17() {
  return FirstLineOf(SmallList(10, kBody10)) + "\r\nD1\r\nA1\r\n" +
         FirstLineOf(SmallList(17, kBody17)) + "\r\nC2\r\nA1\r\n" + kBody17[2] + "\r\n";
}
std::string Diff17To24() {
  return FirstLineOf(SmallList(17, kBody17)) + "\r\nD1\r\nA1\r\n" +
         FirstLineOf(SmallList(24, kBody24)) + "\r\nC1\r\nD1\r\nC1\r\nA1\r\n" + kBody24[2] + "\r\n";
}

TEST(TaviskwNodediff, AChainOfDiffsIsAppliedOldestFirstAndTheOldListsKeptWhenAsked) {
  TempDir dir;
  WriteFile(dir / "nodelist.010", SmallList(10, kBody10));
  // The later diff has the older file date and the lower-sorting name is the earlier one's:
  // the order comes from the lists' first lines alone.
  WriteFile(dir / "nodediff.024", Diff17To24());
  WriteFile(dir / "nodediff.017", Diff10To17());
  Stamp(dir / "nodelist.010", kListTime);
  Stamp(dir / "nodediff.024", kListTime + 60);
  Stamp(dir / "nodediff.017", kListTime + 120);
  RunResult r = Compile(dir, "KEEPOLDLIST yes\r\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_LT(r.out.find("nodediff.017 applied"), r.out.find("nodediff.024 applied")) << r.out;
  EXPECT_EQ(ReadFile(dir / "nodelist.024"), SmallList(24, kBody24) + "\x1A");
  EXPECT_EQ(ReadFile(dir / "nodelist.010"), SmallList(10, kBody10));
  EXPECT_FALSE(Exists(dir / "nodelist.017"));
  EXPECT_NE(ReadFile(dir / "nodef.kvr").find("nodelist.024"), std::string::npos);
}

TEST(TaviskwNodediff, ADiffThatFailsLeavesTheListAndTheIndexInForce) {
  const std::string good = Diff10To17();
  struct Case {
    const char* name;
    std::string diff;
    std::string line;  // what the run says
  };
  const Case cases[] = {
      {"a wrong CRC", good.substr(0, good.size() - 5) + "Xx\r\n", "gives a wrong CRC"},
      {"cut inside an Add", good.substr(0, good.rfind("A1") + 4), "is truncated"},
      {"another list's diff, newer than the list", Diff17To24(), "does not fit"},
      {"a damaged command", FirstLineOf(SmallList(10, kBody10)) + "\r\nD1\r\nQ7\r\n",
       "is damaged"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "nodelist.010", SmallList(10, kBody10));
    Stamp(dir / "nodelist.010", kListTime);
    RunResult r = Compile(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string nodef = ReadFile(dir / "nodef.kvr");
    const std::string nodex = ReadFile(dir / "nodex.kvr");
    WriteFile(dir / "nodediff.017", c.diff);
    Stamp(dir / "nodediff.017", kListTime + 86400);
    r = RunProgram(TaviskwBin(), {"-F"}, {dir.path(), {}, "", 60});
    EXPECT_EQ(r.exit_code, 11) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Nodediff " + dir.path() + "/nodediff.017 " + c.line),
              std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("nodelist.010 and the index stay in force"), std::string::npos) << c.name;
    EXPECT_EQ(ReadFile(dir / "nodelist.010"), SmallList(10, kBody10)) << c.name;
    EXPECT_EQ(ReadFile(dir / "nodef.kvr"), nodef) << c.name;
    EXPECT_EQ(ReadFile(dir / "nodex.kvr"), nodex) << c.name;
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Tavisk.cfg", "nodediff.017",
                                                             "nodef.kvr", "nodelist.010",
                                                             "nodex.kvr"}))
        << c.name;
  }
}

TEST(TaviskwNodediff, AnOldDiffThatFitsNoListIsLeftAlone) {
  TempDir dir;
  WriteFile(dir / "nodelist.017", SmallList(17, kBody17));
  WriteFile(dir / "nodediff.017", Diff10To17());
  Stamp(dir / "nodediff.017", kListTime);
  Stamp(dir / "nodelist.017", kListTime + 86400);
  RunResult r = Compile(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("is older than the nodelist: left alone"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir / "nodelist.017"), SmallList(17, kBody17));
}

}  // namespace
}  // namespace korvane::test
