// Which addresses are the system's own, which of them to present to a node, and the link
// record and routing-command permissions of a node.
#pragma once

#include "common/address.h"
#include "tracker/core/run_context.h"
#include "tracker/core/settings.h"

namespace korvane {

bool IsOwnAddress(const Settings& settings, const NetAddress& a);  // all four fields
bool IsOwnNode(const Settings& settings, const NetAddress& a);     // zone, net, node
int AddressDistance(const NetAddress& a, const NetAddress& b);     // 0..4
NetAddress MainAddress(const Settings& settings);
NetAddress ClosestOwnAddress(const Settings& settings, const NetAddress& a);
NetAddress OwnAddressInZone(const Settings& settings, const NetAddress& a);

// The link record of an address and the own address presented to it.
struct NodeSettings {
  const LinkRecord* link = nullptr;  // never null while the configuration ends in a catch-all
  NetAddress own_address;
};
NodeSettings NodeSettingsFor(RunContext& ctx, const NetAddress& a);

// A CANROUTETO entry allows a routing command to `route` for mail from `origin`.
bool CanRouteTo(RunContext& ctx, const NetAddress& route, const NetAddress& origin);

}  // namespace korvane
