// The traffic statistics file of a netmail area: 26-byte records counting mail and attached
// bytes per node under the keys the [STAT] records choose, open while the area is scanned.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/address.h"
#include "common/log.h"
#include "common/platform.h"
#include "tracker/core/settings.h"

namespace korvane {

class NodelistIndex;

constexpr uint32_t kStatRecordSize = 26;
constexpr int32_t kStatForeignHeader = -1;  // the header names another main address

// One counter record (the header is record 0 and never a counter).
struct StatCounter {
  uint16_t key = 0;
  NetAddress address;
  uint32_t total = 0;
  uint32_t count = 0;
};

// The open statistics file of the area being scanned. Its records are read at the opening and
// counted in memory; what changed is written back (and flushed) when the file is closed.
struct StatisticsFile {
  std::string name;
  NetAddress main_address;
  bool flush = false;
  FileHandle file;
  bool open = false;
  bool disabled = true;    // nothing is counted (no file, or an I/O error)
  int last_error = 0;
  bool cache_valid = false;
  uint16_t cache_key = 0;
  NetAddress cache_address;
  int64_t cache_offset = 0;
  std::string image;                                  // the file's bytes as counted so far
  int64_t dirty_from = -1;                            // the first byte changed, -1 for none
  std::unordered_map<std::string, int64_t> counters;  // key and address -> first record's offset
};

// The 26 bytes of the header record and of a counter record.
std::string EncodeStatHeader(const NetAddress& main_address, uint32_t created_dos);
std::string EncodeStatCounter(const StatCounter& counter);
StatCounter DecodeStatCounter(const std::string& record);  // 26 bytes

// 0 when the file is ready (created with its header when missing), kStatForeignHeader when its
// header names another main address (counting goes on), else the I/O error code. An empty name
// means no statistics for the area: 0 and nothing is counted.
int32_t OpenStatistics(StatisticsFile& stats, const std::string& file_name,
                       const NetAddress& main_address, bool flush);

// Applies the first [STAT] record of the kind whose mask fits the address it tests.
void CountTransfer(StatisticsFile& stats, NodelistIndex& index,
                   const std::vector<StatRecord>& records, const NetAddress& origin,
                   const NetAddress& destination, const NetAddress& hop, uint32_t amount,
                   uint8_t kind);

// Adds amount to the (key, address) counter, appending it when it is new.
void AddToCounter(StatisticsFile& stats, const NetAddress& address, uint16_t key,
                  uint32_t amount);

// Closes the file; the last error recorded since opening (0 if none), which is then cleared.
int CloseStatistics(StatisticsFile& stats);

// The area scan's lines about the file: after the open (nothing for 0) and after the close
// (nothing for 0), on the screen and in the log at level "!".
void ReportStatisticsOpen(Log& log, int32_t status, const std::string& file_name);
void ReportStatisticsClose(Log& log, int error, const std::string& file_name);

}  // namespace korvane
