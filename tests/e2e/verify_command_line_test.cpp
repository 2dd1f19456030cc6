// The command line as the built tracker sees it: every illegal form is reported in upper case
// and the run goes on; values of /C and /T are taken as typed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The home folder is both the working directory and KORVANE, so a KORVANE.CFG written there
// beforehand is the run's configuration.
RunResult RunIn(const TempDir& home, const std::vector<std::string>& args) {
  return RunProgram(KorvaneBin(), args,
                    {.cwd = home.path(),
                     .env = {{"KORVANE", home.path()}, {"TZ", "UTC0"}, {"KORVANE_NOW", "1700000000"}}});
}

TEST(VerifyCommandLine, IllegalFormsAreReportedOnceEachAndTheRunEndsNormally) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\n");
  // /T fails here in three ways: not a number, zero and negative. The blank lines around the
  // expected block pin the order of the reports and leave no room for others between them.
  const RunResult r = RunIn(home, {"/KX", "/Tabc", "/T0", "/T-1", "/Rfoo", "/s1"});
  EXPECT_NE(r.out.find("\n\nIllegal option: /KX\n"
                       "Illegal option: /TABC\n"
                       "Illegal option: /T0\n"
                       "Illegal option: /T-1\n"
                       "Illegal option: /RFOO\n"
                       "Illegal option: /S1\n"
                       "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(VerifyCommandLine, ConfigurationNameKeepsItsCase) {
  TempDir home;
  // No file of that name exists, so the error message itself shows the result: /c is accepted in
  // lower case and My.Cfg is looked for in the home folder.
  const RunResult r = RunIn(home, {"/cMy.Cfg"});
  EXPECT_NE(r.out.find("Can't open file " + home.path() + "/My.Cfg\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Illegal option"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 16);
}

TEST(VerifyCommandLine, TaskNumberOptionOverridesTheConfiguration) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\nLOGFILE = k.log\nTASKNUMBER = 5\n");
  // The 2 must win over TASKNUMBER = 5 in the log's begin line. A legal option is logged as typed,
  // not in upper case as the illegal ones are reported.
  const RunResult r = RunIn(home, {"/t2"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string log = ReadFile(home / "k.log");
  EXPECT_NE(log.find("begin, Korvane/W32 0.50/beta [task 2]\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Options: /t2\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvane::test
