// Which addresses are the system's own, which of them to present to a node, and the link
// record and routing-command permissions of a node.
#include "tracker/routing/routing_own.h"

namespace korvane {

// Compares addresses with the configured own addresses and picks the one a node gets to see.
// NodeSettingsFor joins the parts: the first link record whose mask fits decides whether the
// closest own address, the record's fixed origin or the first own address of the node's zone is
// presented. The order of the configured lists therefore matters, and the first own address is the
// fallback when nothing fits better.
bool IsOwnAddress(const Settings& settings, const NetAddress& a) {
  for (const NetAddress& own : settings.ADDRESS) {
    if (SameAddress(own, a)) return true;
  }
  return false;
}

bool IsOwnNode(const Settings& settings, const NetAddress& a) {
  for (const NetAddress& own : settings.ADDRESS) {
    if (own.zone == a.zone && own.net == a.net && own.node == a.node) return true;
  }
  return false;
}

// The leftmost field that differs decides alone: 2:5020/10 against 2:5030/10 gives 3, although the
// nodes agree.
int AddressDistance(const NetAddress& a, const NetAddress& b) {
  if (a.zone != b.zone) return 4;
  if (a.net != b.net) return 3;
  if (a.node != b.node) return 2;
  if (a.point != b.point) return 1;
  return 0;
}

NetAddress MainAddress(const Settings& settings) {
  return settings.ADDRESS.empty() ? ZeroAddress : settings.ADDRESS.front();
}

NetAddress ClosestOwnAddress(const Settings& settings, const NetAddress& a) {
  NetAddress best = MainAddress(settings);
  // 5 lies above the greatest distance, so the first own address is taken at once; the strict
  // comparison below then keeps the earlier entry on a tie.
  int best_distance = 5;
  for (const NetAddress& own : settings.ADDRESS) {
    const int d = AddressDistance(own, a);
    if (d < best_distance) {
      best = own;
      best_distance = d;
    }
  }
  return best;
}

NetAddress OwnAddressInZone(const Settings& settings, const NetAddress& a) {
  for (const NetAddress& own : settings.ADDRESS) {
    if (own.zone == a.zone) return own;
  }
  return MainAddress(settings);
}

NodeSettings NodeSettingsFor(RunContext& ctx, const NetAddress& a) {
  NodeSettings result;
  for (const LinkRecord& link : ctx.settings.LINK) {
    if (ctx.index.AddressMatchesMask(link.mask, a)) {
      // Points into the settings' own list, so the result must not outlive that list or a change
      // to it.
      result.link = &link;
      break;
    }
  }
  const LinkRecord* link = result.link;
  const NetAddress& from = link ? link->packet_origin : ZeroAddress;
  // Only an origin with all four fields at AddrAny counts as not set; one concrete field is enough
  // to use it.
  const bool origin_set = link && !(from.zone == AddrAny && from.net == AddrAny &&
                                    from.node == AddrAny && from.point == AddrAny);
  if (link && link->automatch) {
    result.own_address = ClosestOwnAddress(ctx.settings, a);
  } else if (origin_set) {
    result.own_address = from;
  } else {
    result.own_address = OwnAddressInZone(ctx.settings, a);
  }
  return result;
}

bool CanRouteTo(RunContext& ctx, const NetAddress& route, const NetAddress& origin) {
  // Both masks must fit within the same entry, and an empty list permits nothing.
  for (const RoutePermission& p : ctx.settings.CANROUTETO) {
    if (ctx.index.AddressMatchesMask(p.target, route) &&
        ctx.index.AddressMatchesMask(p.origin, origin)) {
      return true;
    }
  }
  return false;
}

}  // namespace korvane
