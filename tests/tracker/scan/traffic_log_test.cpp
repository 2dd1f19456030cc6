// The traffic log: entry layout (six and nine lines, the size in the closing rule), the NUL
// setting, a failed write turning the log off once, and the busy report.
#include "tracker/scan/traffic_log.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/log.h"
#include "common/platform.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"
#include "tests/tracker/fake_message_base.h"
#include "tracker/core/run_context.h"

namespace korvane::test {
namespace {

// Writes traffic-log entries for one prepared message into a temporary directory and compares the
// resulting lines, then checks how a busy status is reported in the run log. The fixture's values
// give the plain six-line entry, and each test changes just the setting or entry field it is
// about. FileLines cuts the text at CR LF; a last line without that ending is still returned,
// while a final CR LF adds no empty line.
std::vector<std::string> FileLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

class TrafficLogTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{"1734431400"};  // Tue 17 Dec 2024 10:30:00
  void SetUp() override {
    ctx.settings.PRETTYMAIL = false;
    ctx.settings.TRAFFICLOG = dir / "traffic.log";
    ctx.state.run_start = PackDosDateTime({2024, 12, 17, 10, 30, 0});
    LogSetup(ctx.log, "KVR ", dir / "korvane.log", "!*+:# ");
    base.h.from_name = "John Smith";
    base.h.to_name = "Jane Roe";
    base.h.subject = "Meeting";
    base.h.date = "12-16-24";
    source.base = &base;
    source.time_with_seconds = "08:00:00";
    source.file_date = PackDosDateTime({2024, 12, 16, 8, 5, 0});
    entry.origin = NetAddress{2, 300, 5, 0};
    entry.intl_dest = NetAddress{2, 300, 77, 0};
    entry.packed_destination = entry.intl_dest;
    entry.hop = NetAddress{2, 300, 1, 0};
    entry.text_bytes = 1234;
  }

  TempDir dir;
  RunContext ctx;
  FakeMessageBase base;
  MessageSource source;
  TrafficEntry entry;
};

// Lines that carry a date or a rule are 76 columns wide. In the From line, 26 characters of name
// and address, 30 blanks and the 20-character date add up to that; in the closing rule, 71 dashes,
// the four digits and one dash do.
TEST_F(TrafficLogTest, EntryOfTheExample) {
  WriteTrafficEntry(ctx, source, entry);
  std::vector<std::string> expected = {
      std::string(20, '-') + " Packed on Tue 17 Dec 2024 10:30:00 " + std::string(20, '-'),
      "From : John Smith, 2:300/5" + std::string(30, ' ') + "16 Dec 2024 08:00:00",
      "To   : Jane Roe, 2:300/77" + std::string(31, ' ') + "16 Dec 2024 08:05:00",
      "Subj : Meeting",
      "Via  : 2:300/1",
      std::string(71, '-') + "1234-",
  };
  EXPECT_EQ(FileLines(ReadFile(ctx.settings.TRAFFICLOG)), expected);
  EXPECT_EQ(expected[0].size(), 76u);
  EXPECT_EQ(expected[5].size(), 76u);
}

TEST_F(TrafficLogTest, ReplyAddressAndTextNamesMakeNineLines) {
  entry.replyaddr_text = "john@example.com";
  entry.from_line = "John Smith";
  entry.to_line = "Jane Roe";
  entry.packed_destination = NetAddress{2, 300, 70, 0};
  ctx.settings.PRETTYMAIL = true;
  WriteTrafficEntry(ctx, source, entry);
  std::vector<std::string> lines = FileLines(ReadFile(ctx.settings.TRAFFICLOG));
  ASSERT_EQ(lines.size(), 9u);
  // The packed destination now differs from the INTL one, so it follows as "via", without its
  // zone. Only 36 characters are compared because the padding and the date come after them.
  EXPECT_EQ(lines[2].substr(0, 36), "To   : Jane Roe, 2:300/77 via 300/70");
  EXPECT_EQ(lines[3], "X-By : john@example.com");
  EXPECT_EQ(lines[4], "X-Fr : John Smith");
  EXPECT_EQ(lines[5], "X-To : Jane Roe");
  EXPECT_EQ(lines[6], "Subj : Meeting");
  // With PRETTYMAIL on, the rule is drawn with byte 0xC4 instead of the hyphen; its width stays
  // 76.
  EXPECT_EQ(lines[8], std::string(71, '\xC4') + "1234\xC4");
}

// The dashes before the size make up for its length: one digit gets 74, four digits get 71. The
// From line of 7 + 80 = 87 characters is cut to 76.
TEST_F(TrafficLogTest, ClosingRuleForSizeZeroAndLongFromLine) {
  HeaderBlock block{"From : " + std::string(80, 'x'), "To", "Subj", std::string(76, '-')};
  entry.text_bytes = 0;
  std::vector<std::string> lines = TrafficEntryLines(block, entry, {2024, 12, 17, 10, 30, 0}, 2);
  EXPECT_EQ(lines.back(), std::string(74, '-') + "0-");
  EXPECT_EQ(lines[1].size(), 76u);
}

TEST_F(TrafficLogTest, NulWritesNothing) {
  ctx.settings.TRAFFICLOG = "NUL";
  WriteTrafficEntry(ctx, source, entry);
  // The run log was set up in this same directory, so the empty listing also shows that skipping
  // the entry logs nothing.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

TEST_F(TrafficLogTest, FailedWriteTurnsTheLogOffOnce) {
  // The path is kept in its own variable because the failed write replaces the setting with "NUL".
  // That replacement makes the second call skip the file, so the message appears in the run log
  // once.
  std::string unwritable = dir / "no/such/dir/traffic.log";
  ctx.settings.TRAFFICLOG = unwritable;
  WriteTrafficEntry(ctx, source, entry);
  EXPECT_EQ(ctx.settings.TRAFFICLOG, "NUL");
  WriteTrafficEntry(ctx, source, entry);
  std::string log = ReadFile(dir / "korvane.log");
  std::string line = "Can't write to traffic log " + unwritable;
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  EXPECT_EQ(log.find('\a'), std::string::npos);
}

TEST_F(TrafficLogTest, BusyReport) {
  uint32_t status = kStatusBusy;
  ReportBusy(ctx, NetAddress{2, 300, 1, 0}, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(ctx.state.exit_floor, 2);
  status = 381;
  ReportBusy(ctx, NetAddress{2, 300, 2, 0}, &status);
  EXPECT_EQ(status, 381u);
  status = kStatusBusy;
  ReportBusy(ctx, NetAddress{2, 300, 3, 0}, &status);
  std::string log = ReadFile(dir / "korvane.log");
  EXPECT_NE(log.find("* 17 Dec 10:30:00 KVR  Busy 2:300/1"), std::string::npos) << log;
  EXPECT_NE(log.find("Busy 2:300/3"), std::string::npos);
  EXPECT_EQ(log.find("Busy 2:300/2"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test
