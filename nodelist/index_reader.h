// The tracker's view of the compiled nodelist index: opening and checking NODEF/NODEX, keeping
// the nodelist texts open, and answering node, region and hub questions from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/buf_file.h"
#include "nodelist/index_format.h"

namespace korvane {

// The open index of one run. A default-constructed index is closed: every lookup answers "no".
struct NodelistIndex {
  NodelistIndex();
  ~NodelistIndex();
  NodelistIndex(NodelistIndex&&) noexcept;
  NodelistIndex& operator=(NodelistIndex&&) noexcept;
  NodelistIndex(const NodelistIndex&) = delete;
  NodelistIndex& operator=(const NodelistIndex&) = delete;

  bool is_open = false;                         // IndexIsOpen
  std::unique_ptr<BufFile> nodex;               // NODEX.KVR, read only, held for the run
  std::vector<NodexRecord> records;             // NODEX up to its first zero record
  // Derived from the records at open, so that a lookup need not walk them: the region in force
  // at each record, and the first Zone record of a zone and first Host or Region record of a
  // (zone, net) pair, exactly as a scan from the start would find them.
  std::vector<uint16_t> region_at;
  std::unordered_map<uint32_t, size_t> first_net;
  std::unordered_map<uint16_t, size_t> first_zone;
  // The first Region record of a (zone, region) pair, and the first Host or Hub record of a
  // (zone, net, node), again as a scan from the start would find them.
  std::unordered_map<uint32_t, size_t> first_region;
  std::unordered_map<uint64_t, size_t> first_net_node;
  // Where the text that starts at a record's line is expected to end in the same file, so that
  // one read brings it: the next Zone, Region or Host line any record points at (the end of a
  // net's section), and the next line of any kind a record points at (the end of a hub's nodes);
  // the end of the file after the last of them. The lookups still stop where the text says.
  std::vector<uint64_t> section_end;
  std::vector<uint64_t> hub_end;
  std::vector<uint8_t> line_block;              // the lookups' read buffer, reused
  // The node lines of every net's section, found at open by the very scan a lookup makes: for
  // the record a lookup starts from and a node number, the first line of that number before the
  // scan stops, and the hub in force there. A lookup then reads just that line. Sorted by key;
  // a record whose section could not be read has no entries and is not `section_listed`, and
  // its lookups scan the text themselves.
  struct NodeLine {
    uint64_t key = 0;     // record index << 16 | node number
    uint64_t offset = 0;  // where the line begins in the record's file
    uint16_t hub = 0;
  };
  std::vector<NodeLine> node_lines;
  std::vector<bool> section_listed;             // by record index
  // By record index: the section's entries in node_lines, first and past the last.
  std::vector<std::pair<uint32_t, uint32_t>> section_lines;
  std::vector<std::unique_ptr<BufFile>> lists;  // by file number; null for entries without a file
  size_t entry_count = 0;                       // NODEF entries read (at most 255)
  std::vector<std::string> names;               // IndexedNodelistNames, NODEF order

  // The one-entry cache of LookupNode (kept for unsuccessful lookups too).
  bool cache_valid = false;
  NetAddress cache_address;
  std::string cache_line;
  uint16_t cache_region = 0;
  uint16_t cache_hub = 0;
};

// Result codes of OpenIndex.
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
// Result codes of CloseIndex.
inline constexpr int kIndexNodexCloseError = 406;
inline constexpr int kIndexListCloseError = 407;

// Receives the trace lines of OpenIndex (the tracker logs them at level ">").
using IndexTrace = std::function<void(const std::string&)>;

// Opens the index of a directory (ending in "/"); max_age_seconds 0 means no limit, otherwise
// an index whose NODEF is older than that (by the local clock) is refused with 411.
int OpenIndex(NodelistIndex& index, const std::string& dir, int64_t max_age_seconds,
              const IndexTrace& trace = {});
// Closes NODEX and every nodelist: 0, 406 or 407. A closed index gives 0.
int CloseIndex(NodelistIndex& index);

// The node's nodelist line (empty when not listed), with the region it lies in and the hub it is
// listed below (0 before every hub of its net). True when the line is not empty.
bool LookupNode(NodelistIndex& index, const NetAddress& address, uint16_t* region, uint16_t* hub,
                std::string* line);
// True when the address's net lies in the region (zone, and the region number as net).
bool NetInRegion(NodelistIndex& index, const NetAddress& region, const NetAddress& address);
// True when the address is listed below the hub.
bool NodeUnderHub(NodelistIndex& index, const NetAddress& hub, const NetAddress& address);
// Mask matching with "*" fields, a "#" node (every net of a region) and a "#" point (every node
// below a hub).
bool AddressMatchesMask(NodelistIndex& index, const NetAddress& mask, const NetAddress& address);

// Fills node_lines and section_listed for the records a lookup can start from (OpenIndex does).
void ListSectionNodes(NodelistIndex& index);

// The names of the opened nodelist files in NODEF order.
const std::vector<std::string>& IndexedNodelistNames(const NodelistIndex& index);

// Buffer size of a nodelist's file by its file number: all files stay open, so later ones get
// smaller buffers.
uint32_t ListBufferSize(size_t file_number);
// The key of first_net and first_region.
uint32_t NetKey(uint16_t zone, uint16_t net);
// The key of first_net_node.
uint64_t NetNodeKey(uint16_t zone, uint16_t net, uint16_t node);

}  // namespace korvane
