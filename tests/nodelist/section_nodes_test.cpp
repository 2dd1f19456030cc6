// Lookups answered from the node lines the reader lists at open agree with a scan of the text:
// on sections with duplicates, odd numbers, cut and broken lines, an override, and a real list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "nodelist/index_reader.h"
#include "tests/nodelist/nodelist_fixture.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The same index opened twice: as Open leaves it, and with its section lists dropped, so
// that each of its lookups scans the net's text.
struct TwoWays {
  NodelistIndex listed;
  NodelistIndex scanned;
};

void OpenBoth(const std::string& dir, TwoWays* both) {
  ASSERT_EQ(both->listed.Open(dir + "/", 0).code(), kIndexOpen);
  ASSERT_EQ(both->scanned.Open(dir + "/", 0).code(), kIndexOpen);
  both->scanned.DropSectionLists();
}

// "line|region|hub", or "" when the node is not listed.
std::string Answer(NodelistIndex& index, const NetAddress& a) {
  uint16_t region = 99, hub = 99;
  std::string line = "x";
  if (!index.LookupNode(a, &region, &hub, &line)) return line.empty() ? "" : "bad:" + line;
  return line + "|" + std::to_string(region) + "|" + std::to_string(hub);
}

// Compares both ways for every address; returns the number of differences (at most a few are
// reported).
int CompareAll(TwoWays& both, const std::vector<NetAddress>& addresses) {
  int differences = 0;
  for (const NetAddress& a : addresses) {
    const std::string listed = Answer(both.listed, a);
    const std::string scanned = Answer(both.scanned, a);
    if (listed != scanned && ++differences <= 5) {
      ADD_FAILURE() << a.zone << ":" << a.net << "/" << a.node << " listed \"" << listed
                    << "\" scanned \"" << scanned << "\"";
    }
  }
  return differences;
}

class SectionNodes : public ::testing::TestWithParam<std::string> {};

TEST_P(SectionNodes, AgreeWithTheScanOnOddSections) {
  const std::string& eol = GetParam();
  TempDir dir;
  WriteFile(dir / "nodelist.001",
            JoinLines({"Zone,2,Z", ",1,Zone_Node", "Region,20,R", ",2,Independent", "Host,50,N",
                       ",1,First_One", ",1,Second_One", "Hub,100,H", ",5,Under_100",
                       "; ,6,commented", ",$A,Hex_Ten", ", 12,Spaced", ",0012,Zeros",
                       ",70000,Too_Big", "Hub,200,H2", ",5,Again_Under_200", ",9,Under_200",
                       ",13,Long" + std::string(300, 'x') + ",15,tail", "Broken_Without_Comma",
                       ",14,After_Broken", "Host,60,N60", ",1,Sixty_One", "Host,70,N70",
                       ",3,Old_Seventy", "Host,80,N80", ",4,Eighty_Four", "Zone,3,Z3",
                       ",7,Three_Seven"},
                      eol));
  WriteFile(dir / "net070.lst", JoinLines({"Host,70,New70", ",3,New_Seventy"}, eol));
  ASSERT_EQ(CompileLists(dir.path(), {{"nodelist.999", 0}, {"net070.lst 2", 1}}), 0);
  TwoWays both;
  OpenBoth(dir.path(), &both);

  EXPECT_EQ(Answer(both.listed, {2, 50, 1, 0}), ",1,First_One|20|0");
  EXPECT_EQ(Answer(both.listed, {2, 50, 5, 0}), ",5,Under_100|20|100");
  EXPECT_EQ(Answer(both.listed, {2, 50, 9, 0}), ",9,Under_200|20|200");
  EXPECT_EQ(Answer(both.listed, {2, 50, 10, 0}), ",$A,Hex_Ten|20|100");
  EXPECT_EQ(Answer(both.listed, {2, 50, 12, 0}), ", 12,Spaced|20|100");
  EXPECT_EQ(Answer(both.listed, {2, 50, 70000 - 65536, 0}), "");
  EXPECT_EQ(Answer(both.listed, {2, 50, 14, 0}), "");  // the broken line ends the net
  EXPECT_EQ(Answer(both.listed, {2, 50, 15, 0}), "");  // the rest of a cut line is no line
  EXPECT_EQ(Answer(both.listed, {2, 60, 3, 0}), "");   // the overridden net's text ends net 60
  EXPECT_EQ(Answer(both.listed, {2, 70, 3, 0}), ",3,New_Seventy|20|0");
  EXPECT_EQ(Answer(both.listed, {2, 2, 1, 0}), ",1,Zone_Node|2|0");

  std::vector<NetAddress> addresses;
  for (uint16_t zone : {2, 3}) {
    for (uint16_t net : {2, 3, 20, 50, 60, 70, 80, 999}) {
      for (uint16_t node = 0; node <= 20; node++) addresses.push_back({zone, net, node, 0});
      addresses.push_back({zone, net, 70000 - 65536, 0});
      addresses.push_back({zone, net, 65535, 0});
    }
  }
  EXPECT_EQ(CompareAll(both, addresses), 0);
  EXPECT_EQ(both.listed.Close().code(), 0);
  EXPECT_EQ(both.scanned.Close().code(), 0);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, SectionNodes, ::testing::Values("\r\n", "\n", "\r"));

// Every entry of the largest real list, and unlisted nodes of its nets, both ways.
TEST(SectionNodesRealList, AgreeWithTheScanOnEveryEntry) {
  const std::string rel = "nodelists/historic-1996-97/nodelist.362";
  const std::string source = TestDataLocation() + "/" + rel;
  KORVANE_REQUIRE_OR_SKIP(FileExists(source), MissingDataText(rel));
  TempDir dir;
  ASSERT_TRUE(CopyFileOver(source, (dir / "nodelist.362")));
  ASSERT_EQ(CompileLists(dir.path(), {{"nodelist.999", 0}}), 0);
  TwoWays both;
  OpenBoth(dir.path(), &both);

  std::vector<NetAddress> addresses;
  const std::string text = ReadFile(dir / "nodelist.362");
  uint16_t zone = 0, net = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string keyword = line.substr(0, comma);
    const auto number = static_cast<uint16_t>(std::atoi(line.c_str() + comma + 1));
    if (keyword == "Zone") zone = net = number;
    if (keyword == "Region" || keyword == "Host") {
      net = number;
      addresses.push_back({zone, net, 0, 0});
      addresses.push_back({zone, net, 60001, 0});  // unlisted: the whole section is scanned
    } else {
      addresses.push_back({zone, net, number, 0});
    }
  }
  ASSERT_GT(addresses.size(), 30000u);
  EXPECT_EQ(CompareAll(both, addresses), 0);
  EXPECT_EQ(both.listed.Close().code(), 0);
  EXPECT_EQ(both.scanned.Close().code(), 0);
}

}  // namespace
}  // namespace korvane::test
