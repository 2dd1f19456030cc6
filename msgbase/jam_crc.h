// The checksum of JAM names and ids: CRC-32 of the text with ASCII letters lowered, started from
// all ones and not inverted at the end (recipient names in .JDX, MSGID and REPLY in headers).
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

uint32_t JamCrc(std::string_view text);

}  // namespace korvane
