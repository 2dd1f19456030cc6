// The plain-text summary: the same figures as the page, in columns, for cron mail.
#include "report/report_render.h"

#include "common/strings.h"

namespace korvane {

namespace {

// Appends one section after another to a single string: heading, range totals, a row per day,
// ranked nodes, flavours, busy nodes, statistics files and skipped input. The figures are only
// read, so all the layout lies in the widths given to Right and PadRight. An empty node list
// prints "none", while the statistics and skipped-input sections vanish when there is nothing to
// show.
std::string Right(int64_t v, size_t width) { return PadLeft(IntToStr(v), ' ', width); }

}  // namespace

std::string RenderText(const ReportFigures& f, const ReportHeading& heading) {
  const DayFigures sum = RangeTotals(f);
  // Both ends of the range count: the same first and last day gives 1 day.
  std::string t = "Korvane traffic report, " + DayText(f.first_day) + " to " + DayText(f.last_day) +
                  " (" + IntToStr(f.last_day - f.first_day + 1) + " days)\n";
  t += "Made " + heading.generated + " from " + heading.config_path + "\n";
  t += "Traffic log: " + (f.traffic_path.empty() ? std::string("none") : f.traffic_path) + "\n";
  t += "Log:         " + (f.log_path.empty() ? std::string("none") : f.log_path) + "\n\n";
  t += "Totals: " + IntToStr(sum.messages) + " messages, " + IntToStr(sum.bytes) + " bytes, " +
       IntToStr(sum.bounces) + " bounces, " + IntToStr(sum.loops) + " loops, " +
       IntToStr(sum.busy) + " busy\n\n";
  // Each heading ends where its column ends. After a ten-character date, messages ends at 10 + 11
  // = 21, bytes at 34, bounces at 43, loops at 50 and busy at 56, so a width changed in the rows
  // must be changed here too.
  t += "day          messages        bytes  bounces  loops  busy\n";
  for (int64_t d = f.first_day; d <= f.last_day; d++) {
    // A day's index is its distance from first_day, so the vector must hold an entry for each day
    // up to last_day.
    const DayFigures& day = f.days[static_cast<size_t>(d - f.first_day)];
    t += DayText(d) + Right(day.messages, 11) + Right(day.bytes, 13) + Right(day.bounces, 9) +
         Right(day.loops, 7) + Right(day.busy, 6) + "\n";
  }
  // Writes into t by reference, so the order of the calls is the order of the sections.
  auto nodes = [&](const char* title, const std::unordered_map<uint64_t, NodeFigures>& map) {
    t += std::string("\n") + title + "\n";
    const auto top = TopNodes(map);
    if (top.empty()) t += "  none\n";
    for (const auto& [address, n] : top) {
      t += "  " + PadRight(FormatAddress(address), ' ', 24) + Right(n.messages, 9) + " messages" +
           Right(n.bytes, 13) + " bytes\n";
    }
  };
  nodes("Top destinations:", f.destinations);
  nodes("Top next hops:", f.hops);
  t += "\nFlavours of packed mail:\n";
  for (int fl = 0; fl < kFlavourCount; fl++) {
    t += "  " + PadRight(FlavourLabel(fl), ' ', 24) + Right(sum.flavours[fl], 9) + "\n";
  }
  t += "\nNodes found busy most often:\n";
  const auto busy = TopCounts(f.busy_nodes);
  if (busy.empty()) t += "  none\n";
  for (const auto& [address, count] : busy) {
    t += "  " + PadRight(FormatAddress(address), ' ', 24) + Right(count, 9) + "\n";
  }
  for (const StatFileFigures& s : f.statistics) {
    t += "\nStatistics file " + s.path + ": " + IntToStr(static_cast<int64_t>(s.counters)) +
         " counters (all time)" + (s.problem.empty() ? "" : "; " + s.problem) + "\n";
    for (const StatCounter& c : s.largest) {
      t += "  counter " + Right(c.key, 5) + "  " + PadRight(FormatAddress(c.address), ' ', 20) +
           Right(c.total, 12) + " bytes" + Right(c.count, 9) + " times\n";
    }
  }
  if (f.problem_count > 0) {
    t += "\nSkipped input (" + IntToStr(f.problem_count) + "):\n";
    for (const InputProblem& p : f.problems) {
      // The line number is left out when it is 0 or less.
      t += "  " + p.file + (p.line > 0 ? " line " + IntToStr(p.line) : "") + ": " + p.what + "\n";
    }
  }
  return t;
}

}  // namespace korvane
