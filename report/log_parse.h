// The tracker's log read line by line: the flavour of every packed message, bounces, loops and
// busy nodes by day. Its lines carry no year: each date is taken as the latest one not after
// the reference day.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/report_figures.h"

namespace korvane {

class TrackerLogParser {
 public:
  // reference_day: the Julian day of today (dates after it belong to the year before).
  TrackerLogParser(ReportFigures& figures, std::string file, int64_t reference_day);
  void Line(std::string_view line, int64_t number, bool cut);

 private:
  ReportFigures& figures_;
  std::string file_;
  int reference_year_ = 0;
  int64_t reference_day_ = 0;
};

}  // namespace korvane
