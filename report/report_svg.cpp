// The charts drawn as plain SVG elements with fixed sizes; axis texts and bars in classes
// that the page's style sheet colours.
#include "report/report_svg.h"

#include <algorithm>

#include "common/strings.h"

namespace korvane {

namespace {

// Draws two kinds of chart as SVG text: bars per day against a value axis, and horizontal bars
// with a label and a value. Each chart first finds its largest value and scales the rest to it, so
// an all-zero chart needs its own guard against dividing by zero. Coordinates pass through Coord
// or Num, and labels through EscapeHtml. With these sizes the plot of a day chart is 680 wide and
// 192 high, its base line at y 216.
constexpr int kWidth = 760;
constexpr int kHeight = 260;
constexpr int kLeft = 70;
constexpr int kRight = 10;
constexpr int kTop = 24;
constexpr int kBottom = 44;

std::string Num(int64_t v) { return IntToStr(v); }

// A coordinate with one decimal.
std::string Coord(double v) {
  // Adding half a unit away from zero before the cast rounds instead of truncating: 12.36 becomes
  // 124 tenths, written "12.4".
  const int64_t tenths = static_cast<int64_t>(v * 10 + (v >= 0 ? 0.5 : -0.5));
  const std::string whole = IntToStr(tenths / 10);
  const int64_t frac = tenths % 10 < 0 ? -(tenths % 10) : tenths % 10;
  // Between -1 and 0 the whole part is 0 and loses its sign, so the minus is added by hand: -0.26
  // gives -3 tenths and "-0.3".
  return (tenths < 0 && tenths / 10 == 0 ? "-" : "") + whole + "." + IntToStr(frac);
}

}  // namespace

// Fits element text and attributes in double quotes. The apostrophe is not replaced, so the result
// must not go into a single-quoted attribute. Tabs and line breaks become "?" as well, and a
// character of two bytes becomes two of them.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Bytes beyond ASCII are shown as they are in no code page we could know: as "?".
        out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                   ? '?'
                   : c;
    }
  }
  return out;
}

// Finds the smallest step of the form 1, 2 or 5 times a power of ten whose five steps reach max,
// then rounds max up to a multiple of it. For 37 the steps 1, 2 and 5 reach only 5, 10 and 25, so
// step is 10 and top 40. A max of 0 or less gives top 0, which callers must not divide by.
void NiceAxis(int64_t max, int64_t* top, int64_t* step) {
  if (max <= 0) {
    *top = 0;
    *step = 1;
    return;
  }
  int64_t power = 1;
  for (;;) {
    for (int64_t m : {1, 2, 5}) {
      const int64_t s = m * power;
      if (s * 5 >= max) {
        *step = s;
        *top = (max + s - 1) / s * s;
        return;
      }
    }
    power *= 10;
  }
}

