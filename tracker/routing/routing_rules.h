// The rule walk of the route file: global rules first, overridden by a rule of the current
// event, with "*" and "#" targets filled from the destination and the nodelist.
#pragma once

#include <string>

#include "common/address.h"
#include "tracker/core/flavour.h"
#include "tracker/core/run_context.h"

namespace korvane {

// What the routing decision shares with the event handling and the service messages.
struct BounceRequest {
  enum class Kind { kLoop, kBadDestination };
  Kind kind = Kind::kLoop;
  NetAddress origin;       // the bounce goes back here
  NetAddress destination;  // the destination used for routing (zone gate, boss node)
  std::string reason;      // "LOOP DETECTED", "INCORRECT", "UNLISTED" or "DOWN"
  NetAddress own_address;  // presented as the bounce's origin
};

struct RoutingState {
  std::string current_event;     // the current event's name; empty when there is none
  bool event_rule_used = false;  // set when a rule of the current event gave the route
};

// Fills "*" fields from the destination and "#" fields from the nodelist (hub, region).
NetAddress ResolveTarget(RunContext& ctx, const NetAddress& target, const NetAddress& destination);

struct RuleRoute {
  NetAddress hop = ZeroAddress;
  Flavour flavour = Flavour::Hold;
};
// The first global rule that fits, unless a rule of the current event overrides it.
RuleRoute RouteByRules(RunContext& ctx, RoutingState& routing, const NetAddress& destination);
// "No routing rule for <origin><arrow><destination>", screen and log ("*").
void ReportNoRule(RunContext& ctx, const NetAddress& origin, const NetAddress& destination);

}  // namespace korvane
