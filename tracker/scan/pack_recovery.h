// Finishing what a killed run left between "packed" and "marked": the journal's lines checked
// against the packets, each message marked (or deleted) when its packet holds it whole, else
// the packet cut back to where the append began, so that the scan packs the message once.
#pragma once

#include <string>

#include "msgbase/message_base.h"
#include "tracker/scan/pack_journal.h"
#include "tracker/core/run_context.h"

namespace korvane {

enum class AppendFound {
  kWhole,     // the packet holds the message whole, or took it on its way: mark the message
  kCutBack,   // the append was cut short: the packet ends where it began again; leave unmarked
  kNotThere,  // nothing of it reached the packet; leave unmarked
};

// What became of the append of one journal line, mending a packet that a cut-short append
// left behind. The message's digest is checked against the packet's message at the place the
// append began.
AppendFound CheckJournaledAppend(RunContext& ctx, const JournalEntry& e);

// The journal of this task (KORJRNL.nnn in home_dir) finished and emptied. Runs once the instance
// guard is ours, before our stale busy flags are removed and before anything is packed. A mark
// that cannot be made is the failure (exit code 32, its line shown and logged); the journal stays.
Status RecoverInterruptedPacking(RunContext& ctx);

// The digest of the base's current message as its journal line has it, its MSGID read from its
// text (the text is rewound after).
uint32_t StoredMessageDigest(const Settings& settings, MessageBase& base);

// This task's journal: KORJRNL.nnn in home_dir.
std::string JournalPath(const RunContext& ctx);

}  // namespace korvane
