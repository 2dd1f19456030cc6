// The checksum of JAM names and ids: CRC-32 of the text with ASCII letters lowered, started from
// all ones and not inverted at the end (recipient names in .JDX, MSGID and REPLY in headers).
#include "msgbase/jam_crc.h"

#include "common/crc32.h"
#include "common/strings.h"

namespace korvane {

uint32_t JamCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) crc = Crc32Update(static_cast<uint8_t>(LowerCaseChar(c)), crc);
  return crc;
}

}  // namespace korvane
