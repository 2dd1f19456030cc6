// The index reader: every result code of opening, and the node, region and hub lookups over
// nodelists with each kind of line end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.h"
#include "common/platform.h"
#include "nodelist/index_format.h"
#include "nodelist/index_reader.h"
#include "tests/nodelist/nodelist_fixture.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

NetAddress A(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return NetAddress{zone, net, node, point};
}

// Open is given the folder with a closing slash, while CompileLists gets it without.
std::string Dir(const TempDir& dir) { return dir.path() + "/"; }

// Runs each lookup test over a sample list that is written with the line end given as parameter,
// compiled and then opened. The compiling has to come first, as Open reads the files it leaves.
class ReaderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "nodelist.123", JoinLines(SampleNodelistLines(), GetParam()));
    ASSERT_EQ(CompileLists(dir_.path(), {{"nodelist.999", 0}}), 0);
    ASSERT_EQ(index_.Open(Dir(dir_), 0).code(), kIndexOpen);
  }
  void TearDown() override { EXPECT_EQ(index_.Close().code(), 0); }

  // The line found for an address, with region and hub as "line|region|hub".
  std::string Lookup(const NetAddress& a) {
    // The starting values are ones no case expects. A lookup that fails without clearing the line
    // would leave the "x" and give "x|99|99" instead of an empty string.
    uint16_t region = 99, hub = 99;
    std::string line = "x";
    index_.LookupNode(a, &region, &hub, &line);
    if (line.empty()) return "";
    // Cuts the line at its second comma, so that a case names just the keyword and number:
    // "Hub,100,..." in region 20 becomes "Hub,100|20|100".
    return line.substr(0, line.find(',', line.find(',') + 1)) + "|" + std::to_string(region) +
           "|" + std::to_string(hub);
  }

  TempDir dir_;
  NodelistIndex index_;
};

TEST_P(ReaderTest, LookupsFollowTheNodelistStructure) {
  // The region is the number of the nearest Region line above, or the zone's number where there is
  // none, as for zone 3. The hub is that of the last Hub line before the node within its net, or
  // 0.
  struct Case {
    NetAddress address;
    std::string want;
  } cases[] = {
      {A(2, 50, 0), "Host,50|20|0"},            // Z:N/0 is the Host line
      {A(2, 50, 1), ",1|20|0"},                 // before the first Hub line: hub 0
      {A(2, 50, 5), ",5|20|100"},               // below Hub 100
      {A(2, 50, 100), "Hub,100|20|100"},        // the hub itself
      {A(2, 50, 6), "Pvt,6|20|100"},            // Pvt, Hold, Down lines are found as they are
      {A(2, 50, 7), "Hold,7|20|100"},
      {A(2, 50, 8), "Down,8|20|100"},
      {A(2, 50, 9), ",9|20|200"},
      {A(2, 50, 77), ""},                       // only in net 300: the scan stops at Host 123
      {A(2, 50, 4), ""},
      {A(2, 2, 0), "Zone,2|2|0"},               // the zone's own net
      {A(2, 2, 1), ",1|2|0"},
      {A(2, 20, 2), ",2|20|0"},                 // a region's independent node
      {A(2, 300, 77), ",77|30|0"},
      {A(3, 50, 1), ",1|3|0"},                  // same net number in another zone
      {A(3, 50, 5), ""},                        // end of the file ends the search
      {A(2, 999, 1), ""},                       // unlisted net
      {A(2, 50, 5, 1), ""},                     // points, zone 0 and net 0 answer nothing
      {A(0, 50, 5), ""},
      {A(2, 0, 5), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lookup(c.address), c.want) << FormatAddress(c.address);
    // The same question asked again must give the same line, region and hub, also for the
    // addresses that are not found.
    EXPECT_EQ(Lookup(c.address), c.want) << FormatAddress(c.address) << " from the cache";
  }
}

