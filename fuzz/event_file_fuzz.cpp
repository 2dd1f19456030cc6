// Fuzz target for the current-event file: the input (after two bytes of run options) is the
// previous run's KOREVENT file, read when the run settles its event; the record written back
// must read again as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/dates.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "tracker/events/events.h"
#include "tracker/config/route_file.h"
#include "tracker/core/run_context.h"

using namespace korvane;

namespace {

DosDateTime At(int year, int month, int day, int minutes) {
  DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = minutes / 60;
  p.minute = minutes % 60;
  return PackDosDateTime(p);
}

// Events over the day and the week, with rules bound to some of them.
constexpr char kRoute[] =
    "ROUTEHOLD 2:50/1 2:*\n"
    "SCHED NIGHT 22:00 6:00 ALL\nROUTECRASH 2:50/2 2:5020/*\n"
    "SCHED DAY 6:00 22:00 MON|TUE|WED|THU|FRI\nROUTECRASH 2:50/2 2:5020/*\n"
    "SCHED WEEKEND 0:00 0:00 WKE\n"
    "SCHED NOON 12:00 13:00 ALL\nSENDDIRECT 2:50/*\n";

void Setup(RunContext& ctx, uint8_t options, uint8_t when) {
  ctx.state.home_dir = fuzz::WorkDir() + "/";
  ctx.settings.ADDRESS = {NetAddress{2, 50, 100, 0}};
  ctx.settings.TASKNUMBER = 1 + (options & 3);
  ctx.settings.COMMONSCHEDULING = options & 4;
  ctx.settings.FIDOFASTRESCAN = options & 8;
  ctx.settings.NODELIST = fuzz::WorkDir();
  ctx.settings.ROUTE = "route.rte";
  ctx.options.force_rescan = options & 16;
  ctx.options.event_given = options & 32;
  if (options & 64) ctx.options.forced_event = (options & 128) ? "NOON" : "NONE";
  // A start on any half hour of a week in December, the last day of the year included.
  ctx.state.run_start = At(2026, 12, 25 + (when % 7), (when / 7 % 48) * 30);
  ctx.state.run_utc_offset = ((when & 0x80) ? -1 : 1) * 3600 * (when % 13);
  PreparedLineReader reader(ctx.macros);
  reader.OpenText(kRoute, "route.rte");
  if (ParseRouteLines(ctx, reader).status != RouteParseResult::kOk) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::QuietStartWithSeedDir();
  if (dir.empty()) return 0;
  EventRecord r;
  r.event_name = "NIGHT";
  r.run_start = At(2026, 12, 26, 23 * 60);
  r.route_time = 0x5A5A1234;
  r.route_size = 120;
  r.dynamic_pending = 1;
  fuzz::WriteSeed(dir, "night", std::string("\x3f\x10", 2) + EncodeEventRecord(r));
  r.event_name = "NOON";
  r.event_rule_used = 1;
  fuzz::WriteSeed(dir, "noon", std::string("\xe8\x2d", 2) + EncodeEventRecord(r));
  fuzz::WriteSeed(dir, "unknown", std::string("\x00\x00", 2) + EncodeEventRecord(UnknownPreviousEvent()));
  fuzz::WriteSeed(dir, "short", std::string("\x08\x01\x01W32\x05NIGHT", 11));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RunContext ctx;
  Setup(ctx, data[0], data[1]);
  const std::string name = EventFileName(ctx);
  fuzz::PutFile(name, std::string(reinterpret_cast<const char*>(data + 2), size - 2));

  EventState ev;
  SelectCurrentEvent(ctx, ev);
  if (ctx.state.now_slot >= 48 || ctx.state.prev_slot >= 48) abort();
  if (ev.current_index >= static_cast<int>(ctx.rules.events.size())) abort();
  if (ev.fast_rescan_since != 0 && ev.fast_rescan_since != ev.previous_event.run_start) abort();
  if (ev.current_event.event_name.size() > kEventNameMax) abort();

  // What the file held, decoded, encodes to a record that decodes to the same fields.
  EventRecord first;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  if (DecodeEventRecord(bytes, &first)) {
    EventRecord again;
    if (!DecodeEventRecord(EncodeEventRecord(first), &again)) abort();
    if (EncodeEventRecord(again) != EncodeEventRecord(first)) abort();
    if (again.event_name != first.event_name || again.run_start != first.run_start) abort();
  }

  // The record of this run, written and read back.
  if (WriteEventFile(name, ev.current_event) != 0) abort();
  std::string stored;
  EventRecord read;
  if (ReadEventFile(name, &stored) != 0 || !DecodeEventRecord(stored, &read)) abort();
  if (EncodeEventRecord(read) != EncodeEventRecord(ev.current_event)) abort();
  return 0;
}
