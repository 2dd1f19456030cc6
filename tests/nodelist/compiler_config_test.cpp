// The compiler's configuration: prepared lines, keywords as prefixes, booleans, override-list
// zones, and the choice of list files by date or number.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/dates.h"
#include "common/platform.h"
#include "nodelist/compiler/compiler_config.h"
#include "nodelist/compiler/list_choice.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Expands references between percent signs, where a variable that is not set gives nothing:
// "X%TAV_T_UNSET%Y" becomes "XY". The variables belong to the whole process, so the test removes
// its own at the end.
TEST(CompilerConfig, EnvironmentReferences) {
  setenv("TAV_T_DIR", "/fido/nodes", 1);
  // Removed first, in case the environment of the test run happens to hold it.
  unsetenv("TAV_T_UNSET");
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"BASEDIR %TAV_T_DIR%", "BASEDIR /fido/nodes"},
      {"X%TAV_T_UNSET%Y", "XY"},
      {"A %TAV_T_DIR", "A /fido/nodes"},          // unterminated: the rest is the name
      {"%TAV_T_DIR%%x", "/fido/nodes%x"},         // "%" right after a reference is literal
      {"no refs here", "no refs here"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironment(c.line), c.want) << c.line;
  unsetenv("TAV_T_DIR");
}

TEST(CompilerConfig, UpperCaseOfCodePage866) {
  // The lower-case letters of this code page lie in two ranges with different distances to their
  // capitals: a0-af move down by 0x20 and e0-ef by 0x50. The bytes b0 and f0 come just after the
  // ranges and must stay as they are.
  EXPECT_EQ(UpperCase866("nodeList \xa0\xaf\xe0\xef\xb0\xf0"), "NODELIST \x80\x8f\x90\x9f\xb0\xf0");
}

