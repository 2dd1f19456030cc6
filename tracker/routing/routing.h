// The routing decision: next hop and flavour of a message from its flags, its routing command,
// the route rules and the nodelist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "tracker/routing/control_lines.h"
#include "tracker/core/flavour.h"
#include "tracker/routing/routing_flags.h"
#include "tracker/routing/routing_rules.h"
#include "tracker/core/run_context.h"

namespace korvane {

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
  Flavour own_flavour = Flavour::Normal;
  uint32_t extra_flags = 0;  // FLAGS bits the packed message gets
  NetAddress destination;    // the destination used for routing
  NetAddress hop = ZeroAddress;
  Flavour hop_flavour = Flavour::Hold;
  bool boss_routed = false;
  bool keep_route = false;  // the hop came from the routing command
  bool bounced = false;
  bool loop_sent_direct = false;  // a loop resolved by sending to the destination directly
  std::string bounce_reason;      // "LOOP DETECTED" or PassesNodelistCheck's reason
  // The bounce the caller is to write (bounced, and the originator is one to answer).
  bool bounce_due = false;
  BounceRequest bounce;
};

inline constexpr std::string_view kLoopDetected = "LOOP DETECTED";
inline constexpr std::string_view kLoopSentDirectText =
    "Loop detected while intelligent loop checking of this message. Message was sent directly.";

// The decision for a message; what it says goes to the screen and the log, but a bounce it asks
// for is the caller's to write (and "Address computing completed" the caller's to log after it,
// for a message that is routed).
RouteDecision DecideRoute(RunContext& ctx, RoutingState& routing, const RouteInput& input);

}  // namespace korvane
