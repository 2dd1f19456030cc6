// The start time is read between two readings of the UTC offset, so that the offset stored with
// it is the one in force at that moment.
#include "tracker/core/start_time.h"

#include "common/dates.h"
#include "common/time_zone.h"

namespace korvane {

void TakeStartTime(RunContext& ctx) {
  // Under a TZ keyword local time is UTC turned by that zone, not the system's local clock.
  if (!ctx.settings.TZ.empty()) UseZoneForLocalTime(ctx.tz);
  int32_t before = 0;
  int32_t after = 0;
  DosDateTime start = 0;
  do {
    before = UtcOffset(ctx.tz);
    start = NowDosQuick();
    after = UtcOffset(ctx.tz);
  } while (before != after);
  ctx.state.run_start = start;
  ctx.state.run_utc_offset = after;
  const DateTimeParts parts = UnpackDosDateTime(start);
  ctx.state.now_slot = HalfHourSlot(parts.hour, parts.minute, after);
}

}  // namespace korvane
