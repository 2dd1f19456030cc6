// The current event of a run: chosen by /E or by the clock, compared with the record the previous
// run left, and the record of this run written back for the next one.
#include "tracker/events/events.h"

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "tracker/config/route_file.h"
#include "tracker/core/end_run.h"
#include "tracker/scan/scan.h"

namespace korvane {

namespace {

// Time (in UTC, so that runs under any zone agree) and size of a file by name; both missing
// when there is no such file.
void StampOf(const std::string& name, uint32_t* time, uint32_t* size) {
  *time = kStampMissing;
  *size = kStampMissing;
  if (name.empty() || IsNullDeviceName(name) || !FileExists(name)) return;
  int64_t bytes = 0;
  if (!FileSizeByName(name, &bytes).ok()) return;
  DosDateTime date = 0;  // 0 when the file went away in between
  IgnoreStatus(FileUtcDateByName(name, &date), "0 when the file went away in between");
  *time = date;
  *size = static_cast<uint32_t>(bytes);
}

bool SameRule(const RoutingRule& a, const RoutingRule& b) {
  if (a.target != b.target || a.mask != b.mask || a.flavour != b.flavour ||
      a.condition != b.condition) {
    return false;
  }
  switch (a.condition) {
    case RuleCondition::InHours:
    case RuleCondition::NotInHours:
      return a.condition_address == b.condition_address;
    case RuleCondition::Flags:
      return a.condition_text == b.condition_text;
    case RuleCondition::None:
      break;
  }
  return true;
}

// The next bound rule of the event at or after `i`; rules.size() at the end. An empty name
// selects no rules.
size_t NextRuleOf(const RouteRules& rules, const std::string& name, size_t i) {
  if (name.empty()) return rules.routing.size();
  while (i < rules.routing.size() &&
         !(rules.routing[i].event_bound && rules.routing[i].event == name)) {
    ++i;
  }
  return i;
}

bool RuleSequencesEqual(const RouteRules& rules, const std::string& a, const std::string& b) {
  const size_t end = rules.routing.size();
  size_t i = NextRuleOf(rules, a, 0);
  size_t j = NextRuleOf(rules, b, 0);
  while (i < end && j < end) {
    if (!SameRule(rules.routing[i], rules.routing[j])) return false;
    i = NextRuleOf(rules, a, i + 1);
    j = NextRuleOf(rules, b, j + 1);
  }
  return i == end && j == end;
}

DosDateTime DateWithTime(int64_t julian_day, int minutes) {
  DateTimeParts p;
  JulianDayToDate(julian_day, &p.year, &p.month, &p.day);
  p.hour = minutes / 60;
  p.minute = minutes % 60;
  p.second = 0;
  return PackDosDateTime(p);
}

// Repeats the whole open-transfer-close sequence while another process holds the file, at most
// kRetryCount times with kRetryDelayMs between; any other error ends it at once.
template <typename Attempt>
int WithBoundedRetries(Attempt attempt) {
  int r = kErrNone;
  for (int round = 0; round < kRetryCount; ++round) {
    r = attempt();
    if (!IsRetryError(r)) return r;
    if (round + 1 < kRetryCount) PlatformSleepMs(kRetryDelayMs);
  }
  return r;
}

}  // namespace

std::string EncodeEventRecord(const EventRecord& r) {
  std::string out(kEventRecordSize, '\0');
  out[0] = static_cast<char>(r.version);
  for (size_t i = 0; i < 3 && i < r.platform_tag.size(); ++i) out[1 + i] = r.platform_tag[i];
  const std::string name = CutText(r.event_name, kEventNameMax);
  out[4] = static_cast<char>(name.size());
  for (size_t i = 0; i < name.size(); ++i) out[5 + i] = name[i];
  out[36] = static_cast<char>(r.event_rule_used);
  PutLe32(out.data() + 37, r.run_start);
  PutLe32(out.data() + 41, r.route_time);
  PutLe32(out.data() + 45, r.route_size);
  out[49] = static_cast<char>(r.dynamic_pending);
  PutLe32(out.data() + 50, r.index_time);
  PutLe32(out.data() + 54, r.index_size);
  return out;
}

bool DecodeEventRecord(const std::string& bytes, EventRecord* r) {
  if (bytes.size() < kEventRecordSize) return false;
  if (static_cast<uint8_t>(bytes[0]) != kEventRecordVersion) return false;
  if (bytes.compare(1, 3, kEventPlatformTag) != 0) return false;
  const size_t length = static_cast<uint8_t>(bytes[4]);
  if (length > kEventNameMax) return false;  // a name longer than its field: not our record
  r->version = kEventRecordVersion;
  r->platform_tag = kEventPlatformTag;
  r->event_name = bytes.substr(5, length);
  r->event_rule_used = static_cast<uint8_t>(bytes[36]);
  r->run_start = GetLe32(bytes.data() + 37);
  r->route_time = GetLe32(bytes.data() + 41);
  r->route_size = GetLe32(bytes.data() + 45);
  r->dynamic_pending = static_cast<uint8_t>(bytes[49]);
  r->index_time = GetLe32(bytes.data() + 50);
  r->index_size = GetLe32(bytes.data() + 54);
  return true;
}

EventRecord UnknownPreviousEvent() {
  EventRecord r;
  r.event_rule_used = 1;
  return r;
}

std::string EventFileName(const RunContext& ctx) {
  const std::string ext = ctx.settings.COMMONSCHEDULING ? "000" : TaskExt(ctx.settings.TASKNUMBER);
  return ctx.state.home_dir + "KOREVENT." + ext;
}

bool InWindow(int now, int start, int end) {
  if (start <= end) return start <= now && now < end;
  return now >= start || now < end;
}

int EventCurrentByTime(const RouteRules& rules, int now, int weekday, int month_day) {
  for (size_t i = 0; i < rules.events.size(); ++i) {
    const EventDefinition& e = rules.events[i];
    if (InWindow(now, e.start, e.end) && ((e.weekdays >> weekday) & 1) &&
        ((e.month_days >> month_day) & 1)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int EventByName(const RouteRules& rules, const std::string& name) {
  for (size_t i = 0; i < rules.events.size(); ++i) {
    if (rules.events[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

DosDateTime EventStartTimeOf(const EventDefinition* event, DosDateTime run_start) {
  const DateTimeParts p = UnpackDosDateTime(run_start);
  int64_t day = JulianDay(p.year, p.month, p.day);
  if (event == nullptr) return DateWithTime(day, 0);
  const int now = p.hour * 60 + p.minute;
  // After midnight inside a window that began yesterday: the occurrence started yesterday.
  if (event->start > event->end && now < event->end) --day;
  return DateWithTime(day, event->start);
}

bool EventHasRules(const RouteRules& rules, const std::string& name) {
  return NextRuleOf(rules, name, 0) < rules.routing.size();
}

bool SameRules(const RouteRules& rules, EventRecord& current, const EventRecord& previous) {
  if (current.event_name == previous.event_name) return true;
  if (!RuleSequencesEqual(rules, current.event_name, previous.event_name)) return false;
  // Without a current event no rule of it can have been used.
  if (!current.event_name.empty()) {
    current.event_rule_used = (current.event_rule_used || previous.event_rule_used) ? 1 : 0;
  }
  return true;
}

int ReadEventFile(const std::string& name, std::string* bytes) {
  return WithBoundedRetries([&]() -> int {
    FileHandle file;
    int r = PlatformOpen(name, OpenMode::kRead, &file).code();
    if (r != kErrNone) return r;
    bytes->assign(kEventRecordSize, '\0');
    size_t total = 0;
    while (r == kErrNone && total < kEventRecordSize) {
      size_t got = 0;
      r = PlatformRead(file, bytes->data() + total, kEventRecordSize - total, &got).code();
      if (r == kErrNone && got == 0) break;
      total += got;
    }
    const int closed = PlatformClose(&file).code();
    if (r == kErrNone && total < kEventRecordSize) r = kErrHandleEof;
    return r != kErrNone ? r : closed;
  });
}

int WriteEventFile(const std::string& name, const EventRecord& record) {
  const std::string bytes = EncodeEventRecord(record);
  return WithBoundedRetries([&]() -> int {
    FileHandle file;
    int r = PlatformOpen(name, OpenMode::kCreate, &file).code();
    if (r != kErrNone) return r;
    r = PlatformWrite(file, bytes.data(), bytes.size()).code();
    const int closed = PlatformClose(&file).code();
    return r != kErrNone ? r : closed;
  });
}

int ChooseCurrentEvent(RunContext& ctx) {
  // Weekday, day of the month and minute of the run's start.
  const DateTimeParts start = UnpackDosDateTime(ctx.state.run_start);
  const int weekday = DosWeekday(ctx.state.run_start) - 1;
  const int now = start.hour * 60 + start.minute;
  if (ctx.options.event_given) {
    if (ctx.options.forced_event.empty()) return -1;
    const int named = EventByName(ctx.rules, ctx.options.forced_event);
    if (named >= 0) return named;
    const std::string text = "Event " + ctx.options.forced_event + " not found";
    ConsoleWriteLine(text);
    LogLine(ctx.log, '!', text);
  }
  return EventCurrentByTime(ctx.rules, now, weekday, start.day);
}

void SelectCurrentEvent(RunContext& ctx, EventState& ev) {
  // This run's record with the stamps of the route file and the index.
  EventRecord& cur = ev.current_event;
  cur = EventRecord();
  cur.run_start = ctx.state.run_start;
  StampOf(RouteFilePath(ctx), &cur.route_time, &cur.route_size);
  StampOf(WithTrailingSlash(ctx.settings.NODELIST) + "NODEF.KVR", &cur.index_time, &cur.index_size);

  const DateTimeParts start = UnpackDosDateTime(ctx.state.run_start);
  ev.current_year = start.year;
  ev.latest_year = (start.month == 12 && start.day == 31) ? start.year + 1 : start.year;

  ev.current_index = ChooseCurrentEvent(ctx);
  const EventDefinition* event =
      ev.current_index >= 0 ? &ctx.rules.events[static_cast<size_t>(ev.current_index)] : nullptr;
  if (event != nullptr) cur.event_name = event->name;

  // When the current event began (the fast rescan looks no further back).
  ev.event_start_time = EventStartTimeOf(event, ctx.state.run_start);

  // The previous run's record.
  std::string bytes;
  const int r = ReadEventFile(EventFileName(ctx), &bytes);
  ev.previous_usable = r == kErrNone && DecodeEventRecord(bytes, &ev.previous_event);
  if (!ev.previous_usable) {
    ev.previous_event = UnknownPreviousEvent();
    const bool missing = r == kErrFileNotFound || r == kErrPathNotFound;
    LogLine(ctx.log, '#', missing ? "Event file not found" : "Event file version mismatch");
  }

  // The UTC half-hours of this run and of the previous one.
  ctx.state.now_slot = HalfHourSlot(start.hour, start.minute, ctx.state.run_utc_offset);
  const DateTimeParts prev = UnpackDosDateTime(ev.previous_event.run_start);
  ctx.state.prev_slot = HalfHourSlot(prev.hour, prev.minute, ctx.state.run_utc_offset);

  // The fast rescan looks at messages written since the previous run of the same day.
  const DosDateTime previous_start = ev.previous_event.run_start;
  ev.fast_rescan_since = (!ctx.options.force_rescan && ctx.settings.FIDOFASTRESCAN &&
                          ev.previous_usable &&
                          (previous_start >> 16) == (ctx.state.run_start >> 16))
                             ? previous_start
                             : 0;

  // A rule of the event used before still counts while its rules are the same; with no
  // current event there is nothing to carry.
  if (!cur.event_name.empty() && SameRules(ctx.rules, cur, ev.previous_event)) {
    cur.event_rule_used = ev.previous_event.event_rule_used;
  }

  // The event in force, on the screen and in the log.
  const std::string text =
      "Current event is " + (cur.event_name.empty() ? std::string("(none)") : cur.event_name);
  ConsoleWriteLine(text);
  ConsoleWriteLine("");
  LogLine(ctx.log, ' ', text);
}

void ApplyEventToSession(const EventState& ev, ScanSession& session) {
  session.routing.current_event = ev.current_event.event_name;
  session.fast_rescan_since = ev.fast_rescan_since;
}

void WriteCurrentEvent(RunContext& ctx, EventState& ev, const ScanSession& session) {
  EventRecord& cur = ev.current_event;
  cur.run_start = ctx.state.run_start;
  if (session.routing.event_rule_used && !cur.event_name.empty()) cur.event_rule_used = 1;
  cur.dynamic_pending = session.dynamic_pending ? 1 : 0;
  const std::string name = EventFileName(ctx);
  const int code = WriteEventFile(name, cur);
  if (code == kErrNone) return;
  // The next run would take the old event for this one's and poll and repack again.
  const std::string text = "Can't write current event (" + ErrorText(code) + ": " + name + ")";
  ConsoleWriteLine("");
  ConsoleWriteLine(text + "\a");
  LogLine(ctx.log, '!', text);
  RaiseExitFloor(ctx, kExitMailUnwritten);
}

}  // namespace korvane
