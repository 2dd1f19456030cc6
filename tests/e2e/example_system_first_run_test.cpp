// The installed example system copied as docs/running-with-binkd.md says, nodelist compiled:
// the first real run (what the timer starts) ends cleanly and writes its log. binkd's folders
// and the log folder it names are moved into the test's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

TEST(ExampleSystem, FirstRunAfterTheGuidesCopyEndsCleanly) {
  TempDir dir;
  const std::string home = dir / "korvane";
  // What "cmake --install" puts into share/doc/korvane/examples.
  fs::copy(SourceDir() + "/examples/system", home, fs::copy_options::recursive);
  fs::copy_file(SourceDir() + "/examples/demo/nodelist/nodelist.001",
                home + "/nodelist/nodelist.001");
  std::string cfg = ReadFile(home + "/KORVANE.CFG");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/var/spool/ftn/", dir / "spool/"},
                                 {"/var/log/korvane/", dir / "log/"}}) {
    ASSERT_NE(cfg.find(from), std::string::npos) << from;
    for (size_t at; (at = cfg.find(from)) != std::string::npos;) cfg.replace(at, from.size(), to);
  }
  WriteFile(home + "/KORVANE.CFG", cfg);
  MakeDirs(dir / "spool/inb");
  MakeDirs(dir / "log");
  const RunResult compiled = RunProgram(TaviskwBin(), {}, {.cwd = home + "/nodelist"});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;

  // The guide's environment: KORVANE with its trailing "/".
  const RunResult r = RunProgram(KorvaneBin(), {}, {.cwd = dir.path(),
                                                    .env = {{"KORVANE", home + "/"},
                                                            {"KORVANE_NOW", "1700000000"}}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("folder does not exist"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Can't write to log"), std::string::npos) << r.out;
  EXPECT_TRUE(Exists(dir / "log/korvane.log")) << r.out;
}

}  // namespace
}  // namespace korvane::test
