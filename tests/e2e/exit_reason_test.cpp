// A run that ends with a code other than 0 says why on stderr too, so that a cron job or a unit
// that drops stdout still shows the deciding line; a run that ends with 0 writes nothing there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// stderr alone: stdout goes to /dev/null, as a job that drops the output has it.
RunResult StderrOf(const ScanSystem& s, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-c", "\"$0\" \"$@\" 2>&1 >/dev/null", KorvaneBin()};
  words.insert(words.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = s.dir.path();
  o.env = {{"KORVANE", s.home()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  return RunProgram("/bin/sh", words, o);
}

TEST(ExitReason, NonZeroExitWritesTheDecidingLineToStderr) {
  struct Case {
    const char* name;
    std::function<void(ScanSystem&)> setup;
    std::vector<std::string> args;
    int exit_code;
    std::function<std::string(const ScanSystem&)> stderr_text;
  } cases[] = {
      {"Done", [](ScanSystem& s) { s.messages = {MsgSpec{}}; }, {}, 0,
       [](const ScanSystem&) { return std::string(); }},
      {"Busy",
       [](ScanSystem& s) {
         s.messages = {MsgSpec{}};
         WriteFile(s.outbound() + "/139c0001.bsy", "binkd\n");
       },
       {}, 2, [](const ScanSystem&) { return std::string("korvane: 2:5020/1 is busy now\n"); }},
      {"ConfigurationError", [](ScanSystem& s) { s.extra_config = "ZMH = 2, 9:15\n"; }, {}, 16,
       [](const ScanSystem& s) {
         return "korvane: Error in line 14 of " + s.dir.path() +
                "/KORVANE.CFG\nkorvane: ZMH: minutes must be 00 or 30\n";
       }},
      {"IllegalQuery", [](ScanSystem&) {}, {"/#2:x"}, 16,
       [](const ScanSystem&) { return std::string("korvane: Illegal address: 2:x\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    c.setup(s);
    s.Write();
    c.setup(s);  // what needs the folders made by Write
    const RunResult r = StderrOf(s, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(r.out, c.stderr_text(s));
  }
}

}  // namespace
}  // namespace korvane::test
