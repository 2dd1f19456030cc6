// The traffic log read entry by entry: the day an entry was packed, its destination, its next
// hop and its size added to the figures; a cut entry or a line of garbage is noted and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "report/report_figures.h"

namespace korvane {

// The Julian day of a "DD Mon YYYY" date, -1 when text is none.
int64_t ParseDayMonthYear(std::string_view text);
// The month 1..12 of a three-letter abbreviation, 0 when it is none.
int MonthOfAbbrev(std::string_view text);

class TrafficLogParser {
 public:
  TrafficLogParser(ReportFigures& figures, std::string file)
      : figures_(figures), file_(std::move(file)) {}
  void Line(std::string_view line, int64_t number, bool cut);
  // After the last line: an entry still open was cut short.
  void End();

 private:
  void Drop(int64_t line, const std::string& what);

  ReportFigures& figures_;
  std::string file_;
  bool inside_ = false;
  int64_t entry_line_ = 0;
  int64_t day_ = 0;
  bool has_to_ = false;
  bool has_hop_ = false;
  NetAddress to_;
  NetAddress hop_;
};

}  // namespace korvane
