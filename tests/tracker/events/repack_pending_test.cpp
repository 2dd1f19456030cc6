// Tests of the record of repacks still due: what is written comes back, nothing due leaves no
// file, and a write cut short by a kill leaves the record that was there before.
#include "tracker/events/repack_pending.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

class PendingRepackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.state.home_dir = dir.path() + "/";
    ctx.settings.ADDRESS = {A(2, 5020, 1)};
    ctx.settings.TASKNUMBER = 10;
  }
  TempDir dir;
  RunContext ctx;
};

TEST_F(PendingRepackTest, WrittenNodesComeBackAndNoneRemovesTheRecord) {
  EXPECT_EQ(PendingRepackFileName(ctx), dir / "KORRPEND.00A");
  EXPECT_TRUE(ReadPendingRepacks(ctx).empty());
  const std::vector<NetAddress> nodes = {A(2, 5030, 2), A(2, 5020, 200, 5), A(3, 100, 2)};
  ASSERT_TRUE(WritePendingRepacks(ctx, nodes));
  EXPECT_EQ(ReadFile(dir / "KORRPEND.00A"), "2:5030/2\n2:5020/200.5\n3:100/2\n");
  EXPECT_EQ(ReadPendingRepacks(ctx), nodes);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"KORRPEND.00A"});
  ASSERT_TRUE(WritePendingRepacks(ctx, {}));
  EXPECT_TRUE(ListDir(dir.path()).empty());
  EXPECT_TRUE(WritePendingRepacks(ctx, {}));  // nothing there, nothing to remove
}

TEST_F(PendingRepackTest, LinesWithoutAnAddressArePassedOver) {
  WriteFile(dir / "KORRPEND.00A", "2:5030/2\r\n\r\nrubbish\n2:5020/200.5");
  EXPECT_EQ(ReadPendingRepacks(ctx), (std::vector<NetAddress>{A(2, 5030, 2), A(2, 5020, 200, 5)}));
}

// A run killed half-way through writing leaves only the temporary file half-written.
TEST_F(PendingRepackTest, HalfWrittenTemporaryFileLeavesTheRecord) {
  ASSERT_TRUE(WritePendingRepacks(ctx, {A(2, 5030, 2)}));
  WriteFile(dir / "KORRPEND.00A.tmp", "2:50");
  EXPECT_EQ(ReadPendingRepacks(ctx), std::vector<NetAddress>{A(2, 5030, 2)});
  ASSERT_TRUE(WritePendingRepacks(ctx, {A(2, 5030, 3)}));
  EXPECT_EQ(ReadPendingRepacks(ctx), std::vector<NetAddress>{A(2, 5030, 3)});
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"KORRPEND.00A"});
}

}  // namespace
}  // namespace korvane::test
