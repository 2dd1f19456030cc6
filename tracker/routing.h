// The routing decision: next hop and flavour of a message from its flags, its routing command,
// the route rules and the nodelist; with the own-address, destination, loop and online predicates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "tracker/control_lines.h"
#include "tracker/flavour.h"
#include "tracker/run_context.h"
#include "tracker/settings.h"

namespace korvane {

// ---- Message flags ----

// The routing flags of a message, from its attributes and FLAGS codes.
struct MessageFlags {
  bool crash = false;
  bool hold = false;
  bool direct = false;
  bool immediate = false;
  bool zoneGate = false;
  bool hubRoute = false;
  bool fileAttach = false;
  bool fileRequest = false;
  bool updateRequest = false;
  bool auditRequest = false;
  bool local = false;  // written on this system (the scan decides)
};

// From an attribute word in FTS-0001 form (a FIDO message's stored word, a JAM message's
// translated one) and the FLAGS mask that a base delivers. In a FIDO base Crash with
// HoldForPickup means direct; a JAM base has its own Direct bit (DIR).
MessageFlags CollectMessageFlags(uint16_t attributes, uint32_t flags_mask, bool jam_base,
                                 bool local);

// ---- Own addresses ----

bool IsOwnAddress(const Settings& settings, const NetAddress& a);  // all four fields
bool IsOwnNode(const Settings& settings, const NetAddress& a);     // zone, net, node
int AddressDistance(const NetAddress& a, const NetAddress& b);     // 0..4
NetAddress MainAddress(const Settings& settings);
NetAddress ClosestOwnAddress(const Settings& settings, const NetAddress& a);
NetAddress OwnAddressInZone(const Settings& settings, const NetAddress& a);

// The link record of an address and the own address presented to it.
struct NodeSettings {
  const LinkRecord* link = nullptr;  // never null while the configuration ends in a catch-all
  NetAddress ownAddress;
};
NodeSettings NodeSettingsFor(RunContext& ctx, const NetAddress& a);

// ---- Nodelist predicates ----

// A 48-bit set of UTC half hours (bit 0 = 00:00-00:29) and the node's work window in slots
// (255 = undetermined; start == end: always online).
struct OnlineSlots {
  uint64_t slots = 0;
  uint8_t windowStart = 255;
  uint8_t windowEnd = 255;
};
inline constexpr uint64_t kAllSlots = (uint64_t{1} << 48) - 1;
inline constexpr uint8_t kSlotUnknown = 255;

// When a node is online, from its nodelist line (status keyword on), its flags and the zone
// mail hours of the configuration.
OnlineSlots NodeOnlineSlots(const Settings& settings, const NetAddress& a,
                            const std::string& entry);
// The node's flags, upper case, comma separated; user flags as "U" + flag (Txy keeps its case).
std::string NodeFlagList(const std::string& entry);
// A condition such as "CM !XX" or "U,TAB" against a flag list; an empty condition holds.
bool FlagsMatch(const std::string& list, const std::string& condition);

// Why a destination is refused.
inline constexpr std::string_view kReasonIncorrect = "INCORRECT";
inline constexpr std::string_view kReasonUnlisted = "UNLISTED";
inline constexpr std::string_view kReasonDown = "DOWN";

// True when mail may go to `a`; otherwise *reason names why.
bool CheckDestination(RunContext& ctx, const NetAddress& a, std::string* reason);
bool IsDownOrHold(RunContext& ctx, const NetAddress& a);
bool IsDownHoldOrPvt(RunContext& ctx, const NetAddress& a);
// With CHECKLOOPS: the Via path shows the message has passed us (and the hop) before.
bool LoopDetected(const Settings& settings, const std::vector<NetAddress>& via_path,
                  const NetAddress& hop);
// A CANROUTETO entry allows a routing command to `route` for mail from `origin`.
bool CanRouteTo(RunContext& ctx, const NetAddress& route, const NetAddress& origin);
// "No routing rule for <origin><arrow><destination>", screen and log ("*").
void ReportNoRule(RunContext& ctx, const NetAddress& origin, const NetAddress& destination);

// ---- Rules ----

// What the routing decision shares with the event handling and the service messages.
struct BounceRequest {
  enum class Kind { kLoop, kBadDestination };
  Kind kind = Kind::kLoop;
  NetAddress origin;       // the bounce goes back here
  NetAddress destination;  // the destination used for routing (zone gate, boss node)
  std::string reason;      // "LOOP DETECTED", "INCORRECT", "UNLISTED" or "DOWN"
  NetAddress ownAddress;   // presented as the bounce's origin
};
using BounceSink = std::function<void(const BounceRequest&)>;

struct RoutingState {
  std::string currentEvent;    // the current event's name; empty when there is none
  bool eventRuleUsed = false;  // set when a rule of the current event gave the route
  BounceSink bounce;           // empty: bounces are only marked in the decision
};

// Fills "*" fields from the destination and "#" fields from the nodelist (hub, region).
NetAddress ResolveTarget(RunContext& ctx, const NetAddress& target, const NetAddress& destination);

struct RuleRoute {
  NetAddress hop = ZeroAddress;
  Flavour flavour = Flavour::Hold;
};
// The first global rule that fits, unless a rule of the current event overrides it.
RuleRoute RouteByRules(RunContext& ctx, RoutingState& routing, const NetAddress& destination);

// ---- The decision ----

struct RouteInput {
  NetAddress origin;
  NetAddress destination;
  MessageFlags flags;
  bool dynamic = false;                     // the message lies in the dynamic base
  bool redirected = false;                  // the destination was already redirected (zone gated)
  const ControlLineState* lines = nullptr;  // routing command, Via path, Unpacked-from node
};

enum class RouteAction {
  kRoute,       // pack for `hop` (0:0/0.0: no route, leave it; NullAddress: routed to nowhere)
  kLeaveAlone,  // an attach or request that is not ours to touch
  kPlaceFiles,  // a local attach or request: its files go to the destination directly
};

struct RouteDecision {
  RouteAction action = RouteAction::kRoute;
  Flavour ownFlavour = Flavour::Normal;
  uint32_t extraFlags = 0;  // FLAGS bits the packed message gets
  NetAddress destination;   // the destination used for routing
  NetAddress hop = ZeroAddress;
  Flavour hopFlavour = Flavour::Hold;
  bool bossRouted = false;
  bool keepRoute = false;  // the hop came from the routing command
  bool bounced = false;
  bool loopSentDirect = false;  // a loop resolved by sending to the destination directly
  std::string bounceReason;     // "LOOP DETECTED" or CheckDestination's reason
};

inline constexpr std::string_view kLoopDetected = "LOOP DETECTED";
inline constexpr std::string_view kLoopSentDirectText =
    "Loop detected while intelligent loop checking of this message. Message was sent directly.";

RouteDecision DecideRoute(RunContext& ctx, RoutingState& routing, const RouteInput& input);

// The flavour's name as the query prints it (" Normal" ... " Immediate").
std::string FlavourName(Flavour f);

}  // namespace korvane
