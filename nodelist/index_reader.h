// The tracker's view of the compiled nodelist index: opening and checking NODEF/NODEX, keeping
// the nodelist texts open, and answering node, region and hub questions from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/buf_file.h"
#include "common/status.h"
#include "nodelist/index_format.h"
#include "nodelist/nodelist_line.h"

namespace korvane {

// Result codes of NodelistIndex::Open, shown as they are on the screen and in the log.
inline constexpr int kIndexOpen = 0;
inline constexpr int kIndexOutOfDate = 401;      // a listed file's date or size differs
inline constexpr int kIndexListMissing = 402;    // a listed file is missing or cannot be opened
inline constexpr int kIndexNodefIoError = 403;   // read or close error on NODEF
inline constexpr int kIndexNoEntries = 404;      // NODEF lists no file
inline constexpr int kIndexNodefMissing = 410;   // NODEF cannot be opened
inline constexpr int kIndexTooOld = 411;         // NODEF older than the greatest age
inline constexpr int kIndexNodefBad = 420;       // NODEF header or an entry is damaged
inline constexpr int kIndexNodefSize = 430;      // NODEF's entries do not fill it exactly
inline constexpr int kIndexNodexMissing = 431;   // NODEX missing or cannot be opened
inline constexpr int kIndexNodexSize = 432;      // NODEX empty or not whole records
inline constexpr int kIndexNodexEnd = 433;       // NODEX does not end in the zero record
// Result codes of NodelistIndex::Close.
inline constexpr int kIndexNodexCloseError = 406;
inline constexpr int kIndexListCloseError = 407;

// Receives the trace lines of NodelistIndex::Open (the tracker logs them at level ">").
using IndexTrace = std::function<void(const std::string&)>;

// The open index of one run: NODEX's records with the tables derived from them at open, and
// every listed nodelist held open read only. A default-constructed index is closed: every lookup
// answers "no". Only Open fills the tables; callers read them through the const accessors.
class NodelistIndex {
 public:
  NodelistIndex();
  ~NodelistIndex();
  NodelistIndex(NodelistIndex&&) noexcept;
  NodelistIndex& operator=(NodelistIndex&&) noexcept;
  NodelistIndex(const NodelistIndex&) = delete;
  NodelistIndex& operator=(const NodelistIndex&) = delete;

  // Opens the index of a directory (ending in "/"), dropping whatever was open before; the
  // status code is one of kIndex*. max_age_seconds 0 means no limit, otherwise an index whose
  // NODEF is older than that (by the local clock) is refused with 411. A failed open leaves the
  // index closed.
  Status Open(const std::string& dir, int64_t max_age_seconds, const IndexTrace& trace = {});
  // Closes NODEX and every nodelist: ok, 406 or 407. A closed index gives ok.
  Status Close();

  // The node's nodelist line (empty when not listed), with the region it lies in and the hub
  // it is listed below (0 before every hub of its net). True when the line is not empty.
  bool LookupNode(const NetAddress& address, uint16_t* region, uint16_t* hub, std::string* line);
  // True when the address's net lies in the region (zone, and the region number as net).
  bool NetInRegion(const NetAddress& region, const NetAddress& address) const;
  // True when the address is listed below the hub.
  bool NodeUnderHub(const NetAddress& hub, const NetAddress& address);
  // Mask matching with "*" fields, a "#" node (every net of a region) and a "#" point (every
  // node below a hub).
  bool AddressMatchesMask(const NetAddress& mask, const NetAddress& address);

  // Forgets the node lines found at open, so that every lookup scans its net's text as an
  // index without them does; the answers stay the same.
  void DropSectionLists();

  bool is_open() const { return is_open_; }
  // NODEX up to its first zero record.
  const std::vector<NodexRecord>& records() const { return records_; }
  // The names of the opened nodelist files in NODEF order.
  const std::vector<std::string>& names() const { return names_; }
  // NODEF entries read (at most 255).
  size_t entry_count() const { return entry_count_; }

 private:
  // One node line of a net's section (see node_lines_; the section tells the record).
  struct NodeLine {
    uint64_t offset = 0;  // where the line begins in the record's file
    uint16_t node = 0;
    uint16_t hub = 0;
  };
  // How the section lists answer for a node: not listed, its line, or scan the text.
  enum class Listed { kNo, kLine, kScan };

