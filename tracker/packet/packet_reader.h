// Reading a type-2 packet: its NUL-ended fields, one packed message, every message from the
// header to the end mark, and the packet's shape (where its end mark stands or belongs).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/buf_file.h"
#include "tracker/packet/packet_format.h"

namespace korvane {

inline constexpr int kPacketStringMax = 254;

// Reads a NUL-ended field of at most `max` (cut to 254) bytes from the file's position; the end
// of the file counts as a NUL after its last byte. *found: a NUL was met (*s is cut before it
// and the position stands after it); *at_end: the field reached the end of the file. False on a
// read or positioning failure. `size`: the file's size when the caller knows it (the file is
// not written meanwhile); -1 asks the file.
bool ReadPacketString(BufFile& file, int max, std::string* s, bool* found, bool* at_end,
                      int64_t size = -1);

// One packed message as read from a packet.
struct PackedMessage {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0, cost = 0;
  std::string date;  // the 20 bytes of the date field as read
  std::string to, from, subject;
  std::string text;  // without its NUL
};

// Reads one packed message from the file's position, just after its message type word. False
// when a field runs into the end of the file or lacks its NUL.
bool ReadPackedMessage(BufFile& file, PackedMessage* m);

// True when the message is echomail: its first text line begins with "AREA:".
bool IsEchomailText(const std::string& text);

// Reads every packed message of an open packet from offset 58 to the end mark. False when the
// packet is shorter than 60 bytes, a message type is neither 0 nor 2, a field runs into the end
// of the file or lacks its NUL, or the end mark is missing.
bool ParsePacketMessages(BufFile& file, std::vector<PackedMessage>* messages);

// The shape of a packet as far as it can be read: its header, the messages that are complete
// (their text ends in its NUL) and whether the end-of-packet mark follows the last of them.
struct PacketLayout {
  bool header_ok = false;     // 58 bytes with packet version 2
  uint32_t messages = 0;      // complete messages
  uint64_t mark_offset = 0;   // where the end mark stands or belongs (after the last complete one)
  bool well_formed = false;   // the end mark stands there and nothing follows it
  // The reading stopped at bytes that are no message (an unknown message type, a field
  // without its NUL) rather than at the end of the file: not the trace of an interrupted
  // append, so cutting it back could lose mail.
  bool malformed = false;
  uint8_t byte_before_mark = 0;  // the byte at mark_offset - 1
};

// Reads the packet through `file` (open, size given) from its start. Leaves the position anywhere.
PacketLayout ReadPacketLayout(BufFile& file, uint64_t size);

// Cuts a packet with a sound header back to its last complete message and writes the end mark
// (for a packet whose reading ended at the end of the file or behind its end mark).
bool RepairPacketEnd(BufFile& file, const PacketLayout& layout);

}  // namespace korvane
