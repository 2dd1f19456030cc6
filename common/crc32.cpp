// The standard CRC-32 of IEEE 802.3 in its reflected, table-driven form; the table is built at
// compile time from the polynomial 0xEDB88320.
#include "common/crc32.h"

#include <array>

namespace korvane {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeTable();
static_assert(kCrc32Table[128] == 0xEDB88320u);

}  // namespace

std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc) {
  return kCrc32Table[(crc ^ byte) & 255] ^ (crc >> 8);
}

std::uint32_t Crc32UpdateText(std::string_view data, std::uint32_t crc) {
  for (char c : data) crc = Crc32Update(static_cast<std::uint8_t>(c), crc);
  return crc;
}

std::uint32_t Crc32TableEntry(std::uint8_t i) { return kCrc32Table[i]; }

}  // namespace korvane
