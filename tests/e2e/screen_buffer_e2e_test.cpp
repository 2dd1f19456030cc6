// The screen of the built korvane written to a file or a pipe: held and written a buffer at a
// time, while its lines and the stderr lines keep the order they were said in.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr int kMessages = 300;  // a screen line each: some buffers full

void MakeManyMessages(ScanSystem& s) {
  for (int n = 1; n <= kMessages; ++n) {
    MsgSpec m = LocalMsg(static_cast<uint32_t>(n));
    m.subject = "msg-" + std::to_string(n);
    s.messages.push_back(m);
  }
  s.Write();
}

// korvane through the shell, its streams sent as `redirect` says (stdout and stderr alone or
// into one pipe), optionally under strace with `strace_args`.
RunResult RunKorvane(const ScanSystem& s, const std::string& redirect,
                     const std::vector<std::string>& strace_args = {}) {
  std::vector<std::string> words = {"-c", "\"$@\" " + redirect, "sh"};
  if (!strace_args.empty()) {
    words.push_back(FindPeerProgram("strace"));
    words.insert(words.end(), strace_args.begin(), strace_args.end());
  }
  words.push_back(KorvaneBin());
  RunOptions o;
  o.cwd = s.dir.path();
  // A sanitized build's leak check cannot run under ptrace (it ends the run with exit 1).
  o.env = {{"KORVANE", s.home()},
           {"TZ", kScanTz},
           {"KORVANE_NOW", kScanNowText},
           {"ASAN_OPTIONS", "detect_leaks=0"}};
  return RunProgram("/bin/sh", words, o);
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The run's stdout and stderr in one pipe are its stdout, then its stderr: the deciding
// lines come after every screen line, also when the screen was held.
TEST(ScreenBuffer, TheExitLinesOnStderrFollowTheHeldScreen) {
  // Each run on a system of its own, as a run changes what the next one finds.
  auto run_busy = [](const std::string& redirect) {
    ScanSystem s;
    MakeManyMessages(s);
    WriteFile(s.outbound() + "/139c0001.bsy", "binkd\n");  // the hub is busy: exit 2
    RunResult r = RunKorvane(s, redirect);
    // The same system but for its folder's name.
    for (size_t at; (at = r.out.find(s.dir.path())) != std::string::npos;) {
      r.out.replace(at, s.dir.path().size(), "HOME");
    }
    return r;
  };
  const RunResult both = run_busy("2>&1");
  ASSERT_EQ(both.exit_code, 2) << both.out;
  const RunResult out = run_busy("2>/dev/null");
  const RunResult err = run_busy("2>&1 >/dev/null");
  EXPECT_EQ(err.out, "korvane: 2:5020/1 is busy now\n");
  EXPECT_GT(CountLines(out.out), kMessages);
  EXPECT_EQ(both.out, out.out + err.out);
}

class ScreenBufferTraced : public testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("strace").empty(), "strace is not installed");
  }
};

// A line on stderr in the middle of the run (the log cannot be written: every write to it
// fails) stands between the screen lines said before and after it.
TEST_F(ScreenBufferTraced, AStderrLineMidRunStaysBetweenItsScreenLines) {
  ScanSystem s;
  MakeManyMessages(s);
  const std::string log = s.dir.path() + "/korvane.log";
  const RunResult r = RunKorvane(s, "2>&1",
                                 {"-f", "-qq", "-o", "/dev/null", "-P", log, "-e", "trace=write",
                                  "-e", "inject=write:error=ENOSPC"});
  const std::string failed = "Can't write to log " + log + ": ";
  const size_t at = r.out.find(failed);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Said after the banner, when the first line goes to the log, before the scan.
  EXPECT_LT(r.out.find("Netmail tracker for FidoNet systems on Linux.\n"), at) << r.out;
  EXPECT_GT(r.out.find("Done."), at) << r.out;
  EXPECT_EQ(r.out.find(failed, at + 1), std::string::npos) << r.out;  // said once
  EXPECT_EQ(r.out[at - 1], '\n') << r.out;  // a line of its own
}

// A second termination signal ends the process at once (an injected SIGTERM at each file
// opened from the 100th on), and the screen lines held until then are written before it goes.
TEST_F(ScreenBufferTraced, ASecondSignalWritesTheHeldScreenBeforeTheEnd) {
  ScanSystem s;
  MakeManyMessages(s);
  const RunResult r = RunKorvane(s, "2>&1",
                                 {"-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                  "inject=openat:signal=SIGTERM:when=100+"});
  EXPECT_EQ(r.exit_code, 128 + 15) << r.out;
  EXPECT_NE(r.out.find("Netmail tracker for FidoNet systems on Linux.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Scanning " + s.netmail() + " ...\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
}

// Hundreds of screen lines, a few writes: each write to stdout is a buffer of lines, not a line.
TEST_F(ScreenBufferTraced, TheScreenGoesOutABufferAtATime) {
  ScanSystem s;
  MakeManyMessages(s);
  const std::string trace = s.dir.path() + "/trace";
  const RunResult r = RunKorvane(
      s, "2>&1", {"-f", "-qq", "-o", trace, "-e", "trace=write", "-e", "signal=none"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const int lines = CountLines(r.out);
  ASSERT_GT(lines, kMessages) << r.out;
  int writes = 0;
  const std::regex screen_write(R"(^(\d+ +)?write\(1,)");
  std::istringstream calls(ReadFile(trace));
  for (std::string call; std::getline(calls, call);) writes += std::regex_search(call, screen_write);
  EXPECT_GE(writes, 1);
  // A buffer holds 8 KiB; a slow machine adds one for each second the run takes.
  EXPECT_LE(writes, static_cast<int>(r.out.size() / 8192) + 6) << writes << " writes, " << lines
                                                                << " lines";
}

}  // namespace
}  // namespace korvane::test
