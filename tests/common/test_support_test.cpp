// The test helpers seen from a child run of this very program: a missing data folder or peer
// skips a test (and fails it under CI=true), KORVANE_TEST_DATA names the data folder (else the
// build's copy of tests/data), and the process's own lock folder is gone once the process ends.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "common/platform.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The helpers below run only as children of the tests further down.
TEST(TestSupportChild, DISABLED_NeedsTheDataFolder) {
  KORVANE_REQUIRE_OR_SKIP(!TestDataDir().empty(), MissingDataText("nodelists"));
  std::cout << "DATA=" << TestDataDir() << "\n";
}

TEST(TestSupportChild, DISABLED_NeedsAPeer) {
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("korvane-no-such-peer").empty(),
                          "korvane-no-such-peer is not installed");
}

TEST(TestSupportChild, DISABLED_ShowsItsLockFolder) {
  std::cout << "LOCKS=" << TestLockDir() << "\n";
}

RunResult RunChild(const std::string& test, const std::map<std::string, std::string>& env) {
  RunOptions options;
  options.env = env;
  return RunProgram(PlatformProgramPath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=TestSupportChild." + test},
                    options);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(TestSupport, MissingDataSkipsElsewhereAndFailsUnderCi) {
  TempDir dir;
  const std::string missing = dir / "no-data";
  const std::string why = "no real data at " + missing + "/nodelists";
  RunResult r = RunChild("DISABLED_NeedsTheDataFolder", {{"KORVANE_TEST_DATA", missing}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "[  SKIPPED ]")) << r.out;
  EXPECT_TRUE(Has(r.out, why)) << r.out;

  r = RunChild("DISABLED_NeedsTheDataFolder", {{"KORVANE_TEST_DATA", missing}, {"CI", "true"}});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "[  FAILED  ]")) << r.out;
  EXPECT_TRUE(Has(r.out, why)) << r.out;
}

TEST(TestSupport, DataFolderNamedByTheEnvironment) {
  TempDir dir;
  const RunResult r =
      RunChild("DISABLED_NeedsTheDataFolder", {{"KORVANE_TEST_DATA", dir.path()}, {"CI", "true"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "DATA=" + dir.path() + "\n")) << r.out;
}

// Without KORVANE_TEST_DATA the tests read the build's own copy of tests/data: a clone alone
// has every real list, nothing beside the source tree is looked for.
TEST(TestSupport, DataFolderIsTheBuildsOwnCopyOfTheTree) {
  const RunResult r =
      RunChild("DISABLED_NeedsTheDataFolder", {{"KORVANE_TEST_DATA", ""}, {"CI", "true"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "DATA=" + std::string(KORVANE_TEST_DATA_DIR) + "\n")) << r.out;
  EXPECT_TRUE(Exists(std::string(KORVANE_TEST_DATA_DIR) + "/nodelists/SOURCES.md"));
}

TEST(TestSupport, MissingPeerSkipsElsewhereAndFailsUnderCi) {
  RunResult r = RunChild("DISABLED_NeedsAPeer", {});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "[  SKIPPED ]")) << r.out;
  r = RunChild("DISABLED_NeedsAPeer", {{"CI", "true"}});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "korvane-no-such-peer is not installed (required under CI=true)"))
      << r.out;
}

TEST(TestSupport, LockFolderOfATestProcessGoesWithIt) {
  const RunResult r = RunChild("DISABLED_ShowsItsLockFolder", {});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const size_t at = r.out.find("LOCKS=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string locks = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
  ASSERT_FALSE(locks.empty());
  EXPECT_FALSE(Exists(locks)) << locks;
}

}  // namespace
}  // namespace korvane::test
