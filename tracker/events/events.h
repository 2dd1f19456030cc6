// The events of a run: which named window of the route file is current, the 58-byte record the
// previous run left in KOREVENT.nnn, the values derived from both, and the record written back.
#pragma once

#include <cstdint>
#include <string>

#include "common/dates.h"
#include "common/strings.h"
#include "tracker/core/route_rules.h"
#include "tracker/core/run_context.h"
#include "tracker/core/task_files.h"

namespace korvane {

struct ScanSession;

inline constexpr uint32_t kEventRecordSize = 58;
inline constexpr uint8_t kEventRecordVersion = 1;
inline constexpr char kEventPlatformTag[] = "W32";
inline constexpr size_t kEventNameMax = 31;
// A stamp of a file that did not exist (time and size both).
inline constexpr uint32_t kStampMissing = 0xFFFFFFFFu;

// The record of the current-event file, field by field (written little-endian).
struct EventRecord {
  uint8_t version = kEventRecordVersion;         // offset 0
  std::string platform_tag = kEventPlatformTag;  // 1, three characters without length byte
  std::string event_name;                        // 4, length byte and at most 31 characters
  uint8_t event_rule_used = 0;                   // 36
  DosDateTime run_start = 0;                     // 37
  uint32_t route_time = kStampMissing;           // 41
  uint32_t route_size = kStampMissing;           // 45
  uint8_t dynamic_pending = 0;                   // 49
  uint32_t index_time = kStampMissing;           // 50
  uint32_t index_size = kStampMissing;           // 54
};

// The 58 bytes of a record.
std::string EncodeEventRecord(const EventRecord& record);
// Reads a record; false when it is not one this program wrote (size, version, tag, or a name
// length beyond its field).
bool DecodeEventRecord(const std::string& bytes, EventRecord* record);
// What an unusable previous record stands for: nothing known, every stamp missing.
EventRecord UnknownPreviousEvent();

// Everything the event handling settles for the run and the later stages read.
struct EventState {
  EventRecord previous_event;    // as read at the start (or the unknown defaults)
  EventRecord current_event;     // built during the run, written at its end
  bool previous_usable = false;  // the file held a record of ours
  int current_index = -1;        // index of the current event in the route file's events, -1: none
  DosDateTime event_start_time = 0;
  DosDateTime fast_rescan_since = 0;
  int current_year = 1980;
  int latest_year = 1980;
};

// "KOREVENT." + the task's extension, or KOREVENT.000 with COMMONSCHEDULING, in home_dir.
std::string EventFileName(const RunContext& ctx);

// Minutes of the day. start > end is a window across midnight; start == end is never current.
bool InWindow(int now, int start, int end);
// The first event current at that minute, weekday (0 Sunday) and day of the month; -1 if none.
int EventCurrentByTime(const RouteRules& rules, int now, int weekday, int month_day);
// The first event of that name; -1 if none.
int EventByName(const RouteRules& rules, const std::string& name);

// The start of the current occurrence of an event at `run_start`: today at its start, or
// yesterday's start when the run lies after midnight inside a window that spans it. With no
// event (nullptr): today at 00:00.
DosDateTime EventStartTimeOf(const EventDefinition* event, DosDateTime run_start);

// True when some routing rule is bound to the event (an empty name has none).
bool EventHasRules(const RouteRules& rules, const std::string& name);
// The events' rules are the same: equal names, or equal sequences of bound rules. When that holds
// through the rule comparison and the current event has a name, the current record's
// event_rule_used takes over the previous one's.
bool SameRules(const RouteRules& rules, EventRecord& current, const EventRecord& previous);

// The event of the run: the one /E names (a name not found is shown and logged, and the clock
// decides), none for /E alone, else the first whose window holds the run's start; -1 for none.
int ChooseCurrentEvent(RunContext& ctx);

// Once the instance guard is ours: stamps of the route file and the index, the current event
// (by /E or the clock), the previous record, the slots, the fast-rescan time; shown and logged.
void SelectCurrentEvent(RunContext& ctx, EventState& events);
// The run sequence's name for SelectCurrentEvent.
inline void SettleCurrentEvent(RunContext& ctx, EventState& events) {
  SelectCurrentEvent(ctx, events);
}

// Hands the event's values to the scans: the current event's name for the routing decision and
// the time before which the fast rescan leaves FIDO messages out.
void ApplyEventToSession(const EventState& events, ScanSession& session);

// After the scans: takes their results (a rule of the event used, dynamic mail left pending) into
// the current record and writes it; a failure is shown and logged and the run goes on.
void WriteCurrentEvent(RunContext& ctx, EventState& events, const ScanSession& session);
// Writes the record to the file with bounded retries while another process holds it: 0 or the
// last error code.
int WriteEventFile(const std::string& name, const EventRecord& record);
// Reads the record with the same bounded retries: 0 (record read), or the error code; a short
// file gives kErrHandleEof.
int ReadEventFile(const std::string& name, std::string* bytes);

}  // namespace korvane
