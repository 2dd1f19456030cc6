// What the nodelist says about a node for routing: online half hours and work window, flags,
// status (down, hold, private), whether mail may go there, and the loop check of the Via path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "tracker/core/run_context.h"
#include "tracker/core/settings.h"

namespace korvane {

// A 48-bit set of UTC half hours (bit 0 = 00:00-00:29) and the node's work window in slots
// (255 = undetermined; start == end: always online).
struct OnlineSlots {
  uint64_t slots = 0;
  uint8_t window_start = 255;
  uint8_t window_end = 255;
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

// True when `a` passes the nodelist check (a sound address, listed where CHECKLISTED asks, not
// Down with DOWNSLIKEUNLISTED): mail may go to it or come from it; otherwise *reason names why.
bool PassesNodelistCheck(RunContext& ctx, const NetAddress& a, std::string* reason);
bool IsDownOrHold(RunContext& ctx, const NetAddress& a);
bool IsDownHoldOrPvt(RunContext& ctx, const NetAddress& a);
// With CHECKLOOPS: the Via path shows the message has passed us (and the hop) before.
bool LoopDetected(const Settings& settings, const std::vector<NetAddress>& via_path,
                  const NetAddress& hop);

}  // namespace korvane
