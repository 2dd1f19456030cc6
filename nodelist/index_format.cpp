// Field-by-field encoding of NODEF entries and NODEX records, little-endian, so that the files
// read the same on every machine and never depend on how a compiler lays out a struct.
#include "nodelist/index_format.h"

#include "common/byte_order.h"

namespace korvane {

// NODEF and NODEX data is converted to and from bytes at fixed positions, so each encoder and its
// decoder must change together. A NODEF file takes its header first, then entries of the same name
// form. An entry is two bytes, the name field, date and size: 2 + 13 + 4 + 4 = 23 in the short
// form, 266 in the long.
bool operator==(const NodexRecord& a, const NodexRecord& b) {
  return a.region == b.region && a.zone == b.zone && a.net == b.net && a.node == b.node &&
         a.offset == b.offset && a.file == b.file;
}

void EncodeNodefHeader(uint8_t name_form, std::string* out) {
  out->push_back(static_cast<char>(kNodefMark));
  out->push_back(static_cast<char>(name_form));
}

void EncodeNodefEntry(const NodefEntry& entry, uint8_t name_form, std::string* out) {
  const size_t field = NameFieldSize(name_form);
  uint8_t bytes[kLongEntrySize] = {};
  bytes[0] = entry.kind;
  bytes[1] = 0;
  // One byte of the field holds the length, leaving 12 or 255 for the name.
  const size_t len = entry.name.size() < field - 1 ? entry.name.size() : field - 1;
  bytes[2] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; i++) bytes[3 + i] = static_cast<uint8_t>(entry.name[i]);
  // In the short form the date is at 15 and the size at 19.
  PutLe32(bytes + 2 + field, entry.date);
  PutLe32(bytes + 2 + field + 4, entry.size);
  out->append(reinterpret_cast<const char*>(bytes), EntrySize(name_form));
}

bool DecodeNodefEntry(const uint8_t* bytes, uint8_t name_form, NodefEntry* entry) {
  const size_t field = NameFieldSize(name_form);
  entry->kind = bytes[0];
  const size_t len = bytes[2];
  // Only the short form can fail here, since a length byte never exceeds 255. On failure kind is
  // already set, but the other fields are untouched.
  if (len > field - 1) return false;
  entry->name.assign(reinterpret_cast<const char*>(bytes + 3), len);
  entry->date = GetLe32(bytes + 2 + field);
  entry->size = GetLe32(bytes + 2 + field + 4);
  return true;
}

void EncodeNodexRecord(const NodexRecord& record, uint8_t out[kNodexRecordSize]) {
  PutLe16(out + 0, record.region);
  PutLe16(out + 2, record.zone);
  PutLe16(out + 4, record.net);
  PutLe16(out + 6, record.node);
  // Offset 0x012345 is stored as 45 23 01; bits above 24 are dropped, so callers must keep to
  // kMaxRecordOffset.
  out[8] = static_cast<uint8_t>(record.offset);
  out[9] = static_cast<uint8_t>(record.offset >> 8);
  out[10] = static_cast<uint8_t>(record.offset >> 16);
  out[11] = record.file;
}

NodexRecord DecodeNodexRecord(const uint8_t* bytes) {
  NodexRecord r;
  r.region = GetLe16(bytes + 0);
  r.zone = GetLe16(bytes + 2);
  r.net = GetLe16(bytes + 4);
  r.node = GetLe16(bytes + 6);
  r.offset = uint32_t{bytes[8]} | (uint32_t{bytes[9]} << 8) | (uint32_t{bytes[10]} << 16);
  r.file = bytes[11];
  return r;
}

}  // namespace korvane
