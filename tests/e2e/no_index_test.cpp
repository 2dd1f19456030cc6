// A run without a nodelist index: the no-index banner, and CHECKLISTED emptied so that nothing is
// refused as unlisted; with SUPPRESSNODELISTWARNING the banner is gone and the masks stay.
#include <gtest/gtest.h>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

RunResult RunAt(const ScanSystem& s) {
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.home()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  return RunProgram(KorvaneBin(), {}, options);
}

constexpr char kBanner[] = "<=========== NO NODELIST INDEX FOUND ===========>";

TEST(NoIndex, CheckedMasksAreDroppedSoMailStillGoesOut) {
  ScanSystem s;
  s.extra_config = "CHECKLISTED = 2:*\n";
  s.messages = {LocalMsg(1)};
  s.Write();
  RunResult r = RunAt(s);
  SCOPED_TRACE(r.out + "\n---- log ----\n" + s.Log());
  EXPECT_EQ(r.exit_code, 0);
  // The folder looked in is named, and the sysop is told that nothing is checked this time.
  const std::string where = "Nodelist index looked for in " + s.dir.path() + "/nodelist/";
  const std::string off = "Nodelist checks (CHECKLISTED) are off for this run";
  EXPECT_TRUE(Contains(r.out, std::string(kBanner) + "\n" + where + "\n" + off + "\n\n"));
  EXPECT_TRUE(Contains(s.Log(), LogText('*', "No nodelist index found") + LogText('*', where) +
                                    LogText('*', off)));
  ASSERT_TRUE(Exists(s.outbound() + "/" + kHubPacket));
  EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
  EXPECT_FALSE(Contains(s.Log(), "UNLISTED"));
}

TEST(NoIndex, SuppressedWarningKeepsTheMasks) {
  ScanSystem s;
  s.extra_config = "CHECKLISTED = 2:*\nSUPPRESSNODELISTWARNING = yes\n";
  s.messages = {LocalMsg(1)};
  s.Write();
  RunResult r = RunAt(s);
  SCOPED_TRACE(r.out + "\n---- log ----\n" + s.Log());
  EXPECT_FALSE(Contains(r.out, kBanner));
  EXPECT_FALSE(Contains(s.Log(), "No nodelist index found"));
  // Without an index every lookup fails: the checked destination counts as unlisted.
  EXPECT_TRUE(Contains(s.Log(), "the destinator is UNLISTED"));
}

}  // namespace
}  // namespace korvane::test
