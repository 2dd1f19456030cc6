// Housekeeping of the outbound without any message: the polls of the current event, made once
// per occurrence, and the removal of outbound directories that have become empty.
#pragma once

#include <cstdint>

#include "tracker/events/events.h"
#include "tracker/core/route_rules.h"
#include "tracker/core/run_context.h"

namespace korvane {

struct ScanSession;

// Status of a packet poll whose empty packet could not be created.
inline constexpr uint32_t kPollCreatePacketFailed = 380;

// True when the polls of the current event are still to be made in this occurrence: another
// event than the previous run's, or a previous run that started before this occurrence did.
bool PollsDue(const EventState& events);

// Makes one poll: 0, or the outbound's status (700 busy, 380 no packet, ...).
uint32_t MakeOnePoll(RunContext& ctx, ScanSession& session, const PollRule& poll);

// After repacking, before the scans: every poll of the current event, once per occurrence; busy nodes and
// errors reported.
void MakePolls(RunContext& ctx, const EventState& events, ScanSession& session);

// At the end of the run (before writing the event file): with /K, or with KILLEMPTYOUTBOUNDS when
// the event changed, removes empty point directories and then empty zone and domain outbounds;
// the outbound itself (and those of its own extension) stays.
void KillEmptyOutbounds(RunContext& ctx, const EventState& events);

}  // namespace korvane
