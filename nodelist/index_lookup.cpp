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

bool IsStructure(LineKeyword k) {
  return k == LineKeyword::kHost || k == LineKeyword::kRegion || k == LineKeyword::kZone;
}

// The index of the first record of a key, or -1.
template <typename Map, typename Key>
long FirstRecord(const Map& map, Key key) {
  auto it = map.find(key);
  return it == map.end() ? -1 : static_cast<long>(it->second);
}

// About how much of a nodelist one read brings while the sections are listed at open.
constexpr uint64_t kScanWindow = 256 * 1024;

}  // namespace

bool NodelistIndex::CursorAt(size_t at, uint64_t end, std::optional<ListCursor>* cursor) {
  const NodexRecord& record = records_[at];
  if (record.file >= lists_.size() || !lists_[record.file]) return false;
  line_window_.Forget();  // a lookup reads its text afresh
  cursor->emplace(lists_[record.file].get(), record.offset, end, &line_window_);
  return true;
}

bool NodelistIndex::ScanSection(size_t at, uint64_t read_end, ListWindow* window,
                                std::vector<NodeLine>* out) {
  const NodexRecord& record = records_[at];
  if (record.file >= lists_.size() || !lists_[record.file]) return false;
  ListCursor cursor(lists_[record.file].get(), record.offset, read_end, window);
  std::string_view text;
  if (!cursor.Next(&text)) return !cursor.failed();
  uint16_t hub = 0;
  while (cursor.Next(&text)) {
    const NodelistLineParts parts = SplitNodelistLine(text);
    if (!parts.has_comma || IsStructure(parts.keyword)) return true;
    if (parts.keyword == LineKeyword::kHub && parts.number_ok) {
      hub = static_cast<uint16_t>(parts.number);
    }
    if (parts.number_ok && parts.number > 0 && parts.number <= 0xFFFF) {
      out->push_back({cursor.LineStart(), static_cast<uint16_t>(parts.number), hub});
    }
  }
  return !cursor.failed();
}

NodelistIndex::Listed NodelistIndex::ListedLine(size_t at, uint16_t node, std::string_view* text,
                                                uint16_t* hub, std::optional<ListCursor>* cursor) {
  const auto begin = node_lines_.begin() + section_lines_[at].first;
  const auto end = node_lines_.begin() + section_lines_[at].second;
  auto it = std::lower_bound(begin, end, node,
                             [](const NodeLine& line, uint16_t k) { return line.node < k; });
  if (it == end || it->node != node) return Listed::kNo;
  const NodexRecord& record = records_[at];
  if (record.file >= lists_.size() || !lists_[record.file]) return Listed::kScan;
  line_window_.Forget();
  cursor->emplace(lists_[record.file].get(), it->offset, it->offset + 1, &line_window_);
  if (!(*cursor)->Next(text) || (*cursor)->LineStart() != it->offset) return Listed::kScan;
  const NodelistLineParts parts = SplitNodelistLine(*text);
  if (!parts.has_comma || IsStructure(parts.keyword) || !parts.number_ok ||
      parts.number != node) {
    return Listed::kScan;
  }
  *hub = it->hub;
  return Listed::kLine;
}

void NodelistIndex::ListSectionNodes() {
  node_lines_.clear();
  section_listed_.assign(records_.size(), false);
  section_lines_.assign(records_.size(), {0, 0});
  std::vector<size_t> starts;
  for (const auto& [key, at] : first_net_) starts.push_back(at);
  for (const auto& [zone, at] : first_zone_) starts.push_back(at);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // Sections in record order give ascending keys; within one, the first line of a number is
  // the one a lookup finds.
  auto by_node = [](const NodeLine& x, const NodeLine& y) { return x.node < y.node; };
  auto same_node = [](const NodeLine& x, const NodeLine& y) { return x.node == y.node; };
  // The sections lie one after the other in the files: a read brings the sections of about
  // kScanWindow bytes, and the next sections' scans find their text in the window it leaves.
  ListWindow window;
  for (size_t k = 0; k < starts.size(); k++) {
    const size_t at = starts[k];
    const NodexRecord& record = records_[at];
    uint64_t read_end = section_end_[at];
    for (size_t j = k + 1; j < starts.size(); j++) {
      const size_t next = starts[j];
      if (records_[next].file != record.file || records_[next].offset < read_end ||
          section_end_[next] - record.offset > kScanWindow) {
        break;
      }
      read_end = section_end_[next];
    }
    const size_t before = node_lines_.size();
    if (!ScanSection(at, read_end, &window, &node_lines_)) {
      node_lines_.resize(before);
      continue;
    }
    section_listed_[at] = true;
    const auto first = node_lines_.begin() + static_cast<std::ptrdiff_t>(before);
    // Most nets list their nodes in order: those need no sort (and no sort's buffer).
    if (!std::is_sorted(first, node_lines_.end(), by_node)) {
      std::stable_sort(first, node_lines_.end(), by_node);
    }
    node_lines_.erase(std::unique(first, node_lines_.end(), same_node), node_lines_.end());
    section_lines_[at] = {static_cast<uint32_t>(before), static_cast<uint32_t>(node_lines_.size())};
  }
  // Held for the run: no room beyond the lines (the growing table had up to twice theirs).
  node_lines_.shrink_to_fit();
}

