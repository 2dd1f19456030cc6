// The nodelist query: region and hub line, system lines, status or work time, and the routing
// line, printed for the address typed after /#.
#include "tracker/run/node_query.h"

#include "common/platform.h"
#include "common/strings.h"
#include "common/time_zone.h"
#include "tracker/events/events.h"
#include "tracker/core/flavour.h"
#include "tracker/routing/routing_nodelist.h"
#include "tracker/routing/routing_own.h"
#include "tracker/routing/routing_rules.h"

namespace korvane {

namespace {

// Answers a typed node address in two parts: what the index holds for the node, then how the rules
// would route mail to it. The address is parsed once for each part, since the lookup drops the
// point and the routing keeps it. The index and the rules must be loaded before the call.
std::string Field(const std::string& line, const FieldIndex& index, size_t n) {
  std::string f = GetField(line, n, index);
  for (char& c : f) {
    if (c == '_') c = ' ';
  }
  return f;
}

// A UTC half-hour slot as local "HH:MM".
std::string SlotTime(uint8_t slot, int32_t utc_offset) {
  // The offset is in seconds and is subtracted, so it is positive west of UTC. Slot 4 with 10800
  // gives 120 - 180 = -60, and the next line wraps that to 1380, shown as 23:00.
  int minutes = (slot * 30 - utc_offset / 60) % 1440;
  if (minutes < 0) minutes += 1440;
  return PadLeft(IntToStr(minutes / 60), '0', 2) + ":" + (minutes % 60 < 30 ? "00" : "30");
}

std::string WorkTime(RunContext& ctx, const OnlineSlots& online) {
  // This test must come before the next one: two unknown ends are equal and would pass for "CM".
  if (online.window_start == kSlotUnknown || online.window_end == kSlotUnknown) return "unknown";
  if (online.window_start == online.window_end) return "CM";
  int32_t offset = UtcOffset(ctx.tz);
  // Reads the offset until two readings in a row agree, at most ten times, so that both ends of
  // the window use one offset.
  for (int tries = 0; tries < 10; ++tries) {
    const int32_t again = UtcOffset(ctx.tz);
    if (again == offset) break;
    offset = again;
  }
  return SlotTime(online.window_start, offset) + "-" + SlotTime(online.window_end, offset) + " " +
         ZoneName(ctx.tz);
}

}  // namespace

void NodelistQuery(RunContext& ctx, const std::string& query_text) {
  const NetAddress main = MainAddress(ctx.settings);
  NetAddress a;
  ParseAddress(query_text, main, &a);
  a.point = 0;

  const NetAddress resolved = ResolveTarget(ctx, NetAddress{AddrAny, AddrHash, AddrHash, 0}, a);
  uint16_t region = 0, hub = 0;
  std::string line;
  ctx.index.LookupNode(a, &region, &hub, &line);

  const std::string prefix = ctx.settings.PRETTYPRINT ? std::string("\x10\x10\x10 ") : ">>> ";
  ConsoleWriteLine(prefix + FormatAddress(a) + " :  Region " + IntToStr(a.zone) + ":" +
                   IntToStr(resolved.net) + ", Hub " + IntToStr(a.zone) + ":" + IntToStr(a.net) +
                   "/" + IntToStr(resolved.node));
  // Puts the lines under "Region" when the address prints as long as typed: "2:5020/1" gives 8 + 8
  // = 16 blanks.
  const std::string indent(query_text.size() + 8, ' ');
  if (line.empty()) {
    ConsoleWriteLine(indent + "Node is " + std::string(kReasonUnlisted));
  } else {
    const FieldIndex fields = SplitFields(line);
    ConsoleWriteLine(indent + Field(line, fields, 3) + ", " + Field(line, fields, 4));
    ConsoleWriteLine(indent + Field(line, fields, 5));
    ConsoleWriteLine(indent + Field(line, fields, 6));
    // fields[6] is an offset into the line, so the rest is printed raw, with its commas and
    // underscores.
    if (fields.size() >= 7) ConsoleWriteLine(indent + line.substr(fields[6]));
    const std::string status = UpperCaseStr(GetField(line, 1, fields).substr(0, 5));
    if (status == "DOWN" || status == "HOLD" || status == "PVT") {
      ConsoleWriteLine(indent + "Node is " + status);
    } else {
      const OnlineSlots online = NodeOnlineSlots(ctx.settings, a, line);
      ConsoleWriteLine(indent + "Work time is " + WorkTime(ctx, online));
    }
  }

  NetAddress b;
  ParseAddress(query_text, main, &b);
  // One of our own addresses gets no routing line.
  if (IsOwnAddress(ctx.settings, b)) return;
  // The route a message would take now: with the rules of the run's current event.
  RoutingState routing;
  const int event = ChooseCurrentEvent(ctx);
  // A negative index means no event, and current_event then keeps its default.
  if (event >= 0) routing.current_event = ctx.rules.events[static_cast<size_t>(event)].name;
  const RuleRoute route = RouteByRules(ctx, routing, b);
  ConsoleWriteLine("");
  ConsoleWriteLine(FormatAddressMask(b) + " routed with" +
                   UpperCaseStr(FlavourName(route.flavour)) + " via " +
                   FormatAddressMask(route.hop));
}

void RunQuery(RunContext& ctx) { NodelistQuery(ctx, ctx.options.query_text); }

}  // namespace korvane
