// Tests of the two logs with a fixed clock: the exact line forms, level filtering, the null
// log, cutting at 255 characters, and failures reported by LogAppendRaw.
#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include "common/log_append.h"
#include "common/platform.h"

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// 7 March 2026 09:05:03 UTC, read in UTC.
class LogTest : public ::testing::Test {
 protected:
  // PlatformResetTimeZone follows the setenv of TZ so that a zone read earlier in the process is
  // not used for these tests. With both variables in place, every stamp written through the clock
  // reads 07 Mar 09:05:03.
  void SetUp() override {
    setenv("KORVANE_NOW", "1772874303", 1);
    setenv("TZ", "UTC0", 1);
    PlatformResetTimeZone();
  }
  void TearDown() override {
    unsetenv("KORVANE_NOW");
    PlatformResetTimeZone();
  }
  TempDir dir_;
};

TEST_F(LogTest, LineFormatAndAppending) {
  Log log;
  std::string file = dir_ / "korvane.log";
  LogSetup(log, "KVR ", file, kLogLevelsAll);
  LogEmptyLine(log);
  LogLine(log, '!', "Can't write current event.");
  LogLine(log, ' ', "Using Linux");
  EXPECT_EQ(ReadFile(file),
            "\r\n"
            "! 07 Mar 09:05:03 KVR  Can't write current event.\r\n"
            "  07 Mar 09:05:03 KVR  Using Linux\r\n");
  LogLine(log, '+', "end");
  EXPECT_EQ(ReadFile(file).substr(ReadFile(file).size() - 28),
            "+ 07 Mar 09:05:03 KVR  end\r\n");
  EXPECT_EQ(log.last_result, 0);
}

TEST_F(LogTest, OnlyEnabledLevelsAreWritten) {
  struct Case {
    const char* levels;
    const char* written;  // of "!*+:# >"
  } cases[] = {
      {"!", "!"},
      {"!*+:# ", "!*+:# "},
      {">", ">"},
      {"", ""},
      {"!*+:# >X", "!*+:# >"},  // cut to seven characters: X never counts
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the lines of one case out of the next comparison.
    TempDir dir;
    Log log;
    LogSetup(log, "KVR ", dir / "k.log", c.levels);
    std::string expected;
    for (char level : kLogLevelsAll) {
      LogLine(log, level, "x");
      if (std::string_view(c.written).find(level) != std::string_view::npos)
        expected += std::string(1, level) + " 07 Mar 09:05:03 KVR  x\r\n";
    }
    // X is logged in each case but adds nothing to the expected text, so it must stay out even
    // where the levels text names it.
    LogLine(log, 'X', "x");
    EXPECT_EQ(ReadFile(dir / "k.log"), expected) << c.levels;
  }
}

