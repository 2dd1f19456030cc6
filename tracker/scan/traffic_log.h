// The traffic log (a block of lines for every packed message, appended in one write) and the
// busy report that tells the operator of a busy node and raises the run's exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/dates.h"
#include "tracker/packet/packet_writer.h"
#include "tracker/service/service_messages.h"

namespace korvane {

struct RunContext;

constexpr uint32_t kStatusBusy = 700;
constexpr size_t kTrafficLineMax = 76;

struct TrafficEntry {
  NetAddress origin;
  NetAddress intl_dest;
  NetAddress hop;
  NetAddress packed_destination;
  uint32_t text_bytes = 0;
  std::string to_line;         // found by WritePackedMessage in the text
  std::string from_line;
  std::string replyaddr_text;  // reply_addr_text of the message
};

// The lines of one entry for a header block and the local time it was packed at (weekday
// 0 = Sunday), each cut to 76 characters.
std::vector<std::string> TrafficEntryLines(const HeaderBlock& block, const TrafficEntry& entry,
                                           const DateTimeParts& packed_at, int weekday);

// Appends the entry to TRAFFICLOG ("NUL": nothing). A failed append is shown and logged once and
// turns the traffic log off for the rest of the run.
void WriteTrafficEntry(RunContext& ctx, const MessageSource& source, const TrafficEntry& entry);

// Status 700: shows and logs the busy node, clears the status and raises exit_floor to 2.
// Any other status is left alone.
void ReportBusy(RunContext& ctx, const NetAddress& busy_node, uint32_t* status);

}  // namespace korvane
