// The run's one packet file object, the creation of empty packets, and the end check that keeps
// a half-written packet (a crash, a full disk) from ever being appended to blindly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/address.h"
#include "common/buf_file.h"
#include "common/dates.h"
#include "common/strings.h"
#include "tracker/packet/packet_format.h"

namespace korvane {

constexpr uint32_t kPacketBufferSize = 65520;
// The packet of the append under way, held open and locked from the check before the append to
// its end: one descriptor for the check, the journal's look at the header and the append itself.
struct AppendingPacket {
  std::string name;           // as the caller named it; "" when none is open
  FileHandle file;
  int64_t size = 0;           // as the open found it, or as a new packet was written
  int64_t mtime_seconds = 0;  // likewise
  std::string header;         // the 58 header bytes once read or written, else ""
  // Taken from the kept packets: the time the packet is to carry (its oldest message's),
  // which its file does not show until it is closed.
  DosDateTime kept_stamp = 0;
  // Which file it is, with its status time, as a packet made for the append was left: unknown
  // for any other.
  FileIdentity made_id;
};

// A packet left open after an append while its node's flag stays ours (the scan of an area, up
// to a commit): the next message to it is appended with no open, look, time set or close. Its
// time is set to its oldest message's when it is closed; where it ends is its known end.
struct KeptPacket {
  FileHandle file;
  DosDateTime stamp = 0;   // the time it is to carry
};

// One buffered file for the packets the run reads or checks, and the packets it appends to.
// `known_ends` remembers, by name, the size at which this run left a packet that it created,
// checked or appended to; a packet found at that size needs no new end check.
struct PacketCache {
  std::unique_ptr<BufFile> file;
  std::map<std::string, uint64_t> known_ends;
  AppendingPacket appending;
  Status error;  // why the last create or check failed: the file and the reason
  // The packets kept open between appends (by name), at most kept_limit of them; only when
  // keep_open is set (a sync covers the packets before any message is marked).
  std::unordered_map<std::string, KeptPacket> kept;
  size_t kept_limit = 0;  // 0: not yet known
  bool keep_open = false;
};

// Allocates the 65520-byte buffer; false when the memory cannot be had.
bool InitPacketCache(PacketCache* packet);

// Writes a new, empty packet (header and end mark, 60 bytes) under file_name, opened exclusively,
// dated by one reading of the local clock. Refuses to overwrite a file that holds anything.
bool CreatePacket(PacketCache& packet, uint8_t type, const NetAddress& origin,
                  const NetAddress& destination, const std::string& origin_domain,
                  const std::string& destination_domain, const std::string& password,
                  const std::string& file_name, const LocalClock& clock = SystemClock());

enum class PacketState {
  kMissing,   // no such file: create it
  kEmpty,     // 0 bytes: create it (over the empty file)
  kReady,     // ends in its end mark; appending is safe
  kRepaired,  // a half-written message was cut off and the end mark restored
  kSetAside,  // unusable header or malformed messages: the file now has a name the mailer
              // ignores (kept for the sysop); create a new packet
  kFailed,    // the file could not be opened, read or repaired; leave the mail for the next run
};

// The check before a message is appended to an existing packet. *set_aside_name receives the new
// name for kSetAside.
PacketState CheckPacketForAppend(PacketCache& packet, const std::string& name,
                                 std::string* set_aside_name);

// The same check for the append that follows it: a packet found ready (or repaired), or empty,
// stays open in packet.appending (a packet that cannot be opened again after its repair is
// opened by the append itself).
PacketState OpenPacketForAppend(PacketCache& packet, const std::string& name,
                                std::string* set_aside_name);

// CreatePacket for the append that follows it: the header and end mark written into the open
// empty packet of that name, else into a new file made exclusively; the packet stays open.
bool CreatePacketForAppend(PacketCache& packet, uint8_t type, const NetAddress& origin,
                           const NetAddress& destination, const std::string& origin_domain,
                           const std::string& destination_domain, const std::string& password,
                           const std::string& file_name, const LocalClock& clock = SystemClock());

// Opens the existing packet `name` into packet.appending (after releasing any other); the open's
// failure when it cannot be opened.
Status OpenAppendingPacket(PacketCache& packet, const std::string& name);
// True when the appending packet is the one of that name.
bool IsAppendingTo(const PacketCache& packet, const std::string& name);
// The appending packet's 58 header bytes, read once; "" when they cannot be had.
std::string AppendingPacketHeader(PacketCache& packet);
// Closes the appending packet (nothing when none is open).
void CloseAppendingPacket(PacketCache& packet);

// After a whole append, its end noted in known_ends: the appending packet kept open for the next
// message to it (true), with the time it is to carry; false when it may not be kept (it is left
// open for the caller to close).
bool KeepAppendingPacket(PacketCache& packet, DosDateTime stamp);
// Closes the kept packet `name` (nothing when it is not kept), its time set first.
void CloseKeptPacket(PacketCache& packet, const std::string& name);
// Closes every kept packet: before their nodes' flags are given back.
void CloseKeptPackets(PacketCache& packet);

// The name under which a damaged packet is kept out of the mailer's way: a hidden name in the
// same directory ending in ".bad" (with a number when taken).
std::string SetAsideName(const std::string& name, int attempt);

// File boxes: a packet is built under a hidden temporary name in the box and renamed to its
// final name only when complete, so that a mailer never sends half a packet.
std::string PacketTempName(const std::string& final_name);
// Renames the complete packet into place without replacing anything: 0 or the error code.
int PublishPacket(PacketCache& packet, const std::string& temp_name, const std::string& final_name);

}  // namespace korvane
