// The type-2 packet as this program writes it: sizes and offsets of the header, the packet types
// of the link records, their names in the log, and the 58 header bytes field by field.
#pragma once
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/dates.h"
#include "common/strings.h"

namespace korvane {

constexpr uint32_t kPacketHeaderSize = 58;
constexpr uint32_t kEmptyPacketSize = 60;  // the header and the end-of-packet mark
// The header's packet version word and the one value of the packets we read and write.
constexpr uint32_t kPacketVersionOffset = 18;
constexpr uint16_t kPacketVersion = 2;

// Packet type codes (the TYPE of a link record).
constexpr uint8_t kPacketType20 = 0;
constexpr uint8_t kPacketType2Plus = 1;
constexpr uint8_t kPacketType22 = 2;

// The log line for a packet just created: "Generated PKT v2+ /outbound/012c0004.out".
std::string GeneratedPacketLine(uint8_t type, const std::string& path);
// "v2.0 ", "v2+ ", "v2.2 " for the "Generated PKT " log line; "" for an unknown code.
std::string PacketTypeLogName(uint8_t type);

struct PacketHeaderFields {
  uint8_t type = kPacketType2Plus;
  NetAddress origin;        // the own address presented to the next hop
  NetAddress destination;   // the next hop
  std::string origin_domain;       // 2.2 only; cut to 8
  std::string destination_domain;  // 2.2 only; cut to 8
  std::string password;            // cut to 8
};

// The 58 header bytes of a packet, dated `now` (2.2 carries no date). "" for an unknown type.
std::string EncodePacketHeader(const PacketHeaderFields& fields, const DateTimeParts& now);

}  // namespace korvane
