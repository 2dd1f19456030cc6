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
  uint32_t messages = 0;    // messages written for kUnpacked
};

// Unpacks `file_name`, made for `node`, into the open dynamic base. The caller holds the node's
// busy flag. Screen and log lines tell what happened. While its messages are stored the packet
// is claimed: renamed to a hidden name (see ClaimedPacketName) that mailers and the outbound scan
// pass by, so that a run killed half-way leaves a claim that the next run can undo.
UnpackOutcome UnpackPacket(RunContext& ctx, PacketFile& packet, const std::string& file_name,
                           const NetAddress& node, FidoMsgBase& base);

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
