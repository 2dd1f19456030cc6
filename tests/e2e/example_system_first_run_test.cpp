// The installed example system copied as docs/running-with-binkd.md says, nodelist compiled:
// the first real run (what the timer starts) ends cleanly and writes its log. binkd's folders
// and the log folder it names are moved into the test's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The examples as "cmake --install" puts them into share/doc/korvane/examples: the install
// rules this build generated take them from examples/system alone (checked here, without
// writing into the build folder), so that folder copied is what a sysop finds.
void InstallExamples(const std::string& prefix) {
  const std::string rules =
      ReadFile(fs::path(KorvaneBin()).parent_path().string() + "/cmake_install.cmake");
  ASSERT_NE(rules.find("/examples/system/"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("/examples/demo/"), std::string::npos) << "the demo's files are installed";
  fs::create_directories(prefix + "/share/doc/korvane");
  fs::copy(SourceDir() + "/examples/system", prefix + "/share/doc/korvane/examples",
           fs::copy_options::recursive);
}

// The installed examples bring no nodelist of their own: a sysop's real list, under the name
// real lists arrive with, is the one the example Tavisk.cfg compiles.
TEST(ExampleSystem, InstalledExamplesCompileTheSysopsRealList) {
  TempDir dir;
  InstallExamples(dir / "usr");
  const std::string examples = dir / "usr/share/doc/korvane/examples";
  EXPECT_EQ(ListDir(examples + "/nodelist"), std::vector<std::string>{"Tavisk.cfg"});
  struct Case {
    const char* file;
    bool daily;  // the Tavisk.cfg lines swapped as its comment says, for the daily list
  } cases[] = {{"NODELIST.123", false}, {"Z2DAILY.045", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string home = dir / (std::string("korvane-") + c.file);
    fs::copy(examples, home, fs::copy_options::recursive);
    if (c.daily) {
      std::string cfg = ReadFile(home + "/nodelist/Tavisk.cfg");
      for (const auto& [from, to] : {std::pair<std::string, std::string>{
                                         "\nNODELIST nodelist.999", "\n;NODELIST nodelist.999"},
                                     {"\n;NODELIST z2daily.999", "\nNODELIST z2daily.999"}}) {
        ASSERT_NE(cfg.find(from), std::string::npos) << from;
        cfg.replace(cfg.find(from), from.size(), to);
      }
      WriteFile(home + "/nodelist/Tavisk.cfg", cfg);
    }
    WriteFile(home + "/nodelist/" + c.file,
              "Zone,2,Zone_Two,Europe,Zc,-Unpublished-,300,CM\r\nHost,5020,Net,Moscow,H,-,300\r\n"
              ",1,Uplink,Moscow,U,-,300\r\n\x1a");
    const RunResult compiled = RunProgram(TaviskwBin(), {}, {.cwd = home + "/nodelist"});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
    EXPECT_NE(compiled.out.find(std::string("Found ") + c.file), std::string::npos) << compiled.out;
    EXPECT_EQ(compiled.out.find("already compiled"), std::string::npos) << compiled.out;
  }
}

TEST(ExampleSystem, FirstRunAfterTheGuidesCopyEndsCleanly) {
  TempDir dir;
  const std::string home = dir / "korvane";
  InstallExamples(dir / "usr");
  fs::copy(dir / "usr/share/doc/korvane/examples", home, fs::copy_options::recursive);
  // The sysop's list, as real weekly lists are named.
  fs::copy_file(SourceDir() + "/examples/demo/nodelist/nodelist.001",
                home + "/nodelist/NODELIST.001");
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
