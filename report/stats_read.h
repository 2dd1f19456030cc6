// The statistics files of the netmail areas read for the report: the number of counters and
// the ones with the largest totals.
#pragma once

#include <string>

#include "report/report_figures.h"

namespace korvane {

StatFileFigures ReadStatisticsFile(const std::string& path);

}  // namespace korvane
