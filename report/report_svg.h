// Inline SVG charts for the report page: bars per day (one or more series) and ranked
// horizontal bars. Every bar carries its label and value as attributes and as a title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Text made safe inside HTML and SVG elements and attributes.
std::string EscapeHtml(const std::string& text);

// The top of a value axis for values up to max and its step: 1, 2 or 5 times a power of ten,
// four or five steps to the top (max 0 gives 0 and step 1).
void NiceAxis(int64_t max, int64_t* top, int64_t* step);

struct DaySeries {
  std::string name;   // the legend's text and the bars' class suffix
  std::string color;  // fill
  std::vector<int64_t> values;  // one per day
};

// Bars per day; day_labels has one text per day ("2027-01-02"), shown as "01-02" on the axis
// (every day while there are at most 16, else every n-th).
std::string DayBarChart(const std::string& id, const std::string& unit,
                        const std::vector<std::string>& day_labels,
                        const std::vector<DaySeries>& series);

struct RankedBar {
  std::string label;
  int64_t value = 0;
  std::string note;  // shown after the value, e.g. the bytes
};

std::string RankedBarChart(const std::string& id, const std::vector<RankedBar>& bars,
                           const std::string& color);

}  // namespace korvane
