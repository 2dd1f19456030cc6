// The node, region and hub lookups: a scan of NODEX from its start, then nodelist text read at
// the position the found record points to.
#include "nodelist/index_format.h"
#include "nodelist/index_reader.h"
#include "nodelist/nodelist_line.h"

namespace korvane {

namespace {

// Walks NODEX from its first record to the zero record that ends it.
class NodexWalk {
 public:
  explicit NodexWalk(NodelistIndex& index) : file_(index.nodex.get()) {
    ok_ = file_ != nullptr && file_->Seek(0);
  }

  // False at the end record, at the end of the file or on a read error.
  bool Next(NodexRecord* record) {
    if (!ok_) return false;
    if (pos_ == len_) {
      uint32_t got = 0;
      if (!file_->Read(block_, sizeof block_, &got) || got < kNodexRecordSize) {
        ok_ = false;
        return false;
      }
      len_ = got - got % kNodexRecordSize;
      pos_ = 0;
    }
    *record = DecodeNodexRecord(block_ + pos_);
    pos_ += kNodexRecordSize;
    if (record->IsEnd()) ok_ = false;
    return ok_;
  }

 private:
  BufFile* file_;
  bool ok_ = false;
  uint8_t block_[340 * kNodexRecordSize];
  uint32_t pos_ = 0;
  uint32_t len_ = 0;
};

// A cursor at the line a record points to, or none when the record's file is not open.
bool CursorAt(NodelistIndex& index, const NodexRecord& record, ListCursor* cursor) {
  if (record.file >= index.lists.size() || !index.lists[record.file]) return false;
  cursor->file = index.lists[record.file].get();
  cursor->position = record.offset;
  cursor->at_end = false;
  return true;
}

bool IsStructureKeyword(const std::string& keyword) {
  return keyword == "HOST" || keyword == "REGION" || keyword == "ZONE";
}

}  // namespace

bool LookupNode(NodelistIndex& index, const NetAddress& a, uint16_t* region, uint16_t* hub,
                std::string* line) {
  line->clear();
  *region = 0;
  *hub = 0;
  if (!index.is_open || a.point != 0 || a.zone == 0 || a.net == 0) return false;
  if (index.cache_valid && index.cache_address == a) {
    *line = index.cache_line;
    *region = index.cache_region;
    *hub = index.cache_hub;
    return !line->empty();
  }

  NodexWalk walk(index);
  NodexRecord record;
  uint16_t current_region = 0;
  bool found = false;
  while (walk.Next(&record)) {
    if (record.region != 0) {
      current_region = record.region;
    } else if (record.net == 0) {
      current_region = record.zone;
    }
    if (record.zone != a.zone) continue;
    if (a.net == a.zone) {
      found = record.region == 0 && record.net == 0;
    } else {
      found = record.node == 0 && (record.net == a.net || record.region == a.net);
    }
    if (found) break;
  }

  index.cache_valid = true;
  index.cache_address = a;
  index.cache_line.clear();
  index.cache_region = 0;
  index.cache_hub = 0;
  ListCursor cursor;
  if (!found || !CursorAt(index, record, &cursor)) return false;

  std::string text;
  if (!ReadNodelistLine(cursor, &text)) return false;
  uint16_t current_hub = 0;
  if (a.node != 0) {
    while (true) {
      if (!ReadNodelistLine(cursor, &text)) return false;
      NodelistLineParts parts = SplitNodelistLine(text);
      if (!parts.has_comma || IsStructureKeyword(parts.keyword)) return false;
      if (parts.keyword == "HUB" && parts.number_ok) {
        current_hub = static_cast<uint16_t>(parts.number);
      }
      if (parts.number_ok && parts.number == a.node) break;
    }
  }
  *line = text;
  *region = current_region;
  *hub = current_hub;
  index.cache_line = text;
  index.cache_region = current_region;
  index.cache_hub = current_hub;
  return !line->empty();
}

bool NetInRegion(NodelistIndex& index, const NetAddress& r, const NetAddress& a) {
  if (!index.is_open || r.zone != a.zone || r.zone == 0 || r.net == 0) return false;
  if (r.net == r.zone && a.net == a.zone) return true;
  NodexWalk walk(index);
  NodexRecord record;
  bool found = false;
  while (walk.Next(&record)) {
    if (record.region == r.net && record.zone == r.zone) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  if (r.net == a.net) return true;
  while (walk.Next(&record)) {
    if (record.net == 0) return false;
    if (record.net == a.net) return true;
  }
  return false;
}

bool NodeUnderHub(NodelistIndex& index, const NetAddress& h, const NetAddress& a) {
  if (!index.is_open || h.zone != a.zone || h.net != a.net || h.zone == 0 || h.net == 0) {
    return false;
  }
  if (h.node == a.node) return true;
  NodexWalk walk(index);
  NodexRecord record;
  bool found = false;
  while (walk.Next(&record)) {
    if (record.zone == h.zone && record.net == h.net && record.node == h.node) {
      found = true;
      break;
    }
  }
  ListCursor cursor;
  if (!found || !CursorAt(index, record, &cursor)) return false;
  std::string text;
  if (!ReadNodelistLine(cursor, &text)) return false;
  while (ReadNodelistLine(cursor, &text)) {
    NodelistLineParts parts = SplitNodelistLine(text);
    if (!parts.has_comma || parts.keyword == "HUB" || IsStructureKeyword(parts.keyword)) {
      return false;
    }
    if (parts.number_ok && parts.number == a.node) return true;
  }
  return false;
}

bool AddressMatchesMask(NodelistIndex& index, const NetAddress& m, const NetAddress& a) {
  auto field_matches = [](uint16_t mask, uint16_t value) {
    return mask == value || mask == AddrAny;
  };
  if (field_matches(m.zone, a.zone) && field_matches(m.net, a.net) &&
      field_matches(m.node, a.node) && field_matches(m.point, a.point)) {
    return true;
  }
  if (m.node == AddrHash && NetInRegion(index, m, a)) return true;
  if (m.point == AddrHash && NodeUnderHub(index, m, a)) return true;
  return false;
}

}  // namespace korvane