// CR LF counts as one end, so the two pairs after "d" give a single empty line. The last "e" has
// no end and is still a line.
TEST(CompilerConfig, LinesEndInCrLfLfOrCr) {
  EXPECT_EQ(SplitConfigLines("a\r\nb\nc\rd\r\n\r\ne"),
            (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  // A line of 300 bytes keeps its first 255.
  EXPECT_EQ(SplitConfigLines(std::string(300, 'x'))[0].size(), 255u);
}

// Gives each test a folder with a configuration file, and the settings and log that reading it
// fills.
class ConfigFile : public ::testing::Test {
 protected:
  Status Read(const std::string& text) {
    WriteFile(dir_ / "Tavisk.cfg", text);
    // Reset on each call, so that lists and switches from an earlier text do not carry over when a
    // test reads several.
    settings_ = CompilerSettings{};
    return ReadCompilerConfig(dir_ / "Tavisk.cfg", &settings_, &log_);
  }
  TempDir dir_;
  CompilerSettings settings_;
  CompilerLog log_;
};

TEST_F(ConfigFile, KeywordsBooleansAndSeparators) {
  WriteFile(dir_ / "nl/nodelist.001", "Zone,2\r\n");
  WriteFile(dir_ / "nl/pnt5000.lst", "Host,5000\r\n");
  const std::string base = dir_ / "nl";
  // Mixes the forms a line may take: "=" or a tab as separator, a keyword in lower case, a lone CR
  // as line end, and a file name joined to its keyword with nothing between.
  Status s = Read("; comment\r\n\r\nBASEDIR=" + base + "\n\tFORCED = no\rscreen\r\n" +
                  "NODELISTnodelist.999\r\n NETWORKLIST\tpnt5000.lst 2\r\n" +
                  "   ; indented comment\r\nNUMBER=On\r\n");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(settings_.base_dir, base + "/");
  EXPECT_FALSE(settings_.forced);
  // A boolean keyword without a value means yes.
  EXPECT_TRUE(settings_.screen);
  EXPECT_TRUE(settings_.by_number);
  ASSERT_EQ(settings_.lists.size(), 2u);
  // The mask nodelist.999 has been replaced by the name of the file found for it.
  EXPECT_EQ(settings_.lists[0].name, "nodelist.001");
  EXPECT_EQ(settings_.lists[1].name, "pnt5000.lst");
  EXPECT_EQ(settings_.lists[1].kind, 1);
  EXPECT_EQ(settings_.lists[1].zone, 2);
  // "Host,5000" and its CR LF make 9 + 2 = 11 bytes.
  EXPECT_EQ(settings_.lists[1].size, 11u);
  EXPECT_EQ(settings_.nodef_path, base + "/nodef.kvr");
}

TEST_F(ConfigFile, ErrorsEndTheRunWithTheirCodes) {
  // The file exists, so the cases that name it fail for their zone and not for a missing list.
  WriteFile(dir_ / "pnt.lst", "Host,1\r\n");
  const std::string base = "BASEDIR " + dir_.path() + "\r\n";
  const std::string where = "Line 2 of " + dir_.path() + "/Tavisk.cfg: ";  // below the BASEDIR
  const std::string known =
      " (BASEDIR, NODELIST, NETWORKLIST, REGIONLIST, ZONELIST, NODEDIFF, KEEPOLDLIST, FORCED, "
      "SCREEN, DEBUG, NUMBER or LOGFILE expected)";
  struct Case {
    std::string text;
    int code;
    std::string message;
    std::string detail;  // the line under the message: where, the keyword and what is wrong
  } cases[] = {
      {"UNKNOWN thing\r\n", 10, "Unknown keyword UNKNOWN THING",
       "Line 1 of " + dir_.path() + "/Tavisk.cfg: UNKNOWN: unknown keyword" + known},
      {"; x\r\n\r\nfrobnicate\r\n", 10, "Unknown keyword FROBNICATE",
       "Line 3 of " + dir_.path() + "/Tavisk.cfg: FROBNICATE: unknown keyword" + known},
      {base + "FORCED maybe\r\n", 10, "Incorrect use boolean keyword: FORCED maybe",
       where + "FORCED: YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0; nothing is YES)"},
      {"BASEDIR " + dir_.path() + "/none\r\n", 10, "Nodelist dir " + dir_.path() + "/none not exist",
       "Line 1 of " + dir_.path() + "/Tavisk.cfg: BASEDIR: " + dir_.path() +
           "/none is not an existing folder"},
      {base + "NODELIST nodelist.999\r\n", 10, "Nodelist file nodelist.999 was not found",
       where + "NODELIST: no file matching nodelist.999 in " + dir_.path() +
           "/ (BASEDIR must come before the lists)"},
      {base + "REGIONLIST pnt.lst\r\n", 10,
       "Zone number must be used with override list: \"pnt.lst\"",
       where + "REGIONLIST: the list's zone is missing: file name, a blank, then the zone"},
      {base + "NETWORKLIST pnt.lst 0\r\n", 10, "Incorrect zone number: \"pnt.lst 0\"",
       where + "NETWORKLIST: the zone must be a number from 1 to 65535"},
      {base + "NETWORKLIST pnt.lst 65536\r\n", 10, "Incorrect zone number: \"pnt.lst 65536\"",
       where + "NETWORKLIST: the zone must be a number from 1 to 65535"},
      {base + "NODEDIFF\r\n", 10, "Nodediff mask is missing: NODEDIFF",
       where + "NODEDIFF: a file name such as nodediff.### is expected"},
      {base + "KEEPOLDLIST often\r\n", 10, "Incorrect use boolean keyword: KEEPOLDLIST often",
       where + "KEEPOLDLIST: YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0; nothing is YES)"},
      {base + "NETWORKLIST pnt.lst two\r\n", 10, "Incorrect zone number: \"pnt.lst two\"",
       where + "NETWORKLIST: the zone must be a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    Status s = Read(c.text);
    EXPECT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.code(), c.code) << c.text;
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(s.detail(), c.detail);
  }
}

// A mask that matches everything, with a folder part leading out of the nodelist folder: the
// lists are still those of the nodelist folder, and the compiler's own files are never one of
// them, however new they are.
TEST(ListChoice, TheCompilersOwnFilesAreNeverLists) {
  TempDir dir;
  WriteFile(dir / "nodelist.001", "; a list\r\n");
  CompilerSettings settings;
  settings.base_dir = dir.path() + "/";
  settings.log_file = settings.base_dir + "tavisk.log";
  // Some names are in capitals, since the match with the compiler's own files must ignore case.
  for (const char* own : {"Tavisk.cfg", "NODEF.KVR", "nodex.kvr", "tavisk.log"}) {
    WriteFile(dir / own, "not a list\r\n");
    // A date far after that of the list just written: if one of these files were let in, the
    // choice by date would take it.
    ASSERT_TRUE(PlatformSetFileTimeByName(dir / own, 2000000000).ok());
  }
  std::vector<std::string> names;
  for (const ListCandidate& c : ListDirectoryFiles(settings)) names.push_back(c.name);
  EXPECT_EQ(names, std::vector<std::string>{"nodelist.001"});
  CompilerLog log;
  // Only the "*" after the last slash takes part in the match; the folder part is dropped.
  ASSERT_TRUE(ChooseListFile("../../etc/*", 0, &settings, &log).ok());
  ASSERT_EQ(settings.lists.size(), 1u);
  EXPECT_EQ(settings.lists[0].name, "nodelist.001");
}

TEST(ListChoice, ByDateByNumberAndBySpecification) {
  // Month and hour are the same for all, so the day alone decides which file is newer.
  auto d = [](int day) { return PackDosDateTime(DateTimeParts{2024, 3, day, 12, 0, 0}); };
  // The expected results below are places in this list, counted from 0, so adding or moving an
  // entry changes them. "nodelist.07a" and "NODELIST.TXT" have no three-digit extension, and
  // "other.365" would win by date and by number if the name were not compared.
  const std::vector<ListCandidate> files = {
      {"NODELIST.300", d(5)}, {"nodelist.366", d(9)}, {"nodelist.000", d(8)},
      {"nodelist.07a", d(9)}, {"nodelist.299", d(7)}, {"NODELIST.TXT", d(9)},
      {"nodelist.301", d(7)}, {"other.365", d(9)},
  };
  // Example for "nodelist.###" by date: 300, 299 and 301 are within range, of days 5, 7 and 7. 299
  // and 301 tie, and 299 at place 4 comes first. By number, 301 at place 6 wins. With 999 there is
  // no upper limit of 365, so 366 wins both ways. -1 means that nothing matched.
  struct Case {
    const char* spec;
    bool by_number;
    int want;
  } cases[] = {
      {"nodelist.999", false, 1},  // the newest three-digit extension
      {"nodelist.###", false, 4},  // ... within 1..365 (.366, .000 out); ties keep the earlier
      {"nodelist.###", true, 6},   // the greatest day number
      {"nodelist.999", true, 1},
      {"nodelist.*", false, 1},    // wildcards, newest; ties keep the earlier
      {"nodelist.*", true, 0},     // no number in play: the first match
      {"NodeList.Txt", false, 5},
      {"nodelist.?9?", false, 4},
      {"missing.999", false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickListFile(c.spec, files, c.by_number), c.want) << c.spec << " " << c.by_number;
  }
}

}  // namespace
}  // namespace korvane::test
