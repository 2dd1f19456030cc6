// The list scanner: which lines become records, at which offsets, across chunk boundaries and
// with every kind of line end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodelist/compiler/list_scanner.h"
#include "nodelist/compiler/record_list.h"

namespace korvane::test {
namespace {

// Runs ListScanner over short list texts and compares the records, levels and counts it produces.
// Scan plays the part of the file reader: it hands over a chunk, collects what the callback
// receives, and moves on by the number of bytes the scanner says it consumed, so a line cut by the
// chunk end is presented again in full. Offsets in the records count from the start of the text
// and not of the chunk, which is why results must be the same for different chunk sizes.
struct Scanned {
  std::vector<NodexRecord> records;
  std::vector<int> levels;
  ScanCounts counts;
};

// Scans text in chunks of `chunk` bytes the way the compiler's reader does.
Scanned Scan(const std::string& text, size_t chunk = 32000, int kind = kListNodelist,
             uint16_t zone = 0) {
  Scanned out;
  // The 7 is the file number the records should carry; R puts the same number into the expected
  // ones.
  ListScanner scanner(kind, zone, 7, static_cast<int64_t>(text.size()),
                      [&](const NodexRecord& r, int level) {
                        out.records.push_back(r);
                        out.levels.push_back(level);
                      });
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t start = 0;
  while (start < text.size()) {
    const size_t len = std::min(chunk, text.size() - start);
    const size_t consumed = scanner.ScanChunk(data + start, len, static_cast<int64_t>(start));
    // Leaves after the last chunk whatever was consumed. An unterminated last line may remain, and
    // repeating it would never end.
    if (start + len >= text.size()) break;
    start += consumed;
  }
  EXPECT_FALSE(scanner.offset_error());
  out.counts = scanner.counts();
  return out;
}

NodexRecord R(uint16_t region, uint16_t zone, uint16_t net, uint16_t node, uint32_t offset) {
  return NodexRecord{region, zone, net, node, offset, 7};
}

const char kList[] =
    "Zone,2,Z\r\n"            // 0
    ",1,N\r\n"                // 10
    "Region,24,R\r\n"         // 16
    "Host,50,H\r\n"           // 29
    ",1,A\r\n"                // 40
    "Hub,100,B\r\n"           // 46
    "Pvt,2,P\r\n"             // 57
    "Hold,3,Q\r\n"            // 66
    "Down,4,D\r\n"            // 76
    ";S comment\r\n"          // 86
    ",5,E\r\n";               // 98

// Only the Region record carries a region number. Host and hub records below it have 0 there, so
// their region follows from their place in the order.
const std::vector<NodexRecord> kWant = {
    R(0, 2, 0, 0, 0), R(24, 2, 0, 0, 16), R(0, 2, 50, 0, 29), R(0, 2, 50, 100, 46)};

TEST(ListScanner, KeywordLinesBecomeRecords) {
  // The longest line takes 13 bytes with its CR LF, so it fits into each of these chunks. A chunk
  // of 14 ends four bytes into the second line, which forces a new start at that line.
  for (size_t chunk : {size_t{32000}, size_t{14}, size_t{15}, size_t{20}}) {
    Scanned s = Scan(kList, chunk);
    EXPECT_EQ(s.records, kWant) << "chunk " << chunk;
    EXPECT_EQ(s.levels, (std::vector<int>{kLevelZone, kLevelRegion, kLevelHost, kLevelHub}));
    EXPECT_EQ(s.counts.nodes, 7u) << "comma and keyword lines, not Pvt/Hold/Down";
  }
}

TEST(ListScanner, EveryControlByteEndsALine) {
  const std::string crlf = kList;
  std::string only_lf, only_cr;
  for (char c : crlf) {
    if (c != '\r') only_lf += c;
    if (c != '\n') only_cr += c;
  }
  Scanned s = Scan(only_lf);
  ASSERT_EQ(s.records.size(), 4u);
  // One byte less for each line before the record: 16 minus 2 lines is 14, and 46 minus 5 lines is
  // 41.
  EXPECT_EQ(s.records[1].offset, 14u);
  EXPECT_EQ(s.records[3].offset, 41u);
  EXPECT_EQ(Scan(only_cr).records.size(), 4u);
  // An end-of-file mark and stray control bytes end lines too.
  EXPECT_EQ(Scan("Zone,2,Z\x1aHost,5,H\x01\x02Hub,6\r\n\x1a").records.size(), 3u);
}

TEST(ListScanner, LastLineWithoutLineEndIsNotRecorded) {
  Scanned s = Scan("Zone,2,Z\r\nHost,50,H");
  EXPECT_EQ(s.records, (std::vector<NodexRecord>{R(0, 2, 0, 0, 0)}));
  // The same text with an end-of-file mark behind it has a line end, so the host is recorded.
  EXPECT_EQ(Scan("Zone,2,Z\r\nHost,50,H\x1a").records.size(), 2u);
}

TEST(ListScanner, LinesBeforeTheFirstZoneAreDropped) {
  // Zone 0 does not count as a zone, so its line is dropped along with the two before it. The
  // first record starts at 12 + 10 + 12 = 34.
  Scanned s = Scan("Region,1,R\r\nHost,5,H\r\nZone,0,Bad\r\nZone,3,Z\r\nHost,6,H\r\n");
  EXPECT_EQ(s.records, (std::vector<NodexRecord>{R(0, 3, 0, 0, 34), R(0, 3, 6, 0, 44)}));
  EXPECT_EQ(s.counts.zoneless, 3u);
}

TEST(ListScanner, OverrideListsTakeTheirZoneAndLevel) {
  // A network list has no Zone line, so the zone comes from the argument. The zone list below gets
  // 0 there and takes the zone from its own line.
  Scanned net = Scan("Host,50,H\r\nHub,7,B\r\n", 32000, kListNetwork, 2);
  EXPECT_EQ(net.records, (std::vector<NodexRecord>{R(0, 2, 50, 0, 0), R(0, 2, 50, 7, 11)}));
  EXPECT_EQ(Scan("Zone,4,Z\r\n", 32000, kListZone).levels, std::vector<int>{kLevelZoneList});
}

TEST(ListScanner, NumbersAsTheFieldGivesThem) {
  // Three records from five lines: 70000 does not fit and would wrap to net 4464 if cut to 16
  // bits, and the Hub line has no number field at all.
  Scanned s = Scan("Zone,2x,Z\r\nHost,,H\r\nHost, 9,H\r\nHost,70000,H\r\nHub\r\n");
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].zone, 2);   // digits before the bad character
  EXPECT_EQ(s.records[1].net, 0);    // no digits
  EXPECT_EQ(s.records[2].net, 9);
  EXPECT_EQ(s.counts.bad_numbers, 1u);  // beyond 16 bits: not recorded under a wrong net
}

TEST(ListScanner, LineLongerThanAChunkIsSkipped) {
  const std::string text = "Zone,2,Z\r\n;" + std::string(100, 'c') + "\r\nHost,5,H\r\n";
  Scanned s = Scan(text, 40);
  // The comment line spans several chunks of 40 bytes but counts once, and the host after it must
  // keep its true offset.
  EXPECT_EQ(s.counts.long_lines, 1u);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[1].offset, text.find("Host"));
  // An unterminated last line that fills the final chunk alone is no long line.
  Scanned tail = Scan("Zone,2,Z\r\nHost,50", 10);
  EXPECT_EQ(tail.counts.long_lines, 0u);
  EXPECT_EQ(tail.records.size(), 1u);
}

}  // namespace
}  // namespace korvane::test
