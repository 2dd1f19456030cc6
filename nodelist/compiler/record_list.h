// The compiler's list of NODEX records in final order, with the merge that lets network, region
// and zone lists replace, in place, the records of the part of the nodelist they override.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "nodelist/index_format.h"

namespace korvane {

// Level of a recorded line: a Zone line of a nodelist 0, Host 1, Region 2, a Zone line of a zone
// list 3 (a Zone line takes the kind of its file), Hub 4.
inline constexpr int kLevelZone = 0;
inline constexpr int kLevelHost = 1;
inline constexpr int kLevelRegion = 2;
inline constexpr int kLevelZoneList = 3;
inline constexpr int kLevelHub = 4;

// Kinds of list files as the compiler's configuration names them.
inline constexpr int kListNodelist = 0;
inline constexpr int kListNetwork = 1;
inline constexpr int kListRegion = 2;
inline constexpr int kListZone = 3;

class RecordList {
 public:
  // Starts the records of one file of the given kind (0 nodelist, 1 to 3 override lists).
  void BeginFile(int kind);
  // Puts a record of a line of the given level into the list (AddRecord).
  void Add(const NodexRecord& record, int level);
  // Ends the file: an override list finishes its merge.
  void EndFile();

  size_t size() const { return records_.size(); }
  std::vector<NodexRecord> Records() const;

 private:
  using Iter = std::list<NodexRecord>::iterator;
  void FinishMerge();
  void Append(const NodexRecord& record);

  std::list<NodexRecord> records_;
  int kind_ = kListNodelist;
  // The record after which the next one goes; none means the end of the list.
  bool has_insertion_ = false;
  Iter insertion_;
  // While an override merges: the records after the replaced run, and the insertion point to
  // return to.
  std::list<NodexRecord> remainder_;
  bool merging_ = false;
  bool has_saved_insertion_ = false;
  Iter saved_insertion_;
  // An override head that matched nothing: it and the records within it are dropped.
  bool has_pending_head_ = false;
  NodexRecord pending_head_;
  int pending_level_ = 0;
};

// n heads r at a level: same zone, and at level 1 the same net, at level 2 the same region.
bool RecordHeads(const NodexRecord& n, const NodexRecord& r, int level);
// r lies within n at a level: same zone, and at level 1 the same net, at level 2 the same region
// or region 0.
bool RecordWithin(const NodexRecord& n, const NodexRecord& r, int level);

}  // namespace korvane
