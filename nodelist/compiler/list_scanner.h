// Scanning the text of a nodelist or override list chunk by chunk: counts node lines and turns
// every Zone, Region, Host and Hub line into a NODEX record at its line's offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "nodelist/index_format.h"

namespace korvane {

struct ScanCounts {
  uint32_t nodes = 0;          // comma lines and recorded keyword lines
  uint32_t zoneless = 0;       // keyword lines before a Zone line (zone 0): not recorded
  uint32_t bad_numbers = 0;    // keyword lines whose number exceeds 16 bits: not recorded
  uint32_t long_lines = 0;     // lines longer than a whole chunk: not recorded
};

// Called for every recorded line with its record (offset and file number filled in) and level.
using RecordSink = std::function<void(const NodexRecord&, int level)>;

class ListScanner {
 public:
  // kind: 0 nodelist, 1 network list, 2 region list, 3 zone list; zone: the zone of a network
  // or region list.
  ListScanner(int kind, uint16_t zone, uint8_t file_number, int64_t file_size, RecordSink sink);

  // Scans bytes [0, len) that start at chunk_start in the file. Returns how many bytes were
  // consumed: up to the start of a line the chunk cuts off, which must be scanned again at the
  // start of the next chunk. A chunk that holds no line end at all is consumed whole and the
  // line it belongs to is skipped up to its end.
  size_t ScanChunk(const uint8_t* data, size_t len, int64_t chunk_start);

  const ScanCounts& counts() const { return counts_; }
  const NodexRecord& current() const { return current_; }
  // A line was found at an offset outside the file or beyond 24 bits (it is not recorded).
  bool offset_error() const { return offset_error_; }

 private:
  void ScanLine(const uint8_t* line, size_t len, int64_t offset);

  int kind_;
  int64_t file_size_;
  RecordSink sink_;
  NodexRecord current_;
  ScanCounts counts_;
  bool skipping_long_line_ = false;
  bool offset_error_ = false;
};

// The number of a nodelist field: leading blanks skipped, then the digits before the first other
// character (0 without digits). Values above 16 bits give -1.
int32_t LeadingFieldNumber(const uint8_t* text, size_t len);

}  // namespace korvane
