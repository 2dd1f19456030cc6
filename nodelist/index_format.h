// The two index files shared by the compiler and the tracker: NODEF.KVR (the list files the
// index was built from) and NODEX.KVR (12-byte records pointing at keyword lines), field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// File names as the compiler creates them; readers match them regardless of case.
inline constexpr const char* kNodefName = "nodef.kvr";
inline constexpr const char* kNodexName = "nodex.kvr";
inline constexpr const char* kNodefTempName = "nodef.$$$";
inline constexpr const char* kNodexTempName = "nodex.$$$";

inline constexpr uint8_t kNodefMark = 16;
inline constexpr uint8_t kNameFormShort = 1;  // 13-byte name fields
inline constexpr uint8_t kNameFormLong = 0;   // 256-byte name fields
inline constexpr size_t kNodefHeaderSize = 2;
inline constexpr size_t kShortNameField = 13;
inline constexpr size_t kLongNameField = 256;
inline constexpr size_t kShortEntrySize = 23;
inline constexpr size_t kLongEntrySize = 266;
inline constexpr size_t kNodexRecordSize = 12;
inline constexpr size_t kMaxIndexedFiles = 255;      // the file number is one byte
inline constexpr uint32_t kMaxRecordOffset = 0xFFFFFF;  // 24-bit line offsets
// The largest list file whose every line start fits the 24-bit offset field.
inline constexpr int64_t kMaxListFileSize = int64_t{kMaxRecordOffset} + 1;

inline constexpr uint8_t kEntryNodelist = 0;
inline constexpr uint8_t kEntryOverride = 1;

struct NodefEntry {
  uint8_t kind = kEntryNodelist;  // 0 nodelist, 1 override list
  std::string name;               // file name with extension, no directory
  uint32_t date = 0;              // DOS date and time of the last write, local time
  uint32_t size = 0;
};

struct NodexRecord {
  uint16_t region = 0;
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint32_t offset = 0;  // 24 bits
  uint8_t file = 0;

  bool IsEnd() const { return zone == 0; }
};

bool operator==(const NodexRecord& a, const NodexRecord& b);

inline size_t EntrySize(uint8_t name_form) {
  return name_form == kNameFormShort ? kShortEntrySize : kLongEntrySize;
}
inline size_t NameFieldSize(uint8_t name_form) {
  return name_form == kNameFormShort ? kShortNameField : kLongNameField;
}
// The short form when every name fits its 13-byte field.
inline uint8_t NameFormFor(size_t longest_name) {
  return longest_name <= kShortNameField - 1 ? kNameFormShort : kNameFormLong;
}

// Appends the 2-byte NODEF header.
void EncodeNodefHeader(uint8_t name_form, std::string* out);
// Appends one entry; the name is cut to its field and the rest of the field is zero.
void EncodeNodefEntry(const NodefEntry& entry, uint8_t name_form, std::string* out);
// Reads one entry from EntrySize(name_form) bytes. False when the stored name length does not
// fit its field (a damaged index).
bool DecodeNodefEntry(const uint8_t* bytes, uint8_t name_form, NodefEntry* entry);

void EncodeNodexRecord(const NodexRecord& record, uint8_t out[kNodexRecordSize]);
NodexRecord DecodeNodexRecord(const uint8_t* bytes);

}  // namespace korvane
