// Configuration, route and Tavisk.cfg files that never end: a line beyond 64 KB is a bad line,
// and a device or a pipe in a file's place is refused at once instead of being read forever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

RunResult RunKorvane(const TempDir& home, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = home.path();
  options.env = {{"KORVANE", home.path()}, {"TZ", "UTC0"}, {"KORVANE_NOW", "1700000000"}};
  options.timeout_seconds = 30;
  return RunProgram(KorvaneBin(), args, options);
}

const std::string kLongest(65536, 'x');  // the longest line either file may hold

struct LongLineCase {
  const char* name;
  std::string config;
  std::string route;  // written to route.rte when not empty
  int line;           // 0: the run ends well
  bool in_route;
};

TEST(InputLimitsE2e, LinesBeyond64KAreBadLines) {
  const std::string with_route = "[MAIN]\nROUTE = route.rte\n";
  const LongLineCase cases[] = {
      {"ConfigCommentAtTheLimit", "[MAIN]\n; " + kLongest.substr(2) + "\n", "", 0, false},
      {"ConfigOneBeyond", "[MAIN]\n\n; " + kLongest.substr(1) + "\nBAD\n", "", 3, false},
      {"ConfigUnterminatedZeros", "[MAIN]\r\n" + std::string(300000, '\0'), "", 2, false},
      {"ConfigCrOnlyAfterLongLine", "[MAIN]\r;" + kLongest + "\rADDRESS = 2:5/1\r", "", 2, false},
      {"RouteAtTheLimit", with_route, "ROUTEHOLD 1 2:*\n; " + kLongest.substr(2), 0, true},
      {"RouteOneBeyond", with_route, "ROUTEHOLD 1 2:*\r\n; " + kLongest.substr(1) + "\r\n", 2, true},
  };
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    WriteFile(home / "k.cfg", c.config);
    if (!c.route.empty()) WriteFile(home / "route.rte", c.route);
    const RunResult r = RunKorvane(home, {"/C" + home / "k.cfg"});
    if (c.line == 0) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
      continue;
    }
    const std::string file = c.in_route ? home / "route.rte" : home / "k.cfg";
    EXPECT_NE(r.out.find("\n\nError in line " + std::to_string(c.line) + " of " + file + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exit_code, 16) << r.out;
  }
}

TEST(InputLimitsE2e, DevicesAndPipesAreNoConfigurationOrRouteFile) {
  TempDir home;
  ASSERT_EQ(mkfifo((home / "fifo").c_str(), 0644), 0);
  // Nothing ever writes to the pipe: opening it for reading would wait for ever.
  struct Case {
    const char* name;
    std::string config;  // empty: /C names the file itself
    std::string file;
  } cases[] = {
      {"ConfigZeroDevice", "", "/dev/zero"},
      {"ConfigPipe", "", home / "fifo"},
      {"ConfigDirectory", "", home.path()},
      {"RouteZeroDevice", "[MAIN]\nROUTE = /dev/zero\n", "/dev/zero"},
      {"RoutePipe", "[MAIN]\nROUTE = fifo\n", home / "fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cfg = c.file;
    if (!c.config.empty()) {
      cfg = home / "k.cfg";
      WriteFile(cfg, c.config);
    }
    const RunResult r = RunKorvane(home, {"/C" + cfg});
    EXPECT_NE(r.out.find("\n\nCan't open file " + c.file + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 16) << r.out;
  }
}

class TaviskwLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "nodelist.123", "Zone,2,Z\r\nHost,50,H\r\n,1,A\r\n");
  }
  RunResult Run() { return RunProgram(TaviskwBin(), {}, {dir_.path(), {}, "", 30}); }
  TempDir dir_;
};

TEST_F(TaviskwLimits, LineBeyond64KIsAConfigurationError) {
  struct Case {
    const char* name;
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {"CommentAtTheLimit", "; " + kLongest.substr(2) + "\r\nNODELIST nodelist.*\r\n", 0, ""},
      {"CommentOneBeyond", "NODELIST nodelist.*\r\n\r\n;" + kLongest + "\r\n", 10,
       "Error in line 3 of Tavisk.cfg\n"},
      {"UnterminatedZeros", "NODELIST nodelist.*\n" + std::string(200000, '\0'), 10,
       "Error in line 2 of Tavisk.cfg\n"},
      // The lines before the long one are taken as they come: the bad keyword ends the run first.
      {"ErrorBeforeTheLongLine", "BOGUS\n" + std::string(100000, 'y'), 10, "Unknown keyword BOGUS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "Tavisk.cfg", c.text);
    const RunResult r = Run();
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

// Only a regular file is a configuration file: the search passes over anything else.
TEST_F(TaviskwLimits, DeviceOrPipeIsNoConfigurationFile) {
  ASSERT_EQ(mkfifo((dir_ / "Tavisk.cfg").c_str(), 0644), 0);
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_NE(r.out.find("Config file was not found.\n"), std::string::npos) << r.out;

  ASSERT_EQ(unlink((dir_ / "Tavisk.cfg").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ / "Tavisk.cfg").c_str()), 0);
  r = Run();
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_NE(r.out.find("Config file was not found.\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvane::test