std::string DayBarChart(const std::string& id, const std::string& unit,
                        const std::vector<std::string>& day_labels,
                        const std::vector<DaySeries>& series) {
  const size_t days = day_labels.size();
  int64_t max = 0;
  for (const DaySeries& s : series) {
    for (int64_t v : s.values) max = std::max(max, v);
  }
  int64_t top = 0, step = 1;
  NiceAxis(max, &top, &step);
  const double plot_w = kWidth - kLeft - kRight;
  const double plot_h = kHeight - kTop - kBottom;
  // Each day gets an equal slot; without days the whole width is one slot, which avoids a division
  // by zero.
  const double slot = days == 0 ? plot_w : plot_w / static_cast<double>(days);
  // The bars of a day share 80 percent of its slot, with a tenth left free on either side. The
  // lower limit of 1 keeps bars visible in long ranges, where a slot can be narrower than that.
  const double bar_w = std::max(1.0, slot * 0.8 / static_cast<double>(std::max<size_t>(1, series.size())));
  std::string svg = "<svg id=\"" + id + "\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    Num(kWidth) + "\" height=\"" + Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) +
                    " " + Num(kHeight) + "\" role=\"img\">\n";
  // The value axis: a line and a label at every step.
  svg += "<g class=\"y-axis\">";
  for (int64_t v = 0; v <= top; v += step) {
    // SVG counts y downwards, so larger values get a smaller y.
    const double y = kTop + plot_h - (top == 0 ? 0 : plot_h * static_cast<double>(v) / static_cast<double>(top));
    svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kWidth - kRight) + "\" y1=\"" + Coord(y) +
           "\" y2=\"" + Coord(y) + "\" class=\"grid\"/>";
    svg += "<text class=\"y-label\" x=\"" + Num(kLeft - 6) + "\" y=\"" + Coord(y + 4) +
           "\" text-anchor=\"end\">" + Num(v) + "</text>";
    if (top == 0) break;
  }
  svg += "<text class=\"unit\" x=\"4\" y=\"12\">" + EscapeHtml(unit) + "</text></g>\n";
  // The day axis.
  const size_t every = days <= 16 ? 1 : (days + 11) / 12;
  svg += "<g class=\"x-axis\">";
  for (size_t d = 0; d < days; d++) {
    // Up to 16 days each has a label; beyond that at most 12 are drawn. For 30 days every is 41 /
    // 12 = 3, so days 0, 3, 6 and so on are labelled.
    if (d % every != 0) continue;
    const double x = kLeft + slot * (static_cast<double>(d) + 0.5);
    // "2027-01-02" is shortened to "01-02"; other labels are shown whole.
    const std::string shown = day_labels[d].size() == 10 ? day_labels[d].substr(5) : day_labels[d];
    svg += "<text class=\"x-label\" x=\"" + Coord(x) + "\" y=\"" + Num(kHeight - kBottom + 16) +
           "\" text-anchor=\"middle\">" + EscapeHtml(shown) + "</text>";
  }
  svg += "</g>\n<g class=\"bars\">";
  for (size_t s = 0; s < series.size(); s++) {
    // Stops at the shorter of labels and values, so a series of a different length is not read
    // past its end.
    for (size_t d = 0; d < days && d < series[s].values.size(); d++) {
      const int64_t v = series[s].values[d];
      const double h = top == 0 ? 0 : plot_h * static_cast<double>(v) / static_cast<double>(top);
      // Series stand side by side within the slot, in the order given, each moved right by one bar
      // width.
      const double x = kLeft + slot * static_cast<double>(d) + slot * 0.1 + bar_w * static_cast<double>(s);
      svg += "<rect class=\"bar bar-" + EscapeHtml(series[s].name) + "\" data-day=\"" +
             EscapeHtml(day_labels[d]) + "\" data-value=\"" + Num(v) + "\" x=\"" + Coord(x) +
             "\" y=\"" + Coord(kTop + plot_h - h) + "\" width=\"" + Coord(bar_w) + "\" height=\"" +
             Coord(h) + "\" fill=\"" + series[s].color + "\"><title>" + EscapeHtml(day_labels[d]) +
             " " + EscapeHtml(series[s].name) + ": " + Num(v) + "</title></rect>";
    }
  }
  svg += "</g>\n";
  // A single series needs no legend. Entries are 140 apart from x 80, so five begin within the
  // width of 760.
  if (series.size() > 1) {
    svg += "<g class=\"legend\">";
    for (size_t s = 0; s < series.size(); s++) {
      const int x = kLeft + 10 + static_cast<int>(s) * 140;
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(kHeight - 16) + "\" width=\"10\" height=\"10\" fill=\"" +
             series[s].color + "\"/><text class=\"legend-label\" x=\"" + Num(x + 14) + "\" y=\"" +
             Num(kHeight - 7) + "\">" + EscapeHtml(series[s].name) + "</text>";
    }
    svg += "</g>\n";
  }
  return svg + "</svg>\n";
}

// Bars are drawn in the order given; ranking them is up to the caller. The color goes into the
// markup unescaped, so it must be a plain colour value.
std::string RankedBarChart(const std::string& id, const std::vector<RankedBar>& bars,
                           const std::string& color) {
  constexpr int kRow = 24;
  constexpr int kLabelW = 170;
  constexpr int kValueW = 190;
  // At least one row high, which leaves room for the word "none" when there are no bars.
  const int height = std::max<int>(kRow, static_cast<int>(bars.size()) * kRow) + 8;
  int64_t max = 0;
  for (const RankedBar& b : bars) max = std::max(max, b.value);
  const double plot_w = kWidth - kLabelW - kValueW;
  std::string svg = "<svg id=\"" + id + "\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    Num(kWidth) + "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " + Num(kWidth) +
                    " " + Num(height) + "\" role=\"img\">\n";
  if (bars.empty()) {
    svg += "<text class=\"empty\" x=\"10\" y=\"18\">none</text>\n";
  }
  for (size_t i = 0; i < bars.size(); i++) {
    const RankedBar& b = bars[i];
    const int y = 4 + static_cast<int>(i) * kRow;
    // The largest bar fills the 400 units between the label and value columns: with a max of 40, a
    // value of 10 is 100 wide.
    const double w = max == 0 ? 0 : plot_w * static_cast<double>(b.value) / static_cast<double>(max);
    svg += "<g class=\"row\"><text class=\"row-label\" x=\"" + Num(kLabelW - 8) + "\" y=\"" +
           Num(y + 15) + "\" text-anchor=\"end\">" + EscapeHtml(b.label) + "</text>";
    svg += "<rect class=\"bar\" data-label=\"" + EscapeHtml(b.label) + "\" data-value=\"" +
           Num(b.value) + "\" x=\"" + Num(kLabelW) + "\" y=\"" + Num(y + 2) + "\" width=\"" +
           Coord(w) + "\" height=\"" + Num(kRow - 6) + "\" fill=\"" + color + "\"><title>" +
           EscapeHtml(b.label) + ": " + Num(b.value) + "</title></rect>";
    // The value follows the end of its bar; the value column keeps room for it and the note beside
    // the longest one.
    svg += "<text class=\"row-value\" x=\"" + Coord(kLabelW + w + 6) + "\" y=\"" + Num(y + 15) +
           "\">" + Num(b.value) + (b.note.empty() ? "" : " " + EscapeHtml(b.note)) + "</text></g>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace korvane
