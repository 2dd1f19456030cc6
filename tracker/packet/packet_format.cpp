// Packet headers byte for byte, little-endian, and the names of the packet types in the log.
#include "tracker/packet/packet_format.h"

#include "common/byte_order.h"

namespace korvane {

namespace {

constexpr uint16_t kBaud = 2400;
constexpr uint8_t kProductCode = 0xFE;
constexpr uint8_t kRevisionMinor = 50;

void PutText(std::string& out, size_t offset, const std::string& text, size_t width) {
  std::string cut = CutText(text, width);
  for (size_t i = 0; i < cut.size(); ++i) out[offset + i] = cut[i];
}

}  // namespace

std::string GeneratedPacketLine(uint8_t type, const std::string& path) {
  return "Generated PKT " + PacketTypeLogName(type) + path;
}

std::string PacketTypeLogName(uint8_t type) {
  switch (type) {
    case kPacketType20: return "v2.0 ";
    case kPacketType2Plus: return "v2+ ";
    case kPacketType22: return "v2.2 ";
    default: return "";
  }
}

std::string EncodePacketHeader(const PacketHeaderFields& f, const DateTimeParts& now) {
  if (f.type > kPacketType22) return "";
  std::string h(kPacketHeaderSize, '\0');
  const NetAddress& o = f.origin;
  const NetAddress& d = f.destination;
  PutLe16(h.data(), o.node);
  PutLe16(h.data() + 2, d.node);
  if (f.type == kPacketType22) {
    PutLe16(h.data() + 4, o.point);
    PutLe16(h.data() + 6, d.point);
    PutLe16(h.data() + 16, 2);  // sub-version
  } else {
    PutLe16(h.data() + 4, static_cast<uint16_t>(now.year));
    PutLe16(h.data() + 6, static_cast<uint16_t>(now.month - 1));
    PutLe16(h.data() + 8, static_cast<uint16_t>(now.day));
    PutLe16(h.data() + 10, static_cast<uint16_t>(now.hour));
    PutLe16(h.data() + 12, static_cast<uint16_t>(now.minute));
    PutLe16(h.data() + 14, static_cast<uint16_t>(now.second));
    PutLe16(h.data() + 16, kBaud);
  }
  PutLe16(h.data() + kPacketVersionOffset, kPacketVersion);
  PutLe16(h.data() + 20, o.net);
  PutLe16(h.data() + 22, d.net);
  h[24] = static_cast<char>(kProductCode);
  PutText(h, 26, f.password, 8);
  PutLe16(h.data() + 34, o.zone);
  PutLe16(h.data() + 36, d.zone);
  if (f.type == kPacketType2Plus) {
    PutLe16(h.data() + 40, 0x0100);  // capability word, validation copy (byte-swapped)
    h[43] = static_cast<char>(kRevisionMinor);
    PutLe16(h.data() + 44, 0x0001);  // capability word: type 2+
    PutLe16(h.data() + 46, o.zone);
    PutLe16(h.data() + 48, d.zone);
    PutLe16(h.data() + 50, o.point);
    PutLe16(h.data() + 52, d.point);
  } else if (f.type == kPacketType22) {
    PutText(h, 38, f.origin_domain, 8);
    PutText(h, 46, f.destination_domain, 8);
  }
  return h;
}

}  // namespace korvane
