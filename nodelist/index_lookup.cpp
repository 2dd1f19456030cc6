// The node, region and hub lookups: the first NODEX record of the wanted kind, then the nodelist
// text it points to, read in one block up to the next line the index points at.
#include <optional>

#include "nodelist/index_format.h"
#include "nodelist/index_reader.h"
#include "nodelist/nodelist_line.h"

namespace korvane {

namespace {

// A cursor at the line of record `at`, expected to end at `end`; false when the record's file is
// not open. The cursor reads into the index's own buffer.
bool CursorAt(NodelistIndex& index, size_t at, uint64_t end, std::optional<ListCursor>* cursor) {
  const NodexRecord& record = index.records[at];
  if (record.file >= index.lists.size() || !index.lists[record.file]) return false;
  cursor->emplace(index.lists[record.file].get(), record.offset, end, &index.line_block);
  return true;
}

bool IsStructure(LineKeyword k) {
  return k == LineKeyword::kHost || k == LineKeyword::kRegion || k == LineKeyword::kZone;
}

// The index of the first record of a key, or -1.
template <typename Map, typename Key>
long FirstRecord(const Map& map, Key key) {
  auto it = map.find(key);
  return it == map.end() ? -1 : static_cast<long>(it->second);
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

  // The first Zone record of the zone for the zone's own net, else the first Host or Region
  // record of zone and net.
  const long found = a.net == a.zone ? FirstRecord(index.first_zone, a.zone)
                                     : FirstRecord(index.first_net, NetKey(a.zone, a.net));

  index.cache_valid = true;
  index.cache_address = a;
  index.cache_line.clear();
  index.cache_region = 0;
  index.cache_hub = 0;
  if (found < 0) return false;
  const size_t at = static_cast<size_t>(found);
  const uint16_t current_region = index.region_at[at];
  // The net's section, up to the next structure line the index knows, comes in one read.
  std::optional<ListCursor> cursor;
  std::string_view text;
  if (!CursorAt(index, at, index.section_end[at], &cursor) || !cursor->Next(&text)) return false;
  uint16_t current_hub = 0;
  if (a.node != 0) {
    while (true) {
      if (!cursor->Next(&text)) return false;
      const NodelistLineParts parts = SplitNodelistLine(text);
      if (!parts.has_comma || IsStructure(parts.keyword)) return false;
      if (parts.keyword == LineKeyword::kHub && parts.number_ok) {
        current_hub = static_cast<uint16_t>(parts.number);
      }
      if (parts.number_ok && parts.number == a.node) break;
    }
  }
  index.cache_line.assign(text);
  index.cache_region = current_region;
  index.cache_hub = current_hub;
  *line = index.cache_line;
  *region = current_region;
  *hub = current_hub;
  return !line->empty();
}

bool NetInRegion(NodelistIndex& index, const NetAddress& r, const NetAddress& a) {
  if (!index.is_open || r.zone != a.zone || r.zone == 0 || r.net == 0) return false;
  if (r.net == r.zone && a.net == a.zone) return true;
  const long at = FirstRecord(index.first_region, NetKey(r.zone, r.net));
  if (at < 0) return false;
  if (r.net == a.net) return true;
  for (size_t i = static_cast<size_t>(at) + 1; i < index.records.size(); i++) {
    const NodexRecord& x = index.records[i];
    if (x.net == 0) return false;  // the next Region or Zone record
    if (x.net == a.net) return true;
  }
  return false;
}

bool NodeUnderHub(NodelistIndex& index, const NetAddress& h, const NetAddress& a) {
  if (!index.is_open || h.zone != a.zone || h.net != a.net || h.zone == 0 || h.net == 0) {
    return false;
  }
  if (h.node == a.node) return true;
  const long at = FirstRecord(index.first_net_node, NetNodeKey(h.zone, h.net, h.node));
  if (at < 0) return false;
  // The hub's nodes, up to the next line the index knows, come in one read.
  const size_t record = static_cast<size_t>(at);
  std::optional<ListCursor> cursor;
  std::string_view text;
  if (!CursorAt(index, record, index.hub_end[record], &cursor) || !cursor->Next(&text)) {
    return false;
  }
  while (cursor->Next(&text)) {
    const NodelistLineParts parts = SplitNodelistLine(text);
    if (!parts.has_comma || parts.keyword == LineKeyword::kHub || IsStructure(parts.keyword)) {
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