TEST_P(ReaderTest, RegionsHubsAndMasks) {
  EXPECT_TRUE(index_.NetInRegion(A(2, 20, 0), A(2, 123, 4)));
  EXPECT_TRUE(index_.NetInRegion(A(2, 20, 0), A(2, 20, 2)));
  EXPECT_FALSE(index_.NetInRegion(A(2, 20, 0), A(2, 300, 1)));  // next Region ends region 20
  EXPECT_TRUE(index_.NetInRegion(A(2, 30, 0), A(2, 300, 1)));
  EXPECT_FALSE(index_.NetInRegion(A(2, 30, 0), A(3, 50, 1)));
  // The zone's own net counts as a region with the zone's number.
  EXPECT_TRUE(index_.NetInRegion(A(2, 2, 0), A(2, 2, 1)));

  EXPECT_TRUE(index_.NodeUnderHub(A(2, 50, 100), A(2, 50, 5)));
  EXPECT_TRUE(index_.NodeUnderHub(A(2, 50, 100), A(2, 50, 8)));
  EXPECT_FALSE(index_.NodeUnderHub(A(2, 50, 100), A(2, 50, 9)));  // below the next hub
  EXPECT_FALSE(index_.NodeUnderHub(A(2, 50, 100), A(2, 50, 1)));  // before the hub
  EXPECT_TRUE(index_.NodeUnderHub(A(2, 50, 200), A(2, 50, 9)));

  // AddrHash as the node stands for the region named by the net; as the point it stands for the
  // hub named by the node. Points of a covered node are covered too. AddrAny takes any value in
  // its place, but a point of 0 in a mask asks for exactly 0, so 2:50/3.1 does not match a mask
  // with any node and point 0.
  struct Case {
    NetAddress mask;
    NetAddress address;
    bool want;
  } cases[] = {
      {A(2, 20, AddrHash), A(2, 123, 4), true},
      {A(2, 20, AddrHash), A(2, 50, 1, 3), true},
      {A(2, 20, AddrHash), A(2, 300, 1), false},
      {A(2, 50, 100, AddrHash), A(2, 50, 5), true},
      {A(2, 50, 100, AddrHash), A(2, 50, 5, 2), true},
      {A(2, 50, 100, AddrHash), A(2, 50, 9), false},
      {A(2, 50, 100, AddrHash), A(2, 123, 5), false},
      {A(2, AddrAny, AddrAny, AddrAny), A(2, 7, 7, 7), true},
      {A(2, 50, AddrAny, 0), A(2, 50, 3, 1), false},
      {A(2, 50, 3, 0), A(2, 50, 3, 0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_.AddressMatchesMask(c.mask, c.address), c.want)
        << FormatAddressMask(c.mask) << " " << FormatAddress(c.address);
  }
}

// Line ends differ in length, so the places of lines in the file differ between the three runs
// while the answers must not.
INSTANTIATE_TEST_SUITE_P(LineEnds, ReaderTest, ::testing::Values("\r\n", "\n", "\r"));

// Before any Open, a lookup must still clear the line it was handed, and Close must succeed with
// nothing to close.
TEST(Reader, ClosedIndexAnswersNothing) {
  NodelistIndex index;
  uint16_t region = 1, hub = 1;
  std::string line = "x";
  EXPECT_FALSE(index.LookupNode(A(2, 50, 1), &region, &hub, &line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(index.AddressMatchesMask(A(2, 20, AddrHash), A(2, 123, 4)));
  EXPECT_EQ(index.Close().code(), 0);
}

TEST(Reader, LongLineIsCutAndItsRestIsNoLine) {
  TempDir dir;
  // The tail of the long line would read as node 9 if it were taken for a line of its own.
  WriteFile(dir / "nodelist.001", "Zone,2,Z\r\nHost,50,N\r\n,1,Long" + std::string(300, 'x') +
                                     ",9,tail\r\n,2,Short\r\n");
  ASSERT_EQ(CompileLists(dir.path(), {{"nodelist.999", 0}}), 0);
  NodelistIndex index;
  ASSERT_EQ(index.Open(Dir(dir), 0).code(), kIndexOpen);
  uint16_t region, hub;
  std::string line;
  EXPECT_TRUE(index.LookupNode(A(2, 50, 1), &region, &hub, &line));
  // The line is cut to 255 bytes, of which the first 7 are ",1,Long" and the other 248 are x's.
  EXPECT_EQ(line.size(), 255u);
  EXPECT_FALSE(index.LookupNode(A(2, 50, 9), &region, &hub, &line));
  // The skipping must stop at the end of the long line, or the short line after it would be lost
  // as well.
  EXPECT_TRUE(index.LookupNode(A(2, 50, 2), &region, &hub, &line));
  EXPECT_EQ(line, ",2,Short");
  EXPECT_EQ(index.names(), std::vector<std::string>{"nodelist.001"});
  IgnoreStatus(index.Close(), "the test is done with the file");
}

TEST(Reader, ListOfManyNetsReadInSeveralBlocks) {
  // More records than one read of NODEX brings, and more text than one read of the list.
  TempDir dir;
  // With a Host line and a node line per net, both files outgrow a single read, so records and
  // lines that fall across two blocks have to be put together rightly.
  constexpr int kNets = 6000;  // nets 10 to 6009 of zone 2
  std::vector<std::string> lines = {"Zone,2,Z"};
  for (int net = 10; net < 10 + kNets; net++) {
    lines.push_back("Host," + std::to_string(net) + ",N");
    lines.push_back(",1,Node_" + std::to_string(net) + "_" + std::string(40, 'p'));
  }
  WriteFile(dir / "nodelist.001", JoinLines(lines, "\r\n"));
  ASSERT_EQ(CompileLists(dir.path(), {{"nodelist.999", 0}}), 0);
  // Kept in memory for the last step, which writes it back without its end record.
  const std::string nodex = ReadFile(dir / "nodex.kvr");
  // Makes sure that the list is still big enough for this test to mean something.
  ASSERT_GT(nodex.size(), 65520u);
  NodelistIndex index;
  ASSERT_EQ(index.Open(Dir(dir), 0).code(), kIndexOpen);
  // The last record in the file is the end mark, which does not count among the records the index
  // offers.
  EXPECT_EQ(index.records().size(), nodex.size() / kNodexRecordSize - 1);
  for (int net = 10; net < 10 + kNets; net++) {
    // Both start with wrong values, so the checks below prove that the lookup sets them.
    uint16_t region = 0, hub = 9;
    std::string line;
    const uint16_t n = static_cast<uint16_t>(net);
    ASSERT_TRUE(index.LookupNode(A(2, n, 1), &region, &hub, &line)) << net;
    EXPECT_EQ(line, ",1,Node_" + std::to_string(net) + "_" + std::string(40, 'p'));
    // The list has no Region line, so the zone number serves as the region.
    EXPECT_EQ(region, 2);
    EXPECT_EQ(hub, 0);
    // No net has a node 2. The search has to end at the next Host line instead of running on
    // through the list.
    EXPECT_FALSE(index.LookupNode(A(2, n, 2), &region, &hub, &line)) << net;
  }
  IgnoreStatus(index.Close(), "the test is done with the file");
  // Without its end record, the long NODEX is refused as a short one is.
  WriteFile(dir / "nodex.kvr", nodex.substr(0, nodex.size() - kNodexRecordSize));
  // The shortened file still consists of whole records, so its size passes and the missing end
  // mark is what gets reported.
  EXPECT_EQ(index.Open(Dir(dir), 0).code(), kIndexNodexEnd);
  EXPECT_FALSE(index.is_open());
}

// ---- The result codes of Open ----

class OpenCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "nodelist.123", JoinLines(SampleNodelistLines(), "\r\n"));
    ASSERT_EQ(CompileLists(dir_.path(), {{"nodelist.999", 0}}), 0);
  }
  // Opens with a new index each time, so nothing is left from an earlier attempt, and keeps the
  // lines Open traces for the caller to check. A greatest age of 0 sets no limit.
  int Open(int64_t max_age = 0) {
    NodelistIndex index;
    trace_.clear();
    int result =
        index.Open(Dir(dir_), max_age, [this](const std::string& line) { trace_.push_back(line); })
            .code();
    // Holds for every code: the index is open after a result of 0 and closed after any other.
    EXPECT_EQ(index.is_open(), result == 0);
    IgnoreStatus(index.Close(), "the test is done with the file");
    return result;
  }
  std::string Nodef() { return ReadFile(dir_ / "nodef.kvr"); }
  void SetNodef(const std::string& data) { WriteFile(dir_ / "nodef.kvr", data); }

  TempDir dir_;
  std::vector<std::string> trace_;
};

