// An index built by taviskw as the tracker meets it at start: each result of opening it on the
// screen and in the log, the run going on without index or ending with 8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1700000000;

const std::string kPlainBanner = "<=========== NO NODELIST INDEX FOUND ===========>\n";
// Expected when the config has no PRETTYPRINT line; kPlainBanner is expected with PRETTYPRINT =
// no. The text sits between two runs of eleven 0xCD bytes, closed by 0x11 on the left and 0x10 on
// the right.
const std::string kBoxBanner = "\x11" + std::string(11, '\xcd') + " NO NODELIST INDEX FOUND " +
                               std::string(11, '\xcd') + "\x10\n";

class TrackerIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list keeps the file time of this write, from the real clock, until a test sets another.
    WriteFile(home_ / "nl/nodelist.001", "Zone,2,Z\r\nHost,50,H\r\n,1,A\r\n");
    WriteFile(home_ / "nl/Tavisk.cfg", "NODELIST nodelist.999\r\n");
  }
  // A failed ASSERT here ends only this helper, not the test that called it.
  void Compile() {
    RunResult r = RunProgram(TaviskwBin(), {}, {home_ / "nl", {}, "", 60});
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  // Each call writes the whole config anew and deletes the old log, so options of an earlier run
  // do not carry over and Log() holds the last run alone. more_config lands at the end of the
  // [MAIN] section. KORVANE_NOW and TZ fix the clock, which lets the tests compare log stamps to
  // the second.
  RunResult Run(const std::string& more_config, const std::vector<std::string>& args = {}) {
    WriteFile(home_ / "korvane.cfg", "[MAIN]\nADDRESS = 2:50/100\nNODELIST = " + home_.path() +
                                         "/nl\nLOGFILE = k.log\nLOGLEVEL = 6\n" + more_config);
    IgnoreStatus(PlatformDelete(home_ / "k.log"),
                 "the test goes on the same whether the file was there");
    RunOptions options;
    options.cwd = home_.path();
    options.env = {{"KORVANE", home_.path()}, {"TZ", "UTC0"},
                   {"KORVANE_NOW", std::to_string(kNow)}};
    return RunProgram(KorvaneBin(), args, options);
  }
  std::string Log() { return ReadFile(home_ / "k.log"); }
  // The banner's lines through the blank line: the banner, then the folder looked in.
  std::string Banner(const std::string& banner = kPlainBanner) {
    return banner + "Nodelist index looked for in " + home_.path() + "/nl/\n\n";
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  TempDir home_;
};

TEST_F(TrackerIndex, NoIndexShowsTheBannerAndGoesOn) {
  RunResult r = Run("PRETTYPRINT = no\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, Banner())) << r.out;
  EXPECT_TRUE(Has(r.out, "Done.")) << r.out;
  EXPECT_TRUE(Has(Log(), "* 14 Nov 22:13:20 KVR  No nodelist index found\r\n")) << Log();

  r = Run("");
  EXPECT_TRUE(Has(r.out, Banner(kBoxBanner))) << r.out;

  r = Run("SUPPRESSNODELISTWARNING = yes\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Has(r.out, "NO NODELIST INDEX FOUND")) << r.out;
  EXPECT_FALSE(Has(Log(), "No nodelist index found")) << Log();
}

TEST_F(TrackerIndex, CurrentIndexIsUsedQuietly) {
  Compile();
  RunResult r = Run("");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Has is case-sensitive: the capitals catch either banner, and "Nodelist" below catches the
  // messages about the index's state.
  EXPECT_FALSE(Has(r.out, "NODELIST INDEX")) << r.out;
  EXPECT_FALSE(Has(r.out, "Nodelist")) << r.out;
}

TEST_F(TrackerIndex, TouchedNodelistEndsTheRunUnlessOldIndex) {
  Compile();
  // The list becomes older than the index, not newer, and the index still counts as out of date: a
  // changed date is enough.
  ASSERT_EQ(PlatformSetFileTimeByName(home_ / "nl/nodelist.001", kNow - 86400).code(), 0);
  RunResult r = Run("PRETTYPRINT = no\n");
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_TRUE(Has(r.out, "Nodelist index is out of date\a\n")) << r.out;
  EXPECT_TRUE(Has(Log(), "! 14 Nov 22:13:20 KVR  Nodelist index is out of date\r\n")) << Log();
  EXPECT_FALSE(Has(r.out, "Done.")) << r.out;

  // Both the switch and the keyword let the run go on. The message is still shown, but the banner
  // follows it, as when there is no index.
  r = Run("PRETTYPRINT = no\n", {"/O"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Nodelist index is out of date\a\n\n" + Banner())) << r.out;
  r = Run("PRETTYPRINT = no\nOLDINDEX = yes\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(TrackerIndex, OtherResults) {
  Compile();
  // The age is taken from nodef.kvr's file time against KORVANE_NOW: at 10 days it passes a limit
  // of 5 but not one of 11. Unlike an index out of date, this does not end the run.
  ASSERT_EQ(PlatformSetFileTimeByName(home_ / "nl/nodef.kvr", kNow - 10 * 86400).code(), 0);
  RunResult r = Run("PRETTYPRINT = no\nMAXINDEXAGE = 5\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Nodelist is too old\n\n" + Banner())) << r.out;
  EXPECT_TRUE(Has(Log(), "! 14 Nov 22:13:20 KVR  Nodelist is too old\r\n")) << Log();
  EXPECT_EQ(Run("PRETTYPRINT = no\nMAXINDEXAGE = 11\n").exit_code, 0);

  // The index stays while the list it was built from goes, so the run ends with 8 instead of going
  // on without an index.
  IgnoreStatus(PlatformDelete(home_ / "nl/nodelist.001"),
               "the test goes on the same whether the file was there");
  r = Run("");
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_TRUE(Has(r.out, "Nodelist opening error 402\a\n")) << r.out;
  EXPECT_TRUE(Has(Log(), "> 14 Nov 22:13:20 KVR  Opening nodelist 1st error code: 2\r\n"
                         "> 14 Nov 22:13:20 KVR  Opening nodelist 2nd error code: 2\r\n"
                         "! 14 Nov 22:13:20 KVR  Nodelist opening error 402\r\n"))
      << Log();

  // The list is still missing here, yet the result is no longer 402: a bad nodef.kvr is reported
  // ahead of the missing list.
  WriteFile(home_ / "nl/nodef.kvr", std::string("\x10\x07", 2));
  r = Run("");
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_TRUE(Has(r.out, "Nodelist index is incorrect\a\n")) << r.out;
}

}  // namespace
}  // namespace korvane::test