TEST_F(LogTest, NulLogWritesNothing) {
  for (const char* name : {"NUL", "nul", "Nul"}) {
    Log log;
    LogSetup(log, "KVR ", name, kLogLevelsAll);
    EXPECT_TRUE(log.is_null) << name;
    LogEmptyLine(log);
    LogLine(log, '!', "lost");
  }
  Log fresh;  // the start-up state logs nowhere
  EXPECT_TRUE(fresh.is_null);
  EXPECT_EQ(LogAppendRaw(dir_ / "nul", "raw"), 0);
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

// The part before the text takes 23 characters, so 232 characters of text fill the 255 exactly and
// pass whole, while 300 lose their last 68. CR LF is added after the cut, making 257 bytes in the
// file.
TEST_F(LogTest, LongTextIsCutTo255Characters) {
  Log log;
  std::string file = dir_ / "k.log";
  LogSetup(log, "KVR ", file, "!");
  LogLine(log, '!', std::string(232, 'a'));
  LogLine(log, '!', std::string(300, 'b'));
  std::string first = "! 07 Mar 09:05:03 KVR  " + std::string(232, 'a');
  std::string second = "! 07 Mar 09:05:03 KVR  " + std::string(232, 'b');
  ASSERT_EQ(first.size(), 255u);
  EXPECT_EQ(ReadFile(file), first + "\r\n" + second + "\r\n");
}

TEST_F(LogTest, TagAndLevelsAreCut) {
  Log log;
  LogSetup(log, "TOOLONG", dir_ / "k.log", "!*+:# >!");
  EXPECT_EQ(log.tag, "TOOL");
  EXPECT_EQ(log.levels, "!*+:# >");
  EXPECT_EQ(FormatLogLine(log, '*', "x", {2001, 12, 31, 23, 59, 58}), "* 31 Dec 23:59:58 TOOL x");
}

TEST_F(LogTest, AppendRawReportsFailures) {
  MakeDirs(dir_ / "adir");
  EXPECT_NE(LogAppendRaw(dir_ / "adir", "line"), 0);
  EXPECT_NE(LogAppendRaw(dir_ / "missing/k.log", "line"), 0);
  EXPECT_FALSE(Exists(dir_ / "missing"));  // the directory is not created

  EXPECT_EQ(LogAppendRaw(dir_ / "flow.flo", "^/tmp/a"), 0);
  EXPECT_EQ(LogAppendRaw(dir_ / "flow.flo", ""), 0);
  EXPECT_EQ(ReadFile(dir_ / "flow.flo"), "^/tmp/a\r\n\r\n");

  // The log itself goes on quietly; the result stays until cleared.
  Log log;
  LogSetup(log, "KVR ", dir_ / "adir", "!");
  LogLine(log, '!', "lost");
  EXPECT_NE(log.last_result, 0);
  LogClearError(log);
  EXPECT_EQ(log.last_result, 0);
}

// The same messages go to two places in different forms. In the file, kind 1 is marked with * and
// kind 3 with !, while kind 0 and the unknown kind 9 get a blank mark. The width matters for the
// console alone: "42" at width 6 is printed after four blanks and without a newline, so "Failed"
// follows on the same line. The Begin and End lines go to the file and not to the console.
TEST_F(LogTest, CompilerLog) {
  std::string file = dir_ / "tavisk.log";
  // Earlier content shows that opening appends; an empty line then sets the new run apart.
  WriteFile(file, "old\r\n");
  testing::internal::CaptureStdout();
  CompilerLog log;
  ASSERT_TRUE(CompilerLogOpen(log, file));
  CompilerMessage(log, "Processing nodelists:", 1, 0);
  CompilerMessage(log, "42", 0, 6);
  CompilerMessage(log, "Failed", 3, 0);
  CompilerMessage(log, "odd", 9, 0);
  EXPECT_TRUE(CompilerLogClose(log));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Processing nodelists:\n    42Failed\nodd\n");
  EXPECT_EQ(ReadFile(file),
            "old\r\n"
            "\r\n"
            " * 07 Mar 09:05:03 TVK  Begin, Tavisk/W32 0.36/alpha\r\n"
            " * 07 Mar 09:05:03 TVK  Processing nodelists:\r\n"
            "   07 Mar 09:05:03 TVK  42\r\n"
            " ! 07 Mar 09:05:03 TVK  Failed\r\n"
            "   07 Mar 09:05:03 TVK  odd\r\n"
            " * 07 Mar 09:05:03 TVK  End, Tavisk/W32 0.36/alpha\r\n");
}

// A log that fails to open does not silence the messages: the failure and "Done" still reach the
// console, and closing reports success although no file was made.
TEST_F(LogTest, CompilerLogThatCannotBeOpened) {
  std::string file = dir_ / "no/such/dir/tavisk.log";
  testing::internal::CaptureStdout();
  CompilerLog log;
  EXPECT_FALSE(CompilerLogOpen(log, file));
  CompilerMessage(log, "Done", 1, 0);
  EXPECT_TRUE(CompilerLogClose(log));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open log file " + file + "\nDone\n");
  EXPECT_FALSE(Exists(file));
}

// The log stays open between lines and takes no lock: a line of another writer (open, lock,
// write, close) lands between ours whole. A log removed, or moved aside and made anew (log
// rotation), is seen at the next look at its name (every so many lines): the lines from there on
// go to the new file; those before it to the file the name left.
TEST_F(LogTest, KeptOpenLogFollowsOtherWritersAndRotation) {
  Log log;
  const std::string file = dir_ / "k.log";
  LogSetup(log, "KVR ", file, "!");
  const std::string line = "! 07 Mar 09:05:03 KVR  x\r\n";
  LogLine(log, '!', "x");
  ASSERT_EQ(LogAppendRaw(file, "other"), 0);
  LogLine(log, '!', "x");
  EXPECT_EQ(ReadFile(file), line + "other\r\n" + line);

  ASSERT_TRUE(PlatformDelete(file).ok());
  for (int i = 0; i < kKeptNameCheckAppends; ++i) LogLine(log, '!', "x");
  const std::string remade = ReadFile(file);
  EXPECT_FALSE(remade.empty());
  EXPECT_EQ(remade.size() % line.size(), 0u);
  EXPECT_EQ(remade.substr(0, line.size()), line);

  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  WriteFile(file, "");  // what logrotate's "create" leaves
  for (int i = 0; i < kKeptNameCheckAppends; ++i) LogLine(log, '!', "x");
  const std::string rotated = ReadFile(file + ".1");
  const std::string fresh = ReadFile(file);
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(rotated.size() + fresh.size(), remade.size() + line.size() * kKeptNameCheckAppends);
  EXPECT_EQ(rotated.substr(0, remade.size()), remade);
  CloseKeptOpenFiles();
}

// Another program holding the log's lock for its whole run (as the deny-write open of a file
// library does) keeps none of our lines out: appends take no lock.
TEST_F(LogTest, KeptOpenLogWritesPastAnotherHoldersLock) {
  Log log;
  const std::string file = dir_ / "k.log";
  WriteFile(file, "");
  LogSetup(log, "KVR ", file, "!");
  FileHandle other;
  ASSERT_TRUE(PlatformOpen(file, OpenMode::kReadWrite, &other).ok());
  LogLine(log, '!', "x");
  LogLine(log, '!', "x");
  EXPECT_EQ(log.last_result, 0);
  EXPECT_EQ(ReadFile(file), "! 07 Mar 09:05:03 KVR  x\r\n! 07 Mar 09:05:03 KVR  x\r\n");
  ASSERT_TRUE(PlatformClose(&other).ok());
  CloseKeptOpenFiles();
}

}  // namespace
}  // namespace korvane::test