TEST_F(OpenCodes, EachDamageHasItsCode) {
  const std::string nodef = Nodef();
  const std::string nodex = ReadFile(dir_ / "nodex.kvr");
  // Two bytes of head and one short entry. The cases below patch bytes by their place, so they
  // depend on this layout.
  ASSERT_EQ(nodef.size(), 2 + kShortEntrySize);
  EXPECT_EQ(Open(), 0);

  // Byte 0 is the mark, byte 1 the form of the names and byte 4 the length of the first name. The
  // length 0x0d is 13, one more than "nodelist.123" has characters.
  struct Case {
    const char* what;
    std::string nodef;
    std::string nodex;
    int want;
  } cases[] = {
      {"one byte", nodef.substr(0, 1), nodex, kIndexNodefBad},
      {"mark", "\x0f" + nodef.substr(1), nodex, kIndexNodefBad},
      {"name form", nodef.substr(0, 1) + "\x02" + nodef.substr(2), nodex, kIndexNodefBad},
      {"name length beyond its field",
       nodef.substr(0, 4) + "\x0d" + nodef.substr(5), nodex, kIndexNodefBad},
      {"entry cut", nodef.substr(0, nodef.size() - 1), nodex, kIndexNodefSize},
      {"no entries", nodef.substr(0, 2), nodex, kIndexNoEntries},
      {"nodex empty", nodef, "", kIndexNodexSize},
      {"nodex part record", nodef, nodex + "x", kIndexNodexSize},
      {"nodex without end", nodef, nodex.substr(0, nodex.size() - 12), kIndexNodexEnd},
  };
  for (const Case& c : cases) {
    // Both files are written anew for each case, so a case shows its own damage and not that of
    // the one before.
    SetNodef(c.nodef);
    WriteFile(dir_ / "nodex.kvr", c.nodex);
    EXPECT_EQ(Open(), c.want) << c.what;
  }
  // With a good NODEF back in place, the codes that follow come from the NODEX.
  SetNodef(nodef);
  IgnoreStatus(PlatformDelete(dir_ / "nodex.kvr"),
               "the test goes on the same whether the file was there");
  EXPECT_EQ(Open(), kIndexNodexMissing);
  // A folder of that name is no NODEX either.
  ASSERT_TRUE(MakeDirectory(dir_ / "nodex.kvr").ok());
  EXPECT_EQ(Open(), kIndexNodexMissing);
  ASSERT_TRUE(RemoveDirectory(dir_ / "nodex.kvr").ok());
  IgnoreStatus(PlatformDelete(dir_ / "nodef.kvr"),
               "the test goes on the same whether the file was there");
  // Both files are gone now, and the code is that of the NODEF, which is therefore looked at
  // before the NODEX.
  EXPECT_EQ(Open(), kIndexNodefMissing);
}

