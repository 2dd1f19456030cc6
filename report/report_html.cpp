// The HTML page: heading, totals, the charts in a fixed order (messages, bytes, destinations,
// next hops, flavours, bounces/loops/busy per day, busy nodes), statistics tables and the list
// of input lines that were skipped.
#include "report/report_render.h"

#include "common/strings.h"
#include "report/report_svg.h"

namespace korvane {

namespace {

// Builds the whole page as one string from figures that are already complete; nothing is read or
// counted from files here. The range's sums and day labels are made once and shared by the charts,
// each of which is an SVG text wrapped by Figure. File names, problem texts and the heading are
// escaped where they enter the page, while chart labels are left to the chart functions, which
// escape them themselves. Sections stay in place without input, so a missing log shows as "none"
// above empty charts.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 8px;text-align:right}"
    "th{background:#eee}td.l,th.l{text-align:left}"
    ".chart text{font-size:12px;fill:#333}.grid{stroke:#ddd}"
    "figure{margin:0 0 1em 0}figcaption{font-weight:bold;margin-bottom:4px}"
    ".problems li{font-family:monospace}";

// Only the caption is escaped. The id, total and svg go in as they are, so they must be ready
// markup; an empty total leaves out the "total" part.
std::string Figure(const std::string& id, const std::string& caption, const std::string& total,
                   const std::string& svg) {
  return "<figure id=\"" + id + "\"><figcaption>" + EscapeHtml(caption) +
         (total.empty() ? "" : " &#8212; total <span class=\"total\">" + total + "</span>") +
         "</figcaption>\n" + svg + "</figure>\n";
}

// Keeps the order of TopNodes, by messages, so the bar lengths fall from top to bottom. Bytes
// appear only as a note beside the value. The label is not escaped here, since RankedBarChart does
// it and a second pass would show the entities.
std::vector<RankedBar> NodeBars(const std::unordered_map<uint64_t, NodeFigures>& nodes) {
  std::vector<RankedBar> bars;
  for (const auto& [address, f] : TopNodes(nodes)) {
    bars.push_back({FormatAddress(address), f.messages, "(" + IntToStr(f.bytes) + " bytes)"});
  }
  return bars;
}

// Name and id are inserted unescaped: pass fixed texts only.
std::string Row(const std::string& name, int64_t value, const std::string& id) {
  return "<tr><th class=\"l\">" + name + "</th><td id=\"" + id + "\">" + IntToStr(value) +
         "</td></tr>\n";
}

}  // namespace

// The index is not checked; it must lie from 0 to kFlavourCount - 1.
std::string FlavourLabel(int flavour) { return std::string(kFlavours[flavour].name); }

std::string RenderHtml(const ReportFigures& f, const ReportHeading& heading) {
  const DayFigures sum = RangeTotals(f);
  std::vector<std::string> labels;
  // Both ends are included, so there are as many labels as entries in f.days, and label i belongs
  // to day i.
  for (int64_t d = f.first_day; d <= f.last_day; d++) labels.push_back(DayText(d));
  // Picks one counter out of each day through a pointer to member, so a chart for another counter
  // needs only its field. The values keep the order of the days, which the chart matches to the
  // labels by index.
  auto series = [&](const char* name, const char* color, int64_t DayFigures::*field) {
    DaySeries s{name, color, {}};
    for (const DayFigures& d : f.days) s.values.push_back(d.*field);
    return s;
  };
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Korvane traffic report " + DayText(f.first_day) + " to " + DayText(f.last_day) +
      "</title><style>" + kStyle + "</style></head>\n<body>\n";
  page += "<h1>Korvane traffic report</h1>\n<p id=\"range\">From <b>" + DayText(f.first_day) +
          "</b> to <b>" + DayText(f.last_day) + "</b> (" + IntToStr(f.last_day - f.first_day + 1) +
          " days); made " + EscapeHtml(heading.generated) + " from " + EscapeHtml(heading.config_path) +
          ".</p>\n";
  page += "<table id=\"totals\">\n" + Row("Messages", sum.messages, "total-messages") +
          Row("Bytes", sum.bytes, "total-bytes") + Row("Bounces", sum.bounces, "total-bounces") +
          Row("Loops", sum.loops, "total-loops") + Row("Busy nodes met", sum.busy, "total-busy") +
          "</table>\n";

  page += "<h2>Traffic log: " + EscapeHtml(f.traffic_path.empty() ? "none" : f.traffic_path) + "</h2>\n";
  page += Figure("messages", "Messages per day", IntToStr(sum.messages),
                 DayBarChart("chart-messages", "messages", labels,
                             {series("messages", "#3b6ea8", &DayFigures::messages)}));
  page += Figure("bytes", "Bytes per day", IntToStr(sum.bytes),
                 DayBarChart("chart-bytes", "bytes", labels,
                             {series("bytes", "#5a9e4b", &DayFigures::bytes)}));
  page += Figure("destinations", "Top destinations (messages)", "",
                 RankedBarChart("chart-destinations", NodeBars(f.destinations), "#3b6ea8"));
  page += Figure("hops", "Top next hops (messages)", "",
                 RankedBarChart("chart-hops", NodeBars(f.hops), "#8a5aa8"));

  page += "<h2>Log: " + EscapeHtml(f.log_path.empty() ? "none" : f.log_path) + "</h2>\n";
  std::vector<RankedBar> flavours;
  int64_t packed = 0;
  // Flavours with no mail keep their bar, so the chart has the same rows in table order for any
  // range. The total adds up "Packed" lines of the log and need not equal the message total, which
  // does not come from that log.
  for (int fl = 0; fl < kFlavourCount; fl++) {
    flavours.push_back({FlavourLabel(fl), sum.flavours[fl], ""});
    packed += sum.flavours[fl];
  }
  page += Figure("flavours", "Flavours of packed mail", IntToStr(packed),
                 RankedBarChart("chart-flavours", flavours, "#c08a2b"));
  page += Figure("problems", "Bounces, loops and busy nodes per day",
                 IntToStr(sum.bounces + sum.loops + sum.busy),
                 DayBarChart("chart-problems", "events", labels,
                             {series("bounces", "#c0392b", &DayFigures::bounces),
                              series("loops", "#e67e22", &DayFigures::loops),
                              series("busy", "#7f8c8d", &DayFigures::busy)}));
  std::vector<RankedBar> busy;
  // These counts cover only busy lines whose address could be parsed, so they may add up to less
  // than the total of busy events above.
  for (const auto& [address, count] : TopCounts(f.busy_nodes)) {
    busy.push_back({FormatAddress(address), count, ""});
  }
  page += Figure("busy", "Nodes found busy most often", "",
                 RankedBarChart("chart-busy", busy, "#7f8c8d"));

  page += "<h2>Statistics files</h2>\n";
  if (f.statistics.empty()) page += "<p>None configured.</p>\n";
  for (const StatFileFigures& s : f.statistics) {
    page += "<h3>" + EscapeHtml(s.path) + "</h3>\n";
    if (!s.problem.empty()) page += "<p class=\"stat-problem\">" + EscapeHtml(s.problem) + "</p>\n";
    // A file without counters gets its heading, and its problem if there is one, but no empty
    // table.
    if (s.largest.empty()) continue;
    page += "<table class=\"stats\"><tr><th>counter</th><th class=\"l\">node</th><th>bytes</th>"
            "<th>count</th></tr>\n";
    for (const StatCounter& c : s.largest) {
      page += "<tr><td>" + IntToStr(c.key) + "</td><td class=\"l\">" + FormatAddress(c.address) +
              "</td><td>" + IntToStr(c.total) + "</td><td>" + IntToStr(c.count) + "</td></tr>\n";
    }
    page += "</table><p>" + IntToStr(static_cast<int64_t>(s.counters)) +
            " counters in the file (all time); the largest shown.</p>\n";
  }

  page += "<h2>Skipped input</h2>\n";
  if (f.problem_count == 0) {
    page += "<p id=\"no-problems\">Every line was read.</p>\n";
  } else {
    // The count covers all problems, the list only those kept: with 250 problems the text says 250
    // and 100 items follow.
    page += "<p><span id=\"problem-count\">" + IntToStr(f.problem_count) +
            "</span> lines or files could not be read and were skipped.</p>\n<ul class=\"problems\">\n";
    for (const InputProblem& p : f.problems) {
      page += "<li>" + EscapeHtml(p.file) + (p.line > 0 ? " line " + IntToStr(p.line) : "") +
              ": " + EscapeHtml(p.what) + "</li>\n";
    }
    page += "</ul>\n";
  }
  return page + "</body></html>\n";
}

}  // namespace korvane
