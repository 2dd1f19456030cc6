// DecideRoute: the message's own flavour, then zone gate, boss routing, the hop from the routing
// command, hub routing or the rules, the loop and destination checks and the Hold of held nodes.
#include "tracker/routing/routing.h"

#include "common/log.h"
#include "common/platform.h"
#include "msgbase/message_base.h"
#include "tracker/core/screen_lines.h"
#include "tracker/routing/routing_nodelist.h"
#include "tracker/routing/routing_own.h"

namespace korvane {

namespace {

uint32_t CodeBit(std::string_view code) { return uint32_t{1} << FlagsCodeBit(code); }

// The flavour the message asks for itself, and the FLAGS that say so.
void OwnFlavour(const Settings& settings, const MessageFlags& f, RouteDecision* d,
                MessageFlags* effective) {
  *effective = f;
  if (!f.local) return;  // transit mail keeps Normal: its flavour flags do not count
  for (const FlavourProperties& p : kFlavours) {
    if (!f.Asks(p.flavour)) continue;
    // Each flavour asked for adds its FLAGS code, but only the strongest becomes own_flavour; on
    // equal strength the earlier entry of kFlavours stays.
    if (!p.flags_code.empty()) d->extra_flags |= CodeBit(p.flags_code);
    if (p.strength > PropertiesOf(d->own_flavour).strength) d->own_flavour = p.flavour;
  }
  if (f.audit_request) d->extra_flags |= CodeBit("ARQ");
  if (settings.FLAVORSASSUMEDIRECT && PropertiesOf(d->own_flavour).assumes_direct) {
    // Set in the effective copy only: DecideRoute then skips boss routing and can take the direct
    // branch, while own_flavour and extra_flags stay as they are.
    effective->asks[static_cast<int>(Flavour::Direct)] = true;
  }
}

// Whether the message's own flavour replaces the flavour that the hop got.
bool OwnFlavourWins(Flavour own, Flavour hop) {
  switch (PropertiesOf(own).own_over_rule) {
    case OwnFlavourRule::kNever:
      return false;
    case OwnFlavourRule::kOverNormal:
      // A Hold that a rule gave the hop stands against such a flavour.
      return hop == Flavour::Normal;
    case OwnFlavourRule::kAlways:
      return true;
  }
  return false;
}

// A looping message goes to its destination directly when allowed, else it bounces.
void CheckLoop(RunContext& ctx, const RouteInput& in, RouteDecision* d,
               const std::vector<NetAddress>& via) {
  const std::string prefix = "Msg " + FormatAddress(in.origin) + ctx.settings.arrow +
                             FormatAddress(d->destination);
  ShowAndLog(ctx, '!', prefix + " : LOOP DETECTED");
  // The direct attempt goes to the node: for 2:5/6.7 the masks, the checks and the new hop all use
  // 2:5/6.
  NetAddress node = d->destination;
  node.point = 0;
  bool direct_ok = false;
  for (const NetAddress& mask : ctx.settings.BOUNCELOOPSDIRECT) {
    if (ctx.index.AddressMatchesMask(mask, node)) {
      direct_ok = true;
      break;
    }
  }
  std::string reason;
  if (direct_ok) {
    // A matching mask is not enough: the node may itself be in the Via path, so the loop test runs
    // again with it as the hop.
    direct_ok = PassesNodelistCheck(ctx, node, &reason) && !IsDownHoldOrPvt(ctx, node) &&
                !LoopDetected(ctx.settings, via, node);
  }
  if (direct_ok) {
    d->hop = node;
    d->hop_flavour = Flavour::Direct;
    d->boss_routed = false;
    d->loop_sent_direct = true;
    return;
  }
  ShowAndLog(ctx, '!', "... but the message can't be sent directly");
  std::string origin_reason;
  if (PassesNodelistCheck(ctx, in.origin, &origin_reason)) {
    // For an origin of our own, or one that fails the nodelist check, no bounce is requested:
    // bounced is still set below, but bounce_due stays as it was.
    if (!IsOwnAddress(ctx.settings, in.origin)) {
      BounceRequest& b = d->bounce;
      b.kind = BounceRequest::Kind::kLoop;
      b.origin = in.origin;
      b.destination = d->destination;
      b.reason = kLoopDetected;
      b.own_address = OwnAddressInZone(ctx.settings, in.origin);
      d->bounce_due = true;
    }
  } else {
    ShowAndLog(ctx, '!', "... but the originator is " + origin_reason);
  }
  // This also makes DecideRoute skip its destination check, so the loop reason is not overwritten.
  d->bounced = true;
  d->bounce_reason = kLoopDetected;
  d->hop = ZeroAddress;
  d->hop_flavour = Flavour::Hold;
}

}  // namespace

RouteDecision DecideRoute(RunContext& ctx, RoutingState& routing, const RouteInput& in) {
  const Settings& settings = ctx.settings;
  RouteDecision d;
  d.destination = in.destination;
  MessageFlags f;
  OwnFlavour(settings, in.flags, &d, &f);

  static const std::vector<NetAddress> kNoPath;
  const std::vector<NetAddress>& via = in.lines ? in.lines->via_path : kNoPath;
  const bool files = f.file_attach || f.file_request || f.update_request;
  if (files && !in.dynamic) {
    // Transit attaches and requests are refused whatever the settings; a local message that is
    // both needs both settings. The return comes before gating, routing and the loop check, so the
    // hop is the plain destination.
    const bool refused = !f.local || (f.file_attach && !settings.PROCESSATTACHES) ||
                         ((f.file_request || f.update_request) && !settings.PROCESSFREQS);
    d.action = refused ? RouteAction::kLeaveAlone : RouteAction::kPlaceFiles;
    d.hop = in.destination;
    d.hop_flavour = d.own_flavour;
    return d;
  }

  // Zone gate.
  if (f.zone_gate && !in.redirected && in.destination.zone != in.origin.zone) {
    // The gate's node number is the destination's zone: mail from 2:5020/1 to 1:105/42 goes to
    // 2:2/1.
    d.destination = NetAddress{in.origin.zone, in.origin.zone, in.destination.zone, 0};
  }
  // Boss routing.
  const NetAddress destination_before_boss = d.destination;
  // For a local message from the point 2:5/6.7 the boss is 2:5/6; it takes over as destination
  // only when that node is not ours.
  NetAddress boss = in.origin;
  boss.point = 0;
  if (settings.BOSSROUTE && f.local && !f.Asks(Flavour::Direct) && !files &&
      in.origin.point != 0 && !IsOwnAddress(settings, boss)) {
    d.destination = boss;
    d.boss_routed = true;
  }

  // The hop.
  bool from_rules = false;
  // FindRouteHop must have run for this message: it sets route_hop and clears route_seen when the
  // command names no other system.
  const bool command = in.lines && in.lines->route_seen;
  if (files) {
    // Only dynamic mail gets here with files, as the rest has returned above. It goes to the node
    // it was unpacked from.
    d.hop = in.lines ? in.lines->unpacked_from : ZeroAddress;
    d.hop_flavour = d.own_flavour;
  } else if (f.Asks(Flavour::Direct) && f.local) {
    d.hop = d.destination;
    d.hop_flavour = Flavour::Direct;
  } else if (command && CanRouteTo(ctx, in.lines->route_hop, in.origin) &&
             !IsDownOrHold(ctx, in.lines->route_hop)) {
    // A command whose hop is not allowed, down or on hold never gets here; hub routing or the
    // rules decide instead.
    d.hop = in.lines->route_hop;
    d.hop_flavour = Flavour::Direct;
    d.keep_route = true;
  } else if (f.hub_route && f.local && !d.boss_routed) {
    d.hop = ResolveTarget(ctx, NetAddress{AddrAny, AddrAny, AddrHash, 0}, d.destination);
    // If the hub is us, the destination's node is tried, then the full destination. With 2:5/6 as
    // our address, mail for 2:5/6.7 first gets 2:5/6, which is ours, and so ends with hop 2:5/6.7.
    if (IsOwnAddress(settings, d.hop)) {
      d.hop = d.destination;
      d.hop.point = 0;
      if (IsOwnAddress(settings, d.hop)) d.hop = d.destination;
    }
    d.hop_flavour = d.own_flavour;
  } else {
    const RuleRoute r = RouteByRules(ctx, routing, d.destination);
    d.hop = r.hop;
    d.hop_flavour = r.flavour;
    // The boss check near the end applies to rule hops only; a hop from the routing command is
    // exempt.
    from_rules = true;
    if (SameAddress(d.hop, ZeroAddress)) ReportNoRule(ctx, in.origin, d.destination);
  }

  // The message's own flavour over the hop's.
  if (!d.keep_route && OwnFlavourWins(d.own_flavour, d.hop_flavour)) d.hop_flavour = d.own_flavour;

  // Dynamic mail skips both checks, so it never bounces here.
  if (!in.dynamic) {
    // Loops.
    if (LoopDetected(settings, via, d.hop)) CheckLoop(ctx, in, &d, via);
    // The destination.
    std::string reason;
    // This checks the zone gate or boss when one has replaced the destination. A looping message
    // that was sent directly is still checked.
    if (!d.bounced && !PassesNodelistCheck(ctx, d.destination, &reason)) {
      d.bounced = true;
      d.bounce_reason = reason;
      d.hop = ZeroAddress;
      d.hop_flavour = Flavour::Hold;
      BounceRequest& b = d.bounce;
      b.kind = BounceRequest::Kind::kBadDestination;
      b.origin = in.origin;
      b.destination = d.destination;
      b.reason = reason;
      b.own_address = OwnAddressInZone(settings, in.origin);
      d.bounce_due = true;
    }
  }

  // A boss-routed message goes to the boss or nowhere.
  if (d.boss_routed && from_rules && !d.bounced && !SameAddress(d.hop, boss) &&
      !SameAddress(d.hop, ZeroAddress) && !SameAddress(d.hop, NullAddress)) {
    // If the rules send mail for boss 2:5/6 to 2:5/1, the route is dropped and the message stays
    // where it is.
    d.hop = ZeroAddress;
    // d.destination is the boss by now, so the report takes the address saved before boss routing.
    ReportNoRule(ctx, in.origin, destination_before_boss);
  }

  // Coming last, this overrides a Direct from the loop check or the message's own flavour; the hop
  // itself is kept.
  if (settings.HOLDHOLD && IsDownOrHold(ctx, d.hop)) d.hop_flavour = Flavour::Hold;
  return d;
}

}  // namespace korvane