TEST_F(OpenCodes, ChangedListIsOutOfDateAndMissingOneTraced) {
  const std::string list = dir_ / "nodelist.123";
  // The size is unchanged, so the date alone must give the list away as changed.
  ASSERT_EQ(PlatformSetFileTimeByName(list, 1000000000).code(), 0);
  EXPECT_EQ(Open(), kIndexOutOfDate);
  // A changed list is found and opened without trouble, so there is nothing to trace.
  EXPECT_TRUE(trace_.empty());

  WriteFile(list, JoinLines(SampleNodelistLines(), "\n"));  // other size, date put back
  ASSERT_EQ(PlatformSetFileTimeByName(list, 1000000000).code(), 0);
  // Compiled after the date is set, so the index records this date and the smaller size of the LF
  // form.
  ASSERT_EQ(CompileLists(dir_.path(), {{"nodelist.999", 0}}), 0);
  ASSERT_EQ(Open(), 0);
  WriteFile(list, JoinLines(SampleNodelistLines(), "\r\n"));
  // The date now agrees with the index and just the size differs, by one byte for each line.
  ASSERT_EQ(PlatformSetFileTimeByName(list, 1000000000).code(), 0);
  EXPECT_EQ(Open(), kIndexOutOfDate);

  IgnoreStatus(PlatformDelete(list), "the test goes on the same whether the file was there");
  EXPECT_EQ(Open(), kIndexListMissing);
  // A list that cannot be opened is tried twice, and each attempt is traced with the system's
  // error code.
  EXPECT_EQ(trace_, (std::vector<std::string>{"Opening nodelist 1st error code: 2",
                                              "Opening nodelist 2nd error code: 2"}));
}

