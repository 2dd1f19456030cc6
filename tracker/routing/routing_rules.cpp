// The rule walk of the route file: global rules first, overridden by a rule of the current
// event, with "*" and "#" targets filled from the destination and the nodelist.
#include "tracker/routing/routing_rules.h"

#include "common/log.h"
#include "common/platform.h"
#include "tracker/routing/routing_nodelist.h"

namespace korvane {

// Picks the next hop and flavour for a destination by walking the rules in file order.
// RouteByRules tests each candidate's mask and condition, then has ResolveTarget turn the rule's
// target into a real address. Conditions on hours or flags resolve their own address the same way
// and read that node's nodelist line. The walk shares RoutingState with its caller: it reads the
// current event there and notes when an event rule gave the route.
NetAddress ResolveTarget(RunContext& ctx, const NetAddress& target,
                         const NetAddress& destination) {
  if (SameAddress(target, NullAddress)) return target;
  NetAddress t = target;
  if (t.zone == AddrAny) t.zone = destination.zone;
  if (t.net == AddrAny) t.net = destination.net;
  if (t.node == AddrAny) t.node = destination.node;
  if (t.point == AddrAny) t.point = destination.point;
  bool node_found = false;
  uint16_t node_region = 0;
  // The node field goes before the net field because a successful lookup here also yields the
  // region that the net step reuses. An unlisted destination gives node 0.
  if (t.node == AddrHash) {
    NetAddress node = destination;
    node.point = 0;
    uint16_t hub = 0;
    std::string line;
    node_found = ctx.index.LookupNode(node, &node_region, &hub, &line);
    t.node = node_found ? hub : 0;
  }
  if (t.net == AddrHash) {
    if (node_found) {
      t.net = node_region;
    } else {
      // The region of an unlisted node is its net's: ask the net's host.
      NetAddress host{destination.zone, destination.net, 0, 0};
      uint16_t region = 0, hub = 0;
      std::string line;
      t.net = ctx.index.LookupNode(host, &region, &hub, &line) ? region : 0;
    }
  }
  return t;
}

namespace {

std::string LookupEntry(RunContext& ctx, NetAddress a) {
  a.point = 0;
  uint16_t region = 0, hub = 0;
  std::string line;
  ctx.index.LookupNode(a, &region, &hub, &line);
  return line;
}

bool ConditionHolds(RunContext& ctx, const RoutingRule& rule, const NetAddress& destination) {
  switch (rule.condition) {
    case RuleCondition::None:
      return true;
    case RuleCondition::InHours:
    case RuleCondition::NotInHours: {
      // Hours are tested for the rule's condition address, whereas the flags condition below looks
      // at the rule's target.
      const NetAddress node = ResolveTarget(ctx, rule.condition_address, destination);
      const OnlineSlots online = NodeOnlineSlots(ctx.settings, node, LookupEntry(ctx, node));
      const bool in_hours = ((online.slots >> (ctx.state.now_slot % 48)) & 1u) != 0;
      return rule.condition == RuleCondition::InHours ? in_hours : !in_hours;
    }
    case RuleCondition::Flags: {
      const NetAddress node = ResolveTarget(ctx, rule.target, destination);
      return FlagsMatch(NodeFlagList(LookupEntry(ctx, node)), rule.condition_text);
    }
  }
  return false;
}

}  // namespace

RuleRoute RouteByRules(RunContext& ctx, RoutingState& routing, const NetAddress& destination) {
  RuleRoute route;
  bool event_phase = false;
  for (const RoutingRule& rule : ctx.rules.routing) {
    // The first event-bound rule, of whatever event, closes the global part: global rules after it
    // are skipped even if none has fitted yet.
    if (rule.event_bound) event_phase = true;
    if (rule.event_bound != event_phase) continue;
    if (rule.event_bound && rule.event != routing.current_event) continue;
    // Without a current event, a rule with an empty event name would pass the comparison above;
    // this stops it.
    if (rule.event_bound && routing.current_event.empty()) continue;
    if (!ctx.index.AddressMatchesMask(rule.mask, destination)) continue;
    if (!ConditionHolds(ctx, rule, destination)) continue;
    route.hop = ResolveTarget(ctx, rule.target, destination);
    route.flavour = rule.flavour;
    // A global hit is provisional. If two global rules and one rule of the current event fit, the
    // first global sets the hop, the second is skipped and the event rule replaces the hop and
    // ends the walk.
    if (!event_phase) {
      event_phase = true;  // the other global rules are passed over
    } else {
      // Set here but not cleared, so it stays true over later calls with the same state.
      routing.event_rule_used = true;
      break;
    }
  }
  // If no rule fitted, this is still 0:0/0.0 with Hold.
  return route;
}

void ReportNoRule(RunContext& ctx, const NetAddress& origin, const NetAddress& destination) {
  const std::string text = "No routing rule for " + FormatAddress(origin) + ctx.settings.arrow +
                           FormatAddress(destination);
  ConsoleWriteLine(text);
  LogLine(ctx.log, '*', text);
}

}  // namespace korvane
