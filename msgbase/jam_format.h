// The JAM file layouts: the 1024-byte base header, the 76-byte fixed message header with its
// subfields, and the 8-byte index and 16-byte last-read records, encoded field by field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_order.h"

namespace korvane {

constexpr uint32_t kJamBaseHeaderSize = 1024;
constexpr uint32_t kJamFixedHeaderSize = 76;
constexpr uint32_t kJamMaxSubfields = 32767;  // bytes of subfields one header may carry
constexpr uint32_t kJamIndexRecordSize = 8;
constexpr uint32_t kJamLastReadRecordSize = 16;
constexpr uint32_t kJamNoCrc = 0xFFFFFFFFu;
inline constexpr std::string_view kJamSignature{"JAM\0", 4};
constexpr uint32_t kJamSignatureWord = 0x004D414Au;  // "JAM" and a zero, little-endian

// Base header offsets.
constexpr uint32_t kJamBaseDateCreated = 4;
constexpr uint32_t kJamBaseModCounter = 8;
constexpr uint32_t kJamBaseActiveMsgs = 12;
constexpr uint32_t kJamBasePasswordCrc = 16;
constexpr uint32_t kJamBaseMsgNum = 20;

// Subfield ids.
constexpr uint16_t kJamSfOAddress = 0;
constexpr uint16_t kJamSfDAddress = 1;
constexpr uint16_t kJamSfSenderName = 2;
constexpr uint16_t kJamSfReceiverName = 3;
constexpr uint16_t kJamSfMsgid = 4;
constexpr uint16_t kJamSfReplyId = 5;
constexpr uint16_t kJamSfSubject = 6;
constexpr uint16_t kJamSfPid = 7;
constexpr uint16_t kJamSfTrace = 8;
constexpr uint16_t kJamSfEnclosedFile = 9;
constexpr uint16_t kJamSfEnclosedFreq = 11;
constexpr uint16_t kJamSfFtsKludge = 2000;
constexpr uint16_t kJamSfSeenBy = 2001;
constexpr uint16_t kJamSfPath = 2002;
constexpr uint16_t kJamSfFlags = 2003;

struct JamMessageHeader {
  uint32_t signature = 0;
  uint16_t revision = 0;
  uint16_t reserved = 0;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msgid_crc = 0;
  uint32_t reply_crc = 0;
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t next_reply = 0;
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t message_number = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
  uint32_t password_crc = 0;
  uint32_t cost = 0;
};

struct JamIndexRecord {
  uint32_t to_crc = kJamNoCrc;
  uint32_t header_offset = 0xFFFFFFFFu;
  // A deleted or empty slot: checksum -1 or a negative offset.
  bool Empty() const { return to_crc == kJamNoCrc || static_cast<int32_t>(header_offset) < 0; }
};

struct JamLastRead {
  uint32_t user_crc = 0;
  uint32_t user_id = 0;
  uint32_t last_read = 0;
  uint32_t high_read = 0;
};

// 76 bytes; decoding needs at least 76.
std::string EncodeJamHeader(const JamMessageHeader& h);
JamMessageHeader DecodeJamHeader(const uint8_t* bytes);
bool HasJamSignature(const uint8_t* bytes);

std::string EncodeJamIndex(const JamIndexRecord& r);
JamIndexRecord DecodeJamIndex(const uint8_t* bytes);
std::string EncodeJamLastRead(const JamLastRead& r);
JamLastRead DecodeJamLastRead(const uint8_t* bytes);

// One subfield: LoID, HiID 0, DatLen, data.
std::string EncodeJamSubfield(uint16_t lo_id, std::string_view data);

}  // namespace korvane
