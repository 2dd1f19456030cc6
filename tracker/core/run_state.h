// The run-wide state of one tracker run: home directory, start time, UTC half-hour slots,
// the exit floor and the flags through which the stages of the run talk to each other.
#pragma once

#include <cstdint>
#include <string>

#include "common/dates.h"

namespace korvane {

// The dynamic message base seen as a netmail area: FIDO, at DYNAMICPATH, no statistics.
struct DynamicAreaRecord {
  std::string path;
};

struct RunState {
  std::string home_dir;            // always ends in "/"
  DosDateTime run_start = 0;       // local date and time of the start
  int32_t run_utc_offset = 0;      // seconds to add to local time to get UTC
  uint8_t now_slot = 0;            // UTC half-hour of the start, 0..47
  uint8_t prev_slot = 0;           // UTC half-hour of the previous run's start
  int32_t exit_floor = 0;          // the least exit code of an orderly end
  std::string exit_floor_reason;   // the line that raised exit_floor to its value
  bool blank_line_pending = true;  // screen spacing before the first message line of an area
  bool scan_dynamic_first = false;
  bool rescan_dynamic = false;
  uint32_t ping_answers = 0;       // PING replies and TRACE notices written this run
  bool packets_unpacked = false;
  bool hours_rules_present = false;
  bool log_active = false;         // the configured log is set up (end of the configuration)
  DynamicAreaRecord dynamic_area;
};

// The UTC half-hour (0..47) of a local time given as hour and minute, with the offset in seconds
// that turns local time into UTC.
inline uint8_t HalfHourSlot(int hour, int minute, int32_t utc_offset) {
  int minutes = ((hour * 60 + minute) + utc_offset / 60 + 1440) % 1440;
  if (minutes < 0) minutes += 1440;
  return static_cast<uint8_t>(minutes / 30);
}

}  // namespace korvane