  // Drops every file, table and name: the index is closed.
  void Reset();
  // Opens one listed nodelist (read only, so a compiler run or a query is not locked out).
  Status OpenListedFile(const std::string& dir, const NodefEntry& entry, size_t file_number,
                        const IndexTrace& trace);
  // Fills region_at_ and the first-record maps from the records.
  void IndexRecords();
  // Fills section_end_ and hub_end_.
  void FindTextEnds();
  // Fills node_lines_, section_listed_ and section_lines_ for the records a lookup can start
  // from.
  void ListSectionNodes();
  // A cursor at the line of record `at`, expected to end at `end`, reading its own text into
  // line_window_; false when the record's file is not open.
  bool CursorAt(size_t at, uint64_t end, std::optional<ListCursor>* cursor);
  // The nodes of the section that starts at record `at`, as LookupNode's scan meets them,
  // appended to `out`. The text comes from `window` where it holds it; a read there reaches
  // `read_end`. False when the text could not be read to where the scan stops.
  bool ScanSection(size_t at, uint64_t read_end, ListWindow* window, std::vector<NodeLine>* out);
  // The line of `node` in the section of record `at` by node_lines_, read again from the file:
  // kNo when the section does not list the node, kLine with the line and its hub, kScan when
  // the text there cannot be read or is no longer that node's line.
  Listed ListedLine(size_t at, uint16_t node, std::string_view* text, uint16_t* hub,
                    std::optional<ListCursor>* cursor);

  bool is_open_ = false;
  std::unique_ptr<BufFile> nodex_;               // NODEX.KVR, read only, held for the run
  std::vector<NodexRecord> records_;
  // Derived from the records at open, so that a lookup need not walk them: the region in force
  // at each record, and the first Zone record of a zone and first Host or Region record of a
  // (zone, net) pair, exactly as a scan from the start would find them.
  std::vector<uint16_t> region_at_;
  std::unordered_map<uint32_t, size_t> first_net_;
  std::unordered_map<uint16_t, size_t> first_zone_;
  // The first Region record of a (zone, region) pair, and the first Host or Hub record of a
  // (zone, net, node), again as a scan from the start would find them.
  std::unordered_map<uint32_t, size_t> first_region_;
  std::unordered_map<uint64_t, size_t> first_net_node_;
  // Where the text that starts at a record's line is expected to end in the same file, so that
  // one read brings it: the next Zone, Region or Host line any record points at (the end of a
  // net's section), and the next line of any kind a record points at (the end of a hub's nodes);
  // the end of the file after the last of them. The lookups still stop where the text says.
  std::vector<uint64_t> section_end_;
  std::vector<uint64_t> hub_end_;
  ListWindow line_window_;                       // the lookups' read buffer, reused
  // The node lines of every net's section, found at open by the very scan a lookup makes: for
  // the record a lookup starts from and a node number, the first line of that number before the
  // scan stops, and the hub in force there. A lookup then reads just that line. In record order,
  // each section's by node number; a record whose section could not be read has no entries and
  // is not listed in section_listed_, and its lookups scan the text themselves.
  std::vector<NodeLine> node_lines_;
  std::vector<bool> section_listed_;             // by record index
  // By record index: the section's entries in node_lines_, first and past the last.
  std::vector<std::pair<uint32_t, uint32_t>> section_lines_;
  std::vector<std::unique_ptr<BufFile>> lists_;  // by file number; null for entries without a file
  size_t entry_count_ = 0;
  std::vector<std::string> names_;

  // What LookupNode found for each node asked (unsuccessful lookups too): a scan sends mail to
  // the same nodes again and again. Bounded: when full, it starts afresh.
  struct FoundNode {
    std::string line;
    uint16_t region = 0;
    uint16_t hub = 0;
  };
  std::unordered_map<uint64_t, FoundNode> found_;
};

// The key of the tables of first Host or Region records of a net or region.
uint32_t NetKey(uint16_t zone, uint16_t net);
// The key of the table of first Host or Hub records of a node.
uint64_t NetNodeKey(uint16_t zone, uint16_t net, uint16_t node);

}  // namespace korvane
