// The statistics file: header on creation, counters added up per key and node, a foreign
// header warned about but counted, the header never taken for a counter, [STAT] selection.
#include "tracker/scan/statistics.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform.h"
#include "nodelist/index_reader.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Each test opens a statistics file in a temporary directory, adds amounts through AddToCounter or
// CountTransfer, closes it and reads the raw bytes back. The file is a row of fixed-size records
// with the header in the first slot and the counters after it, in the order in which they were
// first used. The clock is fixed, so a header encoded again in a test equals the one written on
// creation.
const NetAddress kMain{2, 300, 100, 0};
const NetAddress kNode{2, 300, 77, 0};

class StatisticsTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{"1734431400"};
  void SetUp() override {
    name = dir / "netmail.sta";
  }
  // Runs even when an ASSERT has ended the test early. Tests that close the file themselves get a
  // second close here, so CloseStatistics has to accept a file that is already closed.
  void TearDown() override {
    CloseStatistics(stats);
  }

  // Reads from disk, so the tests call it after CloseStatistics. The loop starts one record in to
  // skip the header and leaves out an incomplete record at the end: 78 bytes give two counters, at
  // offsets 26 and 52.
  std::vector<StatCounter> Counters() {
    std::string bytes = ReadFile(name);
    std::vector<StatCounter> out;
    for (size_t at = kStatRecordSize; at + kStatRecordSize <= bytes.size(); at += kStatRecordSize) {
      out.push_back(DecodeStatCounter(bytes.substr(at, kStatRecordSize)));
    }
    return out;
  }

  TempDir dir;
  std::string name;
  StatisticsFile stats;
  NodelistIndex index;
};

TEST_F(StatisticsTest, NewFileGetsItsHeaderAndTheFirstCounter) {
  ASSERT_EQ(OpenStatistics(stats, name, kMain, true), 0);
  std::string header = ReadFile(name);
  ASSERT_EQ(header.size(), 26u);
  EXPECT_EQ(header, EncodeStatHeader(kMain, NowDos()));
  // Numbers are stored low byte first: net 300 is 0x012C, hence 2C 01. The explicit length 10 is
  // needed because the literal contains zero bytes that would otherwise end the string.
  EXPECT_EQ(header.substr(0, 10), std::string("AF\x02\x00\x2C\x01\x64\x00\x00\x00", 10));
  AddToCounter(stats, kNode, 7, 1234);
  EXPECT_EQ(CloseStatistics(stats), 0);
  std::vector<StatCounter> c = Counters();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].key, 7);
  EXPECT_EQ(c[0].address, kNode);
  EXPECT_EQ(c[0].total, 1234u);
  EXPECT_EQ(c[0].count, 1u);
  EXPECT_EQ(ReadFile(name).substr(26 + 10, 8), std::string(8, '\0'));
}

// A counter is identified by key and address together, and reopening must find the old record
// instead of appending one. Key 7 for kNode gets 100 + 23 + 1 before the close and 1000 after it:
// total 1124, count 4.
TEST_F(StatisticsTest, TwoMessagesToOneNodeShareACounter) {
  ASSERT_EQ(OpenStatistics(stats, name, kMain, true), 0);
  AddToCounter(stats, kNode, 7, 100);
  AddToCounter(stats, NetAddress{2, 300, 78, 0}, 7, 5);
  AddToCounter(stats, kNode, 7, 23);   // found by the search
  AddToCounter(stats, kNode, 7, 1);    // found in the cache
  AddToCounter(stats, kNode, 8, 2);    // another key: its own counter
  CloseStatistics(stats);
  // A second scan of the area goes on with the same records.
  ASSERT_EQ(OpenStatistics(stats, name, kMain, false), 0);
  AddToCounter(stats, kNode, 7, 1000);
  CloseStatistics(stats);
  std::vector<StatCounter> c = Counters();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].total, 1124u);
  EXPECT_EQ(c[0].count, 4u);
  EXPECT_EQ(c[1].total, 5u);
  EXPECT_EQ(c[2].key, 8);
}