// A failed open names the OS error behind it and leaves the index closed, without the names of
// an earlier open; opening again over an open index starts afresh.
TEST_F(OpenCodes, FailureCarriesTheOsErrorAndClosesTheIndex) {
  NodelistIndex index;
  ASSERT_TRUE(index.Open(Dir(dir_), 0).ok());
  // Opened again without a Close between. The names must hold the list once, not twice.
  ASSERT_TRUE(index.Open(Dir(dir_), 0).ok());
  EXPECT_EQ(index.names(), std::vector<std::string>{"nodelist.123"});

  IgnoreStatus(PlatformDelete(dir_ / "nodelist.123"),
               "the test goes on the same whether the file was there");
  // The index is still open from before, so a failure here also has to drop the names and records
  // of that earlier success.
  Status s = index.Open(Dir(dir_), 0);
  EXPECT_EQ(s.code(), kIndexListMissing) << s.ToString();
  EXPECT_EQ(s.os_error(), kErrFileNotFound) << s.ToString();
  EXPECT_FALSE(index.is_open());
  EXPECT_TRUE(index.names().empty());
  EXPECT_TRUE(index.records().empty());

  IgnoreStatus(PlatformDelete(dir_ / "nodef.kvr"),
               "the test goes on the same whether the file was there");
  s = index.Open(Dir(dir_), 0);
  EXPECT_EQ(s.code(), kIndexNodefMissing) << s.ToString();
  EXPECT_EQ(s.os_error(), kErrFileNotFound) << s.ToString();
  // Closing after a failed open is allowed and reports no error.
  EXPECT_TRUE(index.Close().ok());
}

TEST_F(OpenCodes, GreatestAgeByTheInjectedClock) {
  DosDateTime built = 0;
  ASSERT_TRUE(FileUtcDateByName(dir_ / "nodef.kvr", &built).ok());
  // A date of 0 would mean that no usable date was read for the file just built.
  ASSERT_GT(built, 0u);
  // The age counts from the date of the NODEF, so that file is moved to a known moment.
  ASSERT_EQ(PlatformSetFileTimeByName(dir_ / "nodef.kvr", 1700000000).code(), 0);
  // Sets the clock to three days after that moment, in seconds: 1700000000 + 259200 = 1700259200.
  // An age of three days is over the limit of two and within the limit of four.
  setenv("KORVANE_NOW", std::to_string(1700000000 + 3 * 86400).c_str(), 1);
  EXPECT_EQ(Open(2 * 86400), kIndexTooOld);
  EXPECT_EQ(Open(4 * 86400), 0);
  EXPECT_EQ(Open(0), 0);  // no limit
  // The variable holds for the whole process, so leaving it set would fix the clock for the tests
  // that run afterwards.
  unsetenv("KORVANE_NOW");
}

}  // namespace
}  // namespace korvane::test
