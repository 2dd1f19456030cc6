// The record list and its override merge: a replaced run is cut out, the rest of the list is
// held aside while the override's records go in, then linked back after them.
#include "nodelist/compiler/record_list.h"

namespace korvane {

// Records normally go in after an insertion point, which follows the newest record. In an override
// list, a record whose level equals the file's kind replaces the first matching run, and the
// list's tail waits in remainder_ while later records follow it. FinishMerge links the tail back,
// so EndFile must run before Records gives the whole list.
bool RecordHeads(const NodexRecord& n, const NodexRecord& r, int level) {
  if (n.zone != r.zone) return false;
  if (level == kLevelHost) return n.net == r.net;
  if (level == kLevelRegion) return n.region == r.region;
  return true;
}

// Region 0 counts as inside because Host and Hub records carry no region: after Region 12 they
// belong to its run until another region number appears.
bool RecordWithin(const NodexRecord& n, const NodexRecord& r, int level) {
  if (n.zone != r.zone) return false;
  if (level == kLevelHost) return n.net == r.net;
  if (level == kLevelRegion) return n.region == r.region || r.region == 0;
  return true;
}

void RecordList::BeginFile(int kind) { kind_ = kind; }

void RecordList::EndFile() {
  if (kind_ != kListNodelist) FinishMerge();
  has_pending_head_ = false;
}

void RecordList::Append(const NodexRecord& record) {
  Iter pos = has_insertion_ ? std::next(insertion_) : records_.end();
  insertion_ = records_.insert(pos, record);
  has_insertion_ = true;
}

void RecordList::FinishMerge() {
  if (!merging_) return;
  // During a merge this is the list's end. Splicing keeps iterators valid, so the saved insertion
  // point still works after its record has moved.
  Iter pos = has_insertion_ ? std::next(insertion_) : records_.end();
  records_.splice(pos, remainder_);
  has_insertion_ = has_saved_insertion_;
  if (has_insertion_) insertion_ = saved_insertion_;
  merging_ = false;
  has_saved_insertion_ = false;
}

void RecordList::Add(const NodexRecord& record, int level) {
  // If net 500 matched nothing, its hubs are dropped too, until a record of another net arrives.
  if (has_pending_head_) {
    if (RecordWithin(pending_head_, record, pending_level_)) return;
    has_pending_head_ = false;
  }
  if (kind_ == kListNodelist || level != kind_) {
    Append(record);
    return;
  }
  // The record heads a replacement of the run it overrides.
  FinishMerge();
  Iter first = records_.begin();
  while (first != records_.end() && !RecordHeads(record, *first, level)) ++first;
  if (first == records_.end()) {
    has_pending_head_ = true;
    pending_head_ = record;
    pending_level_ = level;
    return;
  }
  Iter last = std::next(first);
  while (last != records_.end() && RecordWithin(record, *last, level)) ++last;
  // This must be known before the erase, which would leave insertion_ pointing at a removed
  // record.
  bool insertion_removed = false;
  if (has_insertion_) {
    for (Iter it = first; it != last; ++it) {
      if (it == insertion_) insertion_removed = true;
    }
  }
  Iter placed = records_.insert(first, record);
  records_.erase(first, last);
  remainder_.splice(remainder_.end(), records_, std::next(placed), records_.end());
  merging_ = true;
  has_saved_insertion_ = has_insertion_ && !insertion_removed;
  if (has_saved_insertion_) saved_insertion_ = insertion_;
  insertion_ = placed;
  has_insertion_ = true;
}

std::vector<NodexRecord> RecordList::Records() const {
  return std::vector<NodexRecord>(records_.begin(), records_.end());
}

}  // namespace korvane
