// The PING and TRACE robots of the scan: a netmail to "PING" at one of our addresses answered
// with the way it took, one passing through reported to its sender; never an answer to a robot.
#pragma once

#include <cstdint>

#include "msgbase/message_header.h"
#include "tracker/scan/scan_message.h"

namespace korvane {

// PING replies and TRACE notices one run writes at most; what comes later waits or goes on
// without a notice, and the log says so.
inline constexpr uint32_t kMaxPingAnswersPerRun = 50;

// A message addressed to the name "PING" in any case.
bool AddressedToPing(const MessageHeader& header);

// True when the message is a PING for us (PING = yes, to one of our addresses, not yet
// received, not from a robot or from us): then it is answered here, marked received (or deleted
// with KILLPING) and goes no further. The mark comes before the answer, so that a run killed in
// between never answers the same PING twice.
bool AnswerPing(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                const MessageHeader& header);

// After a PING in transit was packed (TRACE = yes): the notice to its sender.
void TracePing(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
               const MessageHeader& header);

}  // namespace korvane
