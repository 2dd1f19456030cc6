// Taking a packet of ours back out of the outbound: every packed message becomes a message of
// the dynamic base with an Unpacked-from line, all of them or none, even across a killed run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/buf_file.h"
#include "common/status.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_reader.h"
#include "tracker/core/run_context.h"

namespace korvane {

class FidoMsgBase;

// The attributes a message unpacked from a packet gets in addition to the packed ones: Sent,
// InTransit, KillSent and Local.
inline constexpr uint16_t kUnpackedExtraAttributes = 0x0008 | 0x0020 | 0x0080 | 0x0100;
enum class UnpackResult {
  kUnpacked,     // every message is in the dynamic base, the packet is gone
  kFailed,       // the packet is malformed or unreadable: left as it was, "Error in " reported
  kBaseError,    // the dynamic base could not take a message: nothing kept, packet left as it was
  kNotDeleted,   // unpacked but the packet could not be deleted: the messages were taken back out
                 // of the dynamic base again, so that the mail exists only once
  kEchomail,     // holds echomail: not ours to repack, left as it was
  kVanished,     // the file was gone when it was to be opened
};

struct UnpackOutcome {
  UnpackResult result = UnpackResult::kFailed;
  uint32_t base_error = 0;  // kBaseError: the status of the dynamic base
  uint32_t messages = 0;    // messages written for kUnpacked (or, in a group, stored)
  bool pending = false;     // kUnpacked into a group: the claim waits for the group's commit
};

// A packet whose messages are all in the dynamic base and whose claim waits for their sync.
struct StoredPacket {
  std::string claimed;            // the claim's path
  std::string file_name;          // the packet's own path
  std::vector<uint32_t> numbers;  // the messages stored from it, in the packet's order
};

// Packets unpacked under FLUSHPACKETS whose messages wait for one sync that covers them all:
// each stays claimed (and its node's busy flag kept by the caller) until then, so that a run
// killed before the sync gives every packet back whole, as the claims of single packets do.
struct UnpackGroup {
  std::vector<StoredPacket> packets;
  size_t messages = 0;
  uint64_t bytes = 0;
};

// True when the group holds as many messages or bytes as one sync is to cover.
bool UnpackGroupFull(const UnpackGroup& group);

// Unpacks `file_name`, made for `node`, into the open dynamic base. The caller holds the node's
// busy flag. Screen and log lines tell what happened. While its messages are stored the packet
// is claimed: renamed to a hidden name (see ClaimedPacketName) that mailers and the outbound scan
// pass by, so that a run killed half-way leaves a claim that the next run can undo. With a
// group and FLUSHPACKETS, a packet whose messages are all stored joins the group (kUnpacked,
// pending) and is done by CommitUnpackGroup; otherwise it is done here.
UnpackOutcome UnpackPacket(RunContext& ctx, PacketCache& packet, const std::string& file_name,
                           const NetAddress& node, FidoMsgBase& base,
                           UnpackGroup* group = nullptr);

// What the commit of a group came to: the packets unpacked and gone, and the error of the
// dynamic base that is to stop the repack (0: none).
struct UnpackCommit {
  uint32_t unpacked = 0;
  uint32_t base_error = 0;
};

// The group's messages to the disk in one sync, then each claim let go, as a single packet's
// unpack ends: a failed sync takes every packet's messages out again and gives the packets back;
// a claim that cannot be deleted takes its own back. The group is empty after.
UnpackCommit CommitUnpackGroup(RunContext& ctx, PacketCache& packet, FidoMsgBase& base,
                               UnpackGroup& group);

// The claim on a packet being unpacked: ".NAME.N.unpacking" in the packet's directory, where N
// is the dynamic base's highest message number when the claim was made; every message stored
// from the packet is numbered above N. A claim with N = 31999 owns no message (a parked claim).
std::string ClaimedPacketName(const std::string& packet_path, uint32_t highest);
// For a directory entry that is a claim: the packet's own entry name and N.
bool ParseClaimedName(const std::string& entry, std::string* packet_entry, uint32_t* highest);

// Undoes the claim `entry` left in `dir` by a run that died while unpacking: the messages it had
// stored (numbered above N, up to 31999) leave the dynamic base and the packet gets its name
// back. When that name is taken the claim is parked (it owns no messages any more) and an error
// is logged; a later run gives the packet its name back once it is free. When the messages
// cannot be removed or the claim cannot be parked, that is shown and logged and the status says
// the run must end (code 16).
Status UndoInterruptedUnpack(RunContext& ctx, const std::string& dir, const std::string& entry);

}  // namespace korvane
