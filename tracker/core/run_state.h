// The run-wide state of one tracker run: home directory, start time, UTC half-hour slots,
// the exit floor and the flags through which the stages of the run talk to each other.
#pragma once

#include <cstdint>
#include <string>

#include "common/dates.h"

namespace korvane {

// The dynamic message base seen as a netmail area: FIDO, at DYNAMICPATH, no statistics.
struct DynamicAreaRecord {
  std::string Path;
};

struct RunState {
  std::string HomeDir;            // always ends in "/"
  DosDateTime RunStart = 0;       // local date and time of the start
  int32_t RunUtcOffset = 0;       // seconds to add to local time to get UTC
  uint8_t NowSlot = 0;            // UTC half-hour of the start, 0..47
  uint8_t PrevSlot = 0;           // UTC half-hour of the previous run's start
  int32_t ExitFloor = 0;          // the least exit code of an orderly end
  std::string ExitFloorReason;    // the line that raised ExitFloor to its value
  bool BlankLinePending = true;   // screen spacing before the first message line of an area
  bool ScanDynamicFirst = false;
  bool RescanDynamic = false;
  uint32_t PingAnswers = 0;       // PING replies and TRACE notices written this run
  bool PacketsUnpacked = false;
  bool HoursRulesPresent = false;
  bool LogActive = false;         // the configured log is set up (end of the configuration)
  DynamicAreaRecord DynamicArea;
};

// The UTC half-hour (0..47) of a local time given as hour and minute, with the offset in seconds
// that turns local time into UTC.
inline uint8_t HalfHourSlot(int hour, int minute, int32_t utc_offset) {
  int minutes = ((hour * 60 + minute) + utc_offset / 60 + 1440) % 1440;
  if (minutes < 0) minutes += 1440;
  return static_cast<uint8_t>(minutes / 30);
}

}  // namespace korvane