// The header names 1:1/1 while the file is opened for kMain. The result is a warning, not a
// failure: the file stays open and the counter lands behind the foreign header.
TEST_F(StatisticsTest, ForeignHeaderIsReportedAndCountingGoesOn) {
  WriteFile(name, EncodeStatHeader(NetAddress{1, 1, 1, 0}, 0));
  EXPECT_EQ(OpenStatistics(stats, name, kMain, true), kStatForeignHeader);
  AddToCounter(stats, kNode, 1, 10);
  EXPECT_EQ(CloseStatistics(stats), 0);
  ASSERT_EQ(Counters().size(), 1u);
  EXPECT_EQ(Counters()[0].total, 10u);
}

TEST_F(StatisticsTest, HeaderIsNeverTakenForACounter) {
  // The key "AF" and the main address: exactly the header's first ten bytes.
  ASSERT_EQ(OpenStatistics(stats, name, kMain, true), 0);
  AddToCounter(stats, kMain, static_cast<uint16_t>('A' | ('F' << 8)), 3);
  // The second add has to find the counter made by the first. A search that began at offset 0
  // would stop at the header and add the amount there, so the test checks both the counter's 3 + 4
  // and the header's last four bytes.
  AddToCounter(stats, kMain, static_cast<uint16_t>('A' | ('F' << 8)), 4);
  CloseStatistics(stats);
  std::vector<StatCounter> c = Counters();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].total, 7u);
  EXPECT_EQ(c[0].count, 2u);
  EXPECT_EQ(ReadFile(name).substr(22, 4), EncodeStatHeader(kMain, NowDos()).substr(22, 4));
}

TEST_F(StatisticsTest, NoFileNameCountsNothing) {
  EXPECT_EQ(OpenStatistics(stats, "", kMain, true), 0);
  AddToCounter(stats, kNode, 1, 10);
  EXPECT_EQ(CloseStatistics(stats), 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

// Records are tried in order and the first that fits decides both the key and whose address is
// counted. The 50 bytes packed for 2:300/1 fit records[1] and count for the destination; the 60
// for 2:300/2 fall through to records[2] and count for the origin. The file transfer takes
// records[0], key 9.
TEST_F(StatisticsTest, FirstMatchingRecordOfTheKindCounts) {
  std::vector<StatRecord> records(3);
  // FILE record that would match everything: not used for mail.
  records[0] = {StatRecord::kFile, StatRecord::kOrig, StatRecord::kOrig,
                NetAddress{AddrAny, AddrAny, AddrAny, AddrAny}, 9};
  // Mail packed for 2:300/1: counted for the destination under key 1.
  records[1] = {StatRecord::kMail, StatRecord::kPack, StatRecord::kDest,
                NetAddress{2, 300, 1, AddrAny}, 1};
  records[2] = {StatRecord::kMail, StatRecord::kOrig, StatRecord::kOrig,
                NetAddress{AddrAny, AddrAny, AddrAny, AddrAny}, 2};
  ASSERT_EQ(OpenStatistics(stats, name, kMain, true), 0);
  const NetAddress origin{2, 300, 5, 0};
  CountTransfer(stats, index, records, origin, kNode, NetAddress{2, 300, 1, 0}, 50,
                StatRecord::kMail);
  CountTransfer(stats, index, records, origin, kNode, NetAddress{2, 300, 2, 0}, 60,
                StatRecord::kMail);
  CountTransfer(stats, index, records, origin, kNode, kNode, 70, StatRecord::kFile);
  CloseStatistics(stats);
  std::vector<StatCounter> c = Counters();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].key, 1);
  EXPECT_EQ(c[0].address, kNode);
  EXPECT_EQ(c[0].total, 50u);
  EXPECT_EQ(c[1].key, 2);
  EXPECT_EQ(c[1].address, origin);
  EXPECT_EQ(c[2].key, 9);
  EXPECT_EQ(c[2].total, 70u);
}

}  // namespace
}  // namespace korvane::test
