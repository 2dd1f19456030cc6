// Real St. Louis nodelists compiled by taviskw and looked up through the tracker's reader:
// every list the project carries (tests/data) is indexed, and each kind of node is found as its text says.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/platform.h"
#include "nodelist/index_reader.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

std::string NodelistData() {
  const std::string data = TestDataDir();
  return data.empty() ? "" : data + "/nodelists";
}

// What the text says about one entry line.
struct Known {
  std::string line;
  std::string keyword;
  uint16_t region = 0;
  uint16_t hub = 0;
  bool after_hub = false;
};

// An independent walk of the text: the address, region and hub of every entry line (the first
// line of an address wins, as in a lookup).
std::map<NetAddress, Known> WalkNodelist(const std::string& text) {
  std::map<NetAddress, Known> known;
  uint16_t zone = 0, net = 0, region = 0, hub = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    const size_t c1 = line.find(',');
    if (c1 == std::string::npos) continue;
    const size_t c2 = line.find(',', c1 + 1);
    const std::string keyword = line.substr(0, c1);
    const int number = std::atoi(line.substr(c1 + 1, c2 - c1 - 1).c_str());
    NetAddress a{zone, net, static_cast<uint16_t>(number), 0};
    if (keyword == "Zone") {
      zone = net = region = static_cast<uint16_t>(number);
      hub = 0;
      a = {zone, net, 0, 0};
    } else if (keyword == "Region") {
      net = region = static_cast<uint16_t>(number);
      hub = 0;
      a = {zone, net, 0, 0};
    } else if (keyword == "Host") {
      net = static_cast<uint16_t>(number);
      hub = 0;
      a = {zone, net, 0, 0};
    } else if (keyword == "Hub") {
      hub = static_cast<uint16_t>(number);
    }
    if (zone == 0) continue;
    known.emplace(a, Known{line.substr(0, 255), keyword, region, hub, hub != 0});
  }
  return known;
}

class RealList : public ::testing::Test {
 protected:
  // Compiles one real list (linked into a fresh directory) with the built taviskw and opens it.
  void Compile(const std::string& relative) {
    const std::string source = NodelistData() + "/" + relative;
    const std::string name = relative.substr(relative.rfind('/') + 1);
    ASSERT_EQ(RunProgram("/bin/ln", {"-s", source, dir_ / name}).exit_code, 0);
    WriteFile(dir_ / "Tavisk.cfg", "BASEDIR " + dir_.path() + "\r\nNODELIST " + name + "\r\n");
    RunResult r = RunProgram(TaviskwBin(), {}, {dir_.path(), {}, "", 60});
    ASSERT_EQ(r.exit_code, 0) << relative << "\n" << r.out;
    ASSERT_EQ(index_.Open(dir_.path() + "/", 0).code(), kIndexOpen) << relative;
    text_ = ReadFile(source);
  }
  void TearDown() override { EXPECT_EQ(index_.Close().code(), 0); }

  // Looks the address up and compares with what the text says.
  void Expect(const NetAddress& a, const Known* want, const std::string& what) {
    uint16_t region = 0, hub = 0;
    std::string line;
    index_.LookupNode(a, &region, &hub, &line);
    if (want == nullptr) {
      EXPECT_EQ(line, "") << what << " " << FormatAddress(a);
      return;
    }
    EXPECT_EQ(line, want->line) << what << " " << FormatAddress(a);
    EXPECT_EQ(region, want->region) << what << " " << FormatAddress(a);
    if (want->keyword != "Zone" && want->keyword != "Region" && want->keyword != "Host") {
      EXPECT_EQ(hub, want->hub) << what << " " << FormatAddress(a);
    }
  }

  // A Zone, a Region, a Host, a Hub, a node before and one after a Hub line, a Pvt, a Hold and
  // a Down node, and unlisted ones.
  void ExpectEachKind() {
    const std::map<NetAddress, Known> known = WalkNodelist(text_);
    ASSERT_GT(known.size(), 100u);
    std::set<std::pair<uint16_t, uint16_t>> nets_with_hubs;
    for (const auto& [a, k] : known) {
      if (k.keyword == "Hub") nets_with_hubs.insert({a.zone, a.net});
    }
    std::map<std::string, NetAddress> first;
    for (const auto& [a, k] : known) {
      std::string kind = k.keyword;
      if (kind.empty()) kind = k.after_hub ? "node after hub" : "node before hub";
      // Only a node of a net that has hubs shows that the hub stays 0 before them.
      if (kind == "node before hub" && !nets_with_hubs.count({a.zone, a.net})) continue;
      first.emplace(kind, a);
    }
    for (const char* kind : {"Zone", "Region", "Host", "Hub", "node before hub",
                             "node after hub", "Pvt", "Hold", "Down"}) {
      ASSERT_TRUE(first.count(kind)) << kind;
      Expect(first[kind], &known.at(first[kind]), kind);
    }
    const NetAddress host = first["Host"];
    NetAddress unlisted_node{host.zone, host.net, 60000, 0};
    ASSERT_FALSE(known.count(unlisted_node));
    Expect(unlisted_node, nullptr, "unlisted node");
    Expect(NetAddress{host.zone, 65000, 1, 0}, nullptr, "unlisted net");
    Expect(NetAddress{host.zone, host.net, 1, 1}, nullptr, "point");
  }

