// The start time is read between two readings of the UTC offset, so that the offset stored with
// it is the one in force at that moment.
#include "tracker/start_time.h"

#include "common/dates.h"

namespace korvane {

void TakeStartTime(RunContext& ctx) {
  int32_t before = 0;
  int32_t after = 0;
  DosDateTime start = 0;
  do {
    before = UtcOffset(ctx.tz);
    start = NowDosQuick();
    after = UtcOffset(ctx.tz);
  } while (before != after);
  ctx.state.RunStart = start;
  ctx.state.RunUtcOffset = after;
  const DateTimeParts parts = UnpackDosDateTime(start);
  ctx.state.NowSlot = HalfHourSlot(parts.hour, parts.minute, after);
}

}  // namespace korvane
