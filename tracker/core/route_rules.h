// The rules of the route file: routing rules, poll rules and event definitions, kept in file
// order for the routing decision, the polls and the event choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "tracker/core/flavour.h"

namespace korvane {

enum class RuleCondition : uint8_t { None = 0, NotInHours = 1, InHours = 2, Flags = 3 };

// One destination mask of a ROUTE, SEND, NOSEND or SENDNUL line.
struct RoutingRule {
  NetAddress target;            // "*" fields: the destination's own; "#": looked up for it
  NetAddress mask;              // the destinations the rule applies to
  Flavour flavour = Flavour::Normal;
  bool event_bound = false;     // written after the first SCHED line
  std::string event;            // the event of the last SCHED line before it, upper case
  RuleCondition condition = RuleCondition::None;
  NetAddress condition_address;  // InHours, NotInHours: the node whose hours are tested
  std::string condition_text;    // Flags: the nodelist-flags condition on the target
};

// One address of a POLL or POLLPKT line.
struct PollRule {
  NetAddress address;
  Flavour flavour = Flavour::Normal;
  bool packet = false;  // POLLPKT: polled with an empty packet rather than a flow file
  std::string event;    // empty before the first SCHED line
};

// One SCHED line: a named window of the local day on some weekdays.
struct EventDefinition {
  std::string name;            // upper case, at most 31 characters, unique in the file
  uint16_t start = 0;          // minute of the local day, 0..1439
  uint16_t end = 0;            // 0..1440; start == end: never current by time
  uint8_t weekdays = 0;        // bit 0 Sunday .. bit 6 Saturday
  uint32_t month_days = 0xFFFFFFFEu;  // bits 1..31, always all set
  uint16_t months = 0x1FFE;           // bits 1..12, always all set
};

struct RouteRules {
  std::vector<RoutingRule> routing;
  std::vector<PollRule> polls;
  std::vector<EventDefinition> events;
};

}  // namespace korvane
