// The record list's override merge: network, region and zone lists replace the records they
// override in place, and add nothing for parts no nodelist has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodelist/compiler/record_list.h"

namespace korvane::test {
namespace {

// Records written compactly: "Z2" zone, "R24" region, "H50" host, "B50.100" hub; the file
// number tells which file a record came from.
struct Rec {
  char kind;
  // The zone, region or net number, depending on the kind; for a hub it is the net.
  uint16_t a;
  // The hub's node number; the other kinds leave it 0.
  uint16_t b;
};

// Sets only the numbers its kind uses. Show tells the kinds apart by which numbers are zero, so a
// field that does not apply must stay unset.
NodexRecord Make(uint16_t zone, Rec r, uint8_t file) {
  NodexRecord n;
  n.zone = zone;
  n.file = file;
  if (r.kind == 'R') n.region = r.a;
  if (r.kind == 'H' || r.kind == 'B') n.net = r.a;
  if (r.kind == 'B') n.node = r.b;
  return n;
}

int Level(char kind, int file_kind) {
  switch (kind) {
    // In an override file the list kind itself is handed on as the level of a zone record, which
    // sets it apart from the zone of an ordinary nodelist.
    case 'Z': return file_kind == kListNodelist ? kLevelZone : file_kind;
    case 'R': return kLevelRegion;
    case 'H': return kLevelHost;
    default: return kLevelHub;
  }
}

void AddFile(RecordList& list, int kind, uint16_t zone, uint8_t file, std::vector<Rec> recs) {
  // Records are added between BeginFile, which gives the kind of list, and EndFile. A Z entry
  // changes the zone for the entries after it; without one the argument holds throughout.
  list.BeginFile(kind);
  for (const Rec& r : recs) {
    if (r.kind == 'Z') zone = r.a;
    list.Add(Make(zone, r, file), Level(r.kind, kind));
  }
  list.EndFile();
}

std::string Show(const RecordList& list) {
  std::string out;
  for (const NodexRecord& r : list.Records()) {
    if (!out.empty()) out += ' ';
    if (r.region) {
      out += "R" + std::to_string(r.region);
    } else if (r.node) {
      out += "B" + std::to_string(r.net) + "." + std::to_string(r.node);
    } else if (r.net) {
      out += "H" + std::to_string(r.net);
    } else {
      out += "Z" + std::to_string(r.zone);
    }
    out += "/" + std::to_string(r.file);
  }
  return out;
}

RecordList Nodelist() {
  RecordList list;
  AddFile(list, kListNodelist, 0, 0,
          {{'Z', 2, 0}, {'R', 24, 0}, {'H', 50, 0}, {'B', 50, 100}, {'B', 50, 200},
           {'H', 60, 0}, {'R', 25, 0}, {'H', 70, 0}, {'B', 70, 1}});
  return list;
}

TEST(RecordList, NodelistRecordsKeepTheirOrder) {
  EXPECT_EQ(Show(Nodelist()), "Z2/0 R24/0 H50/0 B50.100/0 B50.200/0 H60/0 R25/0 H70/0 B70.1/0");
}

TEST(RecordList, NetworkListReplacesItsNetInPlace) {
  RecordList list = Nodelist();
  // Three old records, the host and two hubs, give way to two new ones, so everything after them
  // has to move up without changing its order.
  AddFile(list, kListNetwork, 2, 1, {{'H', 50, 0}, {'B', 50, 300}});
  EXPECT_EQ(Show(list), "Z2/0 R24/0 H50/1 B50.300/1 H60/0 R25/0 H70/0 B70.1/0");
}

TEST(RecordList, NetworkListForAnUnknownNetAddsNothing) {
  RecordList list = Nodelist();
  // The hub of unknown net 99 is dropped together with its host, and the merge still goes on to
  // net 60, which gains a hub it did not have.
  AddFile(list, kListNetwork, 2, 1, {{'H', 99, 0}, {'B', 99, 1}, {'H', 60, 0}, {'B', 60, 5}});
  EXPECT_EQ(Show(list), "Z2/0 R24/0 H50/0 B50.100/0 B50.200/0 H60/1 B60.5/1 R25/0 H70/0 B70.1/0");
  RecordList other_zone = Nodelist();
  // Net 50 exists only in zone 2, so the same number under zone 3 must not match.
  AddFile(other_zone, kListNetwork, 3, 1, {{'H', 50, 0}, {'B', 50, 1}});
  EXPECT_EQ(Show(other_zone), Show(Nodelist()));
}

TEST(RecordList, RegionListReplacesUpToTheNextRegion) {
  RecordList list = Nodelist();
  // Net 55 is new but is taken in, because the region that holds it is known. All of the old
  // region 24 goes, nets 50 and 60 included.
  AddFile(list, kListRegion, 2, 1, {{'R', 24, 0}, {'H', 55, 0}, {'B', 55, 9}});
  EXPECT_EQ(Show(list), "Z2/0 R24/1 H55/1 B55.9/1 R25/0 H70/0 B70.1/0");
}

TEST(RecordList, ReplacementReachingTheEnd) {
  RecordList list = Nodelist();
  // Region 25 is the last one, so no following region marks where the old records stop; the end of
  // the list does.
  AddFile(list, kListRegion, 2, 1, {{'R', 25, 0}, {'H', 80, 0}});
  EXPECT_EQ(Show(list), "Z2/0 R24/0 H50/0 B50.100/0 B50.200/0 H60/0 R25/1 H80/1");
  // A later nodelist still goes to the end.
  AddFile(list, kListNetwork, 2, 2, {{'H', 50, 0}});
  // The host comes without hubs, so both old hubs vanish, and the records from the earlier
  // override stay at the end.
  EXPECT_EQ(Show(list), "Z2/0 R24/0 H50/2 H60/0 R25/1 H80/1");
}

TEST(RecordList, ZoneListReplacesTheWholeZone) {
  RecordList list = Nodelist();
  AddFile(list, kListNodelist, 0, 1, {{'Z', 3, 0}, {'H', 5, 0}});
  // The old zone 2 ends where the record of zone 3 begins, so its nine records shrink to two and
  // zone 3 is untouched.
  AddFile(list, kListZone, 0, 2, {{'Z', 2, 0}, {'H', 51, 0}});
  EXPECT_EQ(Show(list), "Z2/2 H51/2 Z3/1 H5/1");
}

TEST(RecordList, TwoOverridesOfOneFile) {
  RecordList list = Nodelist();
  // The nets come in the opposite order to the nodelist, yet each must land in its own place, even
  // though the first replacement has already changed the list.
  AddFile(list, kListNetwork, 2, 1, {{'H', 70, 0}, {'B', 70, 2}, {'H', 50, 0}});
  EXPECT_EQ(Show(list), "Z2/0 R24/0 H50/1 H60/0 R25/0 H70/1 B70.2/1");
}

}  // namespace
}  // namespace korvane::test