void NodelistIndex::DropSectionLists() {
  node_lines_.clear();
  section_listed_.assign(records_.size(), false);
  found_.clear();
}

// How many nodes' lookups are remembered.
constexpr size_t kFoundNodesMax = 16384;

bool NodelistIndex::LookupNode(const NetAddress& a, uint16_t* region, uint16_t* hub,
                               std::string* line) {
  line->clear();
  *region = 0;
  *hub = 0;
  if (!is_open_ || a.point != 0 || a.zone == 0 || a.net == 0) return false;
  const uint64_t key = NetNodeKey(a.zone, a.net, a.node);
  if (auto known = found_.find(key); known != found_.end()) {
    *line = known->second.line;
    *region = known->second.region;
    *hub = known->second.hub;
    return !line->empty();
  }

  // The first Zone record of the zone for the zone's own net, else the first Host or Region
  // record of zone and net.
  const long found = a.net == a.zone ? FirstRecord(first_zone_, a.zone)
                                     : FirstRecord(first_net_, NetKey(a.zone, a.net));

  if (found_.size() >= kFoundNodesMax) found_.clear();
  FoundNode& cache = found_[key];
  if (found < 0) return false;
  const size_t at = static_cast<size_t>(found);
  const uint16_t current_region = region_at_[at];
  std::optional<ListCursor> cursor;
  std::string_view text;
  uint16_t current_hub = 0;
  Listed listed = Listed::kScan;
  if (a.node != 0 && section_listed_[at]) {
    // The section was scanned at open: a node it does not list is not listed, and a listed
    // node's line is read on its own.
    listed = ListedLine(at, a.node, &text, &current_hub, &cursor);
    if (listed == Listed::kNo) return false;
  }
  if (listed != Listed::kLine) {
    // The net's section, up to the next structure line the index knows, comes in one read.
    current_hub = 0;
    cursor.reset();
    if (!CursorAt(at, section_end_[at], &cursor) || !cursor->Next(&text)) {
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
  cache.line.assign(text);
  cache.region = current_region;
  cache.hub = current_hub;
  *line = cache.line;
  *region = current_region;
  *hub = current_hub;
  return !line->empty();
}

bool NodelistIndex::NetInRegion(const NetAddress& r, const NetAddress& a) const {
  if (!is_open_ || r.zone != a.zone || r.zone == 0 || r.net == 0) return false;
  if (r.net == r.zone && a.net == a.zone) return true;
  const long at = FirstRecord(first_region_, NetKey(r.zone, r.net));
  if (at < 0) return false;
  if (r.net == a.net) return true;
  for (size_t i = static_cast<size_t>(at) + 1; i < records_.size(); i++) {
    const NodexRecord& x = records_[i];
    if (x.net == 0) return false;  // the next Region or Zone record
    if (x.net == a.net) return true;
  }
  return false;
}

bool NodelistIndex::NodeUnderHub(const NetAddress& h, const NetAddress& a) {
  if (!is_open_ || h.zone != a.zone || h.net != a.net || h.zone == 0 || h.net == 0) {
    return false;
  }
  if (h.node == a.node) return true;
  const long at = FirstRecord(first_net_node_, NetNodeKey(h.zone, h.net, h.node));
  if (at < 0) return false;
  // The hub's nodes, up to the next line the index knows, come in one read.
  const size_t record = static_cast<size_t>(at);
  std::optional<ListCursor> cursor;
  std::string_view text;
  if (!CursorAt(record, hub_end_[record], &cursor) || !cursor->Next(&text)) {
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

bool NodelistIndex::AddressMatchesMask(const NetAddress& m, const NetAddress& a) {
  auto field_matches = [](uint16_t mask, uint16_t value) {
    return mask == value || mask == AddrAny;
  };
  if (field_matches(m.zone, a.zone) && field_matches(m.net, a.net) &&
      field_matches(m.node, a.node) && field_matches(m.point, a.point)) {
    return true;
  }
  if (m.node == AddrHash && NetInRegion(m, a)) return true;
  if (m.point == AddrHash && NodeUnderHub(m, a)) return true;
  return false;
}

}  // namespace korvane
