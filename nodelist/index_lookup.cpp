// The node, region and hub lookups: the first NODEX record of the wanted kind, then the text it
// points to: a node's own line by the section lists made at open, or the section in one read.
#include <algorithm>
#include <optional>
#include <vector>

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

uint64_t NodeLineKey(size_t record, uint16_t node) {
  return (static_cast<uint64_t>(record) << 16) | node;
}

// The nodes of the section that starts at record `at`, as LookupNode's scan meets them, appended
// to `out`. False when the text could not be read to where the scan stops.
bool ScanSection(NodelistIndex& index, size_t at, std::vector<NodelistIndex::NodeLine>* out) {
  std::optional<ListCursor> cursor;
  std::string_view text;
  if (!CursorAt(index, at, index.section_end[at], &cursor)) return false;
  if (!cursor->Next(&text)) return !cursor->failed();
  uint16_t hub = 0;
  while (cursor->Next(&text)) {
    const NodelistLineParts parts = SplitNodelistLine(text);
    if (!parts.has_comma || IsStructure(parts.keyword)) return true;
    if (parts.keyword == LineKeyword::kHub && parts.number_ok) {
      hub = static_cast<uint16_t>(parts.number);
    }
    if (parts.number_ok && parts.number > 0 && parts.number <= 0xFFFF) {
      out->push_back({NodeLineKey(at, static_cast<uint16_t>(parts.number)), cursor->LineStart(),
                      hub});
    }
  }
  return !cursor->failed();
}

enum class Listed { kNo, kLine, kScan };

// The line of node `node` in the section of record `at` by the table, read again from the file:
// kNo when the section does not list the node, kLine with the line and its hub, kScan when the
// text there cannot be read or is no longer that node's line (the caller scans the section).
Listed ListedLine(NodelistIndex& index, size_t at, uint16_t node, std::string_view* text,
                  uint16_t* hub, std::optional<ListCursor>* cursor) {
  const uint64_t key = NodeLineKey(at, node);
  const auto begin = index.node_lines.begin() + index.section_lines[at].first;
  const auto end = index.node_lines.begin() + index.section_lines[at].second;
  auto it = std::lower_bound(
      begin, end, key,
      [](const NodelistIndex::NodeLine& line, uint64_t k) { return line.key < k; });
  if (it == end || it->key != key) return Listed::kNo;
  const NodexRecord& record = index.records[at];
  if (record.file >= index.lists.size() || !index.lists[record.file]) return Listed::kScan;
  cursor->emplace(index.lists[record.file].get(), it->offset, it->offset + 1, &index.line_block);
  if (!(*cursor)->Next(text) || (*cursor)->LineStart() != it->offset) return Listed::kScan;
  const NodelistLineParts parts = SplitNodelistLine(*text);
  if (!parts.has_comma || IsStructure(parts.keyword) || !parts.number_ok ||
      parts.number != node) {
    return Listed::kScan;
  }
  *hub = it->hub;
  return Listed::kLine;
}

}  // namespace

void ListSectionNodes(NodelistIndex& index) {
  index.node_lines.clear();
  index.section_listed.assign(index.records.size(), false);
  index.section_lines.assign(index.records.size(), {0, 0});
  std::vector<size_t> starts;
  for (const auto& [key, at] : index.first_net) starts.push_back(at);
  for (const auto& [zone, at] : index.first_zone) starts.push_back(at);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // Sections in record order give ascending keys; within one, the first line of a number is
  // the one a lookup finds.
  auto by_key = [](const NodelistIndex::NodeLine& x, const NodelistIndex::NodeLine& y) {
    return x.key < y.key;
  };
  auto same_key = [](const NodelistIndex::NodeLine& x, const NodelistIndex::NodeLine& y) {
    return x.key == y.key;
  };
  for (size_t at : starts) {
    const size_t before = index.node_lines.size();
    if (!ScanSection(index, at, &index.node_lines)) {
      index.node_lines.resize(before);
      continue;
    }
    index.section_listed[at] = true;
    const auto first = index.node_lines.begin() + static_cast<std::ptrdiff_t>(before);
    std::stable_sort(first, index.node_lines.end(), by_key);
    index.node_lines.erase(std::unique(first, index.node_lines.end(), same_key),
                           index.node_lines.end());
    index.section_lines[at] = {static_cast<uint32_t>(before),
                               static_cast<uint32_t>(index.node_lines.size())};
  }
}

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
  std::optional<ListCursor> cursor;
  std::string_view text;
  uint16_t current_hub = 0;
  Listed listed = Listed::kScan;
  if (a.node != 0 && index.section_listed[at]) {
    // The section was scanned at open: a node it does not list is not listed, and a listed
    // node's line is read on its own.
    listed = ListedLine(index, at, a.node, &text, &current_hub, &cursor);
    if (listed == Listed::kNo) return false;
  }
  if (listed != Listed::kLine) {
    // The net's section, up to the next structure line the index knows, comes in one read.
    current_hub = 0;
    cursor.reset();
    if (!CursorAt(index, at, index.section_end[at], &cursor) || !cursor->Next(&text)) {
      return false;
    }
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
