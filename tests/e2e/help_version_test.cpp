// What a user types first: --help, -h, --version and -V of both programs answer without any
// configuration; a mistyped query answers "Illegal address" and touches nothing; taviskw
// without its Tavisk.cfg shows the usage and names where it looked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file below a folder with its content, to see that a run changed nothing.
std::string Snapshot(const std::string& dir) {
  std::string all;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    all += name + "\n";
    if (!ListDir(path).empty()) all += Snapshot(path);
    else all += ReadFile(path) + "\n";
  }
  return all;
}

TEST(HelpAndVersion, KorvaneAnswersWithoutAConfiguration) {
  TempDir home;  // no KORVANE.CFG here
  for (const char* arg : {"--help", "-h"}) {
    const RunResult r = RunProgram(KorvaneBin(), {arg}, {.env = {{"KORVANE", home.path()}}});
    EXPECT_EQ(r.exit_code, 0) << arg << r.out;
    EXPECT_TRUE(Has(r.out, "Syntax:   KORVANE [options]\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "Can't open file")) << r.out;
    // The usage ends with where a run would look.
    const std::string tail = "Home directory:      " + home.path() +
                             "/ (from KORVANE)\nConfiguration file:  " + home.path() +
                             "/KORVANE.CFG\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())), tail) << r.out;
  }
  const RunResult unset = RunProgram(KorvaneBin(), {"/cother.cfg", "--help"},
                                     {.env = {{"KORVANE", ""}}});
  EXPECT_EQ(unset.exit_code, 0) << unset.out;
  EXPECT_TRUE(Has(unset.out, "(KORVANE is not set: the program's folder)\n")) << unset.out;
  EXPECT_TRUE(Has(unset.out, "/other.cfg\n")) << unset.out;

  for (const char* arg : {"--version", "-V"}) {
    const RunResult r = RunProgram(KorvaneBin(), {"/x", arg}, {.env = {{"KORVANE", home.path()}}});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, "korvane 0.50\n") << arg;
  }
  EXPECT_TRUE(ListDir(home.path()).empty());
}

TEST(HelpAndVersion, TaviskwAnswersWithoutAConfiguration) {
  TempDir dir;  // no Tavisk.cfg here (nor beside the built program)
  for (const char* arg : {"--version", "-V", "-v"}) {
    const RunResult r = RunProgram(TaviskwBin(), {arg}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, "taviskw 0.36\n") << arg;
  }
  const RunResult help = RunProgram(TaviskwBin(), {"--help"}, {.cwd = dir.path()});
  EXPECT_EQ(help.exit_code, 0) << help.out;
  EXPECT_TRUE(Has(help.out, "Usage: taviskw [-parms]\n")) << help.out;
  EXPECT_TRUE(Has(help.out, "Configuration file:  none (Tavisk.cfg looked for in " + dir.path() +
                                "/")) << help.out;
  EXPECT_FALSE(Has(help.out, "Config file was not found.")) << help.out;

  WriteFile(dir / "Tavisk.cfg", "NODELIST nodelist.999\r\n");
  const RunResult found = RunProgram(TaviskwBin(), {"--help"}, {.cwd = dir.path()});
  EXPECT_TRUE(Has(found.out, "Configuration file:  " + dir.path() + "/Tavisk.cfg\n")) << found.out;
  EXPECT_TRUE(ListDir(dir.path()) == std::vector<std::string>{"Tavisk.cfg"});
}

// One version per program: --version names the number its banner (and its log) shows.
TEST(HelpAndVersion, VersionIsTheBannersVersion) {
  TempDir dir;
  WriteFile(dir / "KORVANE.CFG", "[MAIN]\n");
  struct Case {
    std::string program;
    std::string banner_prefix;  // the banner line up to the version number
    std::string version_prefix;
  } cases[] = {{TaviskwBin(), "Tavisk/W32 ", "taviskw "}, {KorvaneBin(), "Korvane ", "korvane "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const RunResult banner =
        RunProgram(c.program, {"/?"}, {.cwd = dir.path(), .env = {{"KORVANE", dir.path()}}});
    const size_t at = ("\n" + banner.out).find("\n" + c.banner_prefix);
    ASSERT_NE(at, std::string::npos) << banner.out;
    const size_t from = at + c.banner_prefix.size();
    const std::string number = banner.out.substr(from, banner.out.find('/', from) - from);
    const RunResult version = RunProgram(c.program, {"--version"}, {.cwd = dir.path()});
    EXPECT_EQ(version.out, c.version_prefix + number + "\n") << banner.out;
  }
}

TEST(HelpAndVersion, TaviskwWithoutConfigShowsUsageAndWhereItLooked) {
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-?"},
                                               std::vector<std::string>{}}) {
    const RunResult r = RunProgram(TaviskwBin(), args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    const size_t usage = r.out.find("Usage: taviskw [-parms]\n");
    const size_t missing = r.out.find("Config file was not found.\n");
    ASSERT_NE(usage, std::string::npos) << r.out;
    ASSERT_NE(missing, std::string::npos) << r.out;
    EXPECT_LT(usage, missing) << r.out;
    EXPECT_TRUE(Has(r.out.substr(missing), "Tavisk.cfg was looked for in " + dir.path() + "/"))
        << r.out;
  }
}

TEST(HelpAndVersion, TaviskwWarnsWhenNoNodelistIsNamed) {
  TempDir dir;
  WriteFile(dir / "Tavisk.cfg", "; only a comment\r\nFORCED yes\r\n");
  const RunResult r = RunProgram(TaviskwBin(), {}, {.cwd = dir.path()});
  EXPECT_TRUE(Has(r.out, "Warning: Tavisk.cfg names no nodelist (no NODELIST line)\n")) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;  // an empty index is still an index
}

// "korvane '/#2:5020/54x'" asked for a read-only answer: it must not become a mail run.
TEST(HelpAndVersion, IllegalQueryAddressTouchesNothing) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG",
            "[MAIN]\nADDRESS = 2:5020/100\nNETMAIL = FIDO, " + home.path() +
                "/netmail\nOUTBOUND = " + home.path() + "/outbound\nLOGFILE = " + home.path() +
                "/k.log\n");
  // A message that a mail run would pack (Local, to another node).
  std::string msg(190, '\0');
  const std::string from = "Anna", to = "Bob", subj = "hi", date = "01 Jan 24  00:00:00";
  msg.replace(0, from.size(), from);
  msg.replace(36, to.size(), to);
  msg.replace(72, subj.size(), subj);
  msg.replace(144, date.size(), date);
  auto put16 = [&](size_t at, int v) {
    msg[at] = static_cast<char>(v & 0xFF);
    msg[at + 1] = static_cast<char>(v >> 8);
  };
  put16(166, 2);     // dest_node
  put16(168, 100);   // orig_node
  put16(172, 5020);  // orig_net
  put16(174, 5020);  // dest_net
  put16(186, 0x0101);  // Private | Local
  WriteFile(home / "netmail/2.msg", msg + "Hello\r");
  const std::string before = Snapshot(home.path());

  const RunResult r = RunProgram(KorvaneBin(), {"/#2:5020/54x"},
                                 {.env = {{"KORVANE", home.path()}, {"KORVANE_NOW", "1700000000"}}});
  EXPECT_EQ(r.exit_code, 16) << r.out;
  EXPECT_TRUE(Has(r.out, "Illegal address: 2:5020/54x\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Illegal option")) << r.out;
  EXPECT_FALSE(Has(r.out, "Scanning")) << r.out;
  EXPECT_EQ(Snapshot(home.path()), before);
}

}  // namespace
}  // namespace korvane::test
