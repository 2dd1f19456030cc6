// The nodes whose repack a busy flag held back: kept in home_dir per task, so that the next runs
// take their packets out of the outbound once the mailer lets them go.
#pragma once

#include <string>
#include <vector>

#include "common/address.h"
#include "tracker/core/run_context.h"

namespace korvane {

// "KORRPEND." + the task's extension, in home_dir.
std::string PendingRepackFileName(const RunContext& ctx);

// The nodes in the file, one address a line, in the file's order; none when the file is missing
// or unreadable. Lines that hold no address are passed over.
std::vector<NetAddress> ReadPendingRepacks(const RunContext& ctx);

// Replaces the record by `nodes`; with none the file is removed. The lines go to a temporary
// file first that is renamed over the record, so a run killed while writing leaves the old record
// or the new one, never a part. False (and a log line) when it could not be written.
bool WritePendingRepacks(RunContext& ctx, const std::vector<NetAddress>& nodes);

}  // namespace korvane
