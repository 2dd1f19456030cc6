// The report as one self-contained HTML page (inline style and SVG, no script, nothing
// fetched) and as plain text for the console.
#pragma once

#include <string>

#include "report/report_figures.h"

namespace korvane {

struct ReportHeading {
  std::string config_path;
  std::string generated;  // "2027-01-02 23:46 local time"
};

std::string RenderHtml(const ReportFigures& figures, const ReportHeading& heading);
std::string RenderText(const ReportFigures& figures, const ReportHeading& heading);

// The flavour names in their table order, for the flavour chart and lines.
std::string FlavourLabel(int flavour);

}  // namespace korvane
