// The JAM file layouts: the 1024-byte base header, the 76-byte fixed message header with its
// subfields, and the 8-byte index and 16-byte last-read records, encoded field by field.
#include "msgbase/jam_format.h"

#include <cstring>

namespace korvane {

// Converts JAM records between structs and their little-endian bytes, one field at a time, so
// padding and host byte order never reach the disk. Encoders append fields in file order, and
// decoders read the same fields back at fixed offsets. The two sides must change together, since
// the append order alone sets each offset. Nothing here does file I/O or keeps state.
std::string EncodeJamHeader(const JamMessageHeader& h) {
  std::string s;
  AppendLe32(&s, h.signature);
  AppendLe16(&s, h.revision);
  AppendLe16(&s, h.reserved);
  AppendLe32(&s, h.subfield_len);
  AppendLe32(&s, h.times_read);
  AppendLe32(&s, h.msgid_crc);
  AppendLe32(&s, h.reply_crc);
  AppendLe32(&s, h.reply_to);
  AppendLe32(&s, h.first_reply);
  AppendLe32(&s, h.next_reply);
  AppendLe32(&s, h.date_written);
  AppendLe32(&s, h.date_received);
  AppendLe32(&s, h.date_processed);
  AppendLe32(&s, h.message_number);
  AppendLe32(&s, h.attribute);
  AppendLe32(&s, h.attribute2);
  AppendLe32(&s, h.text_offset);
  AppendLe32(&s, h.text_length);
  AppendLe32(&s, h.password_crc);
  AppendLe32(&s, h.cost);
  return s;
}

// The caller must supply 76 readable bytes. The signature is copied without being checked;
// HasJamSignature does that test.
JamMessageHeader DecodeJamHeader(const uint8_t* b) {
  JamMessageHeader h;
  h.signature = GetLe32(b + 0);
  h.revision = GetLe16(b + 4);
  h.reserved = GetLe16(b + 6);
  h.subfield_len = GetLe32(b + 8);
  h.times_read = GetLe32(b + 12);
  h.msgid_crc = GetLe32(b + 16);
  h.reply_crc = GetLe32(b + 20);
  h.reply_to = GetLe32(b + 24);
  h.first_reply = GetLe32(b + 28);
  h.next_reply = GetLe32(b + 32);
  h.date_written = GetLe32(b + 36);
  h.date_received = GetLe32(b + 40);
  h.date_processed = GetLe32(b + 44);
  h.message_number = GetLe32(b + 48);
  h.attribute = GetLe32(b + 52);
  h.attribute2 = GetLe32(b + 56);
  h.text_offset = GetLe32(b + 60);
  h.text_length = GetLe32(b + 64);
  h.password_crc = GetLe32(b + 68);
  h.cost = GetLe32(b + 72);
  return h;
}

// Compares four bytes, so the zero after "JAM" must match too.
bool HasJamSignature(const uint8_t* bytes) { return std::memcmp(bytes, kJamSignature.data(), 4) == 0; }

std::string EncodeJamIndex(const JamIndexRecord& r) {
  std::string s;
  AppendLe32(&s, r.to_crc);
  AppendLe32(&s, r.header_offset);
  return s;
}

// Needs 8 readable bytes; an empty slot decodes like any other, and Empty() tells it apart.
JamIndexRecord DecodeJamIndex(const uint8_t* b) { return {GetLe32(b), GetLe32(b + 4)}; }

std::string EncodeJamLastRead(const JamLastRead& r) {
  std::string s;
  AppendLe32(&s, r.user_crc);
  AppendLe32(&s, r.user_id);
  AppendLe32(&s, r.last_read);
  AppendLe32(&s, r.high_read);
  return s;
}

// The braces fill the members in declaration order, so reordering JamLastRead would silently swap
// values.
JamLastRead DecodeJamLastRead(const uint8_t* b) {
  return {GetLe32(b), GetLe32(b + 4), GetLe32(b + 8), GetLe32(b + 12)};
}

// Id 2 with "Bob" gives 02 00 00 00 03 00 00 00 42 6F 62, 11 bytes.
std::string EncodeJamSubfield(uint16_t lo_id, std::string_view data) {
  std::string s;
  AppendLe16(&s, lo_id);
  AppendLe16(&s, 0);
  // Counts the data alone, without the 8 bytes before it; no terminator or padding follows.
  AppendLe32(&s, static_cast<uint32_t>(data.size()));
  s.append(data);
  return s;
}

}  // namespace korvane