  TempDir dir_;
  NodelistIndex index_;
  std::string text_;
};

TEST_F(RealList, EveryEntryOfThe2014ListIsFound) {
  KORVANE_REQUIRE_OR_SKIP(!NodelistData().empty(), MissingDataText("nodelists"));
  Compile("fidonet-2014-day122/NODELIST.122");
  ExpectEachKind();
  for (const auto& [a, k] : WalkNodelist(text_)) Expect(a, &k, "entry");
}

TEST_F(RealList, LfOnlyListAnswersLikeItsCrLfTwin) {
  KORVANE_REQUIRE_OR_SKIP(!NodelistData().empty(), MissingDataText("nodelists"));
  Compile("historic-1996-97/nodelist.003");
  ExpectEachKind();
  int i = 0;
  for (const auto& [a, k] : WalkNodelist(text_)) {
    if (i++ % 97 == 0) Expect(a, &k, "entry");
  }
}

TEST_F(RealList, OthernetWithRegionEqualToZone) {
  KORVANE_REQUIRE_OR_SKIP(!NodelistData().empty(), MissingDataText("nodelists"));
  Compile("othernet-tqwnet-2019/tqwnet.242");
  for (const auto& [a, k] : WalkNodelist(text_)) Expect(a, &k, "entry");
}

TEST(RealLists, EveryFileIsIndexed) {
  const std::string data = NodelistData();
  KORVANE_REQUIRE_OR_SKIP(!data.empty(), MissingDataText("nodelists"));
  int files = 0;
  for (const std::string& folder : ListDir(data)) {
    PathInfo info;
    if (!PlatformStatPath(data + "/" + folder, &info).ok() || !info.is_directory) continue;
    for (const std::string& name : ListDir(data + "/" + folder)) {
      TempDir dir;
      ASSERT_EQ(RunProgram("/bin/ln", {"-s", data + "/" + folder + "/" + name, dir / name})
                    .exit_code,
                0);
      WriteFile(dir / "Tavisk.cfg", "NODELIST " + name + "\r\n");
      RunResult r = RunProgram(TaviskwBin(), {}, {dir.path(), {}, "", 60});
      EXPECT_EQ(r.exit_code, 0) << folder << "/" << name << "\n" << r.out;
      NodelistIndex index;
      EXPECT_EQ(index.Open(dir.path() + "/", 0).code(), kIndexOpen) << folder << "/" << name;
      IgnoreStatus(index.Close(), "the test is done with the file");
      files++;
    }
  }
  EXPECT_GE(files, 10);
}

// SOURCES.md says where each list came from: it names every file of the folder, with its size,
// and no file that is not there.
TEST(RealLists, SourcesNameEveryFileWithItsSize) {
  const std::string data = NodelistData();
  KORVANE_REQUIRE_OR_SKIP(!data.empty(), MissingDataText("nodelists"));
  std::map<std::string, std::string> named;  // folder/file -> bytes as written ("2,476")
  std::stringstream sources(ReadFile(data + "/SOURCES.md"));
  for (std::string line; std::getline(sources, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string file = line.substr(3, line.find('`', 3) - 3);
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 6u) << line;
    named[file] = cells[4].substr(1, cells[4].size() - 2);  // "| file | source | what | bytes |"
  }
  std::map<std::string, std::string> present;
  for (const std::string& folder : ListDir(data)) {
    PathInfo info;
    if (!PlatformStatPath(data + "/" + folder, &info).ok() || !info.is_directory) continue;
    for (const std::string& name : ListDir(data + "/" + folder)) {
      std::string bytes = std::to_string(ReadFile(data + "/" + folder + "/" + name).size());
      for (int at = static_cast<int>(bytes.size()) - 3; at > 0; at -= 3) bytes.insert(at, ",");
      present[folder + "/" + name] = bytes;
    }
  }
  EXPECT_GE(present.size(), 10u);
  EXPECT_EQ(named, present);
}

}  // namespace
}  // namespace korvane::test
