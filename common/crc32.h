// The standard CRC-32 of IEEE 802.3 in its reflected, table-driven form; callers choose the
// start and final values (usually 0xFFFFFFFF and a final inversion).
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// One step: table[(crc ^ byte) & 255] ^ (crc >> 8).
std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc);
// Crc32Update over every byte of data, starting from crc.
std::uint32_t Crc32UpdateText(std::string_view data, std::uint32_t crc);
// The table entry i (entry 128 is 0xEDB88320).
std::uint32_t Crc32TableEntry(std::uint8_t i);

}  // namespace korvane
