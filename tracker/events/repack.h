// Repacking: whether the route file, the index, the event's rules or the half-hour changed what
// the rules say, and taking the waiting packets back out of the outbound into the dynamic base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/status.h"
#include "tracker/events/events.h"
#include "tracker/core/run_context.h"
#include "tracker/events/unpack.h"

namespace korvane {

class FidoMsgBase;
struct ScanSession;

// What the comparison of the two event records found.
struct ChangeReport {
  bool route_changed = false;
  bool index_changed = false;
  bool repack = false;        // repack at all
  NetAddress mask{AddrAny, AddrAny, AddrAny, AddrAny};  // the destinations to repack
};

// Whether to repack, and what: the "was changed" lines, the repack mask; nothing is touched.
ChangeReport DecideRepack(RunContext& ctx, EventState& events);

// A directory beside OUTBOUND that belongs to the outbound: named like it or after one of our
// domains. Zone outbounds carry "." and three hex digits; the others share OUTBOUND's extension.
struct OutboundDir {
  std::string path;            // without a trailing "/"
  bool own_extension = false;  // the extension equals OUTBOUND's own (the main zone's outbound)
  bool zone_known = false;     // own_extension, or "." and three hex digits
  uint16_t zone = 0;           // the main zone for own_extension, else the hex value
};
// The outbound directories in name order (none when OUTBOUND is empty or its parent unreadable).
std::vector<OutboundDir> ListOutboundDirs(const Settings& settings);
// A point directory's name: eight hex digits and ".pnt" in any case.
bool IsPointDirName(const std::string& entry);

// One packet the outbound scan found: its path, its node and its directory's place.
struct OutboundPacket {
  std::string path;
  std::string stem;  // directory + lower-case base name: the busy flag's name without extension
  NetAddress node;
  int64_t size = 0;
};

// Every repackable packet of the main, zone and domain outbounds and their point directories
// (Normal, Crash, Hold and Immediate; Direct stays) whose zone fits the mask's zone. Sizes and
// the mask's other fields are tested by the caller.
std::vector<OutboundPacket> ListOutboundPackets(const Settings& settings, const NetAddress& mask);

// The repacking scan: every listed packet whose node matches the mask and that is neither empty
// nor 60 bytes is unpacked into the open dynamic base under the node's busy flag. Busy nodes are
// reported, skipped and added once to *busy_nodes (when given). Stops at the first error of the
// dynamic base and returns it (0: none). The packets' syncs are grouped: a packet waits in
// `group` (see UnpackGroup), its node's flag kept, until the group is full or a signal stops
// the run; the caller commits what is left and gives back the kept flags.
uint32_t CollectOutboundPackets(RunContext& ctx, ScanSession& session, const NetAddress& mask,
                                FidoMsgBase& base, std::vector<NetAddress>* busy_nodes,
                                UnpackGroup& group);

// True when the outbound holds a packet for `node` that the repacking scan would take.
bool HasRepackablePackets(RunContext& ctx, const NetAddress& node);

// How a repack through the dynamic base ended.
struct RepackOutcome {
  Status ended;             // the base could not be opened (shown and logged): the run ends, 16
  uint32_t base_error = 0;  // the error of the base while packets went into it (0: none)
};

// Repacks the destinations of the masks, one after the other, through the dynamic base; the
// nodes found busy go to *busy_nodes (when given). An error of the base is returned for the
// caller to report; a base that cannot be opened is reported here.
RepackOutcome RepackWithMasks(RunContext& ctx, ScanSession& session,
                              const std::vector<NetAddress>& masks,
                              std::vector<NetAddress>* busy_nodes);

// Repacks the destinations of the mask through the dynamic base; a failure of the base is shown,
// logged and returned with code 16.
Status RepackWithMask(RunContext& ctx, ScanSession& session, const NetAddress& mask);

// Undoes the unpacking that a killed run left half-done in any outbound or point directory (see
// UndoInterruptedUnpack). Needs the instance guard; runs before anything packs the dynamic base.
// A claim that cannot be undone stops it with that status (code 16).
Status RecoverInterruptedUnpacks(RunContext& ctx);

// Before the polls and scans: interrupted unpacking undone, then decide, and repack when needed. The
// nodes a busy flag kept out of a repack stay due (see repack_pending.h): later runs repack them
// on their own until their packets are taken or gone. A failure (shown and logged) is returned
// with code 16; the run then ends.
Status DetectChangesAndRepack(RunContext& ctx, EventState& events, ScanSession& session);

// After the scans: the empty flag file KORREPCK.nnn in home_dir when CREATEREPACKFLAG is on and packets
// were unpacked; a failure is ignored.
void CreateRepackFlag(RunContext& ctx);

}  // namespace korvane
