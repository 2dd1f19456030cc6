// The figures' helpers: address keys, totals over the range, top lists and day texts.
#include "report/report_figures.h"

#include <algorithm>

#include "common/dates.h"
#include "common/strings.h"

namespace korvane {

// Turns addresses into map keys and back, and boils the collected maps and days down to what the
// page and the text show. The zone takes the top 16 bits, then net, node and point, so comparing
// two keys compares the addresses in that order: zone 2, net 5, node 1, point 0 gives
// 0x0002000500010000. The top lists use this to break ties. The casts widen each part before its
// shift, which would otherwise overflow an int.
uint64_t PackAddressKey(const NetAddress& a) {
  return (static_cast<uint64_t>(a.zone) << 48) | (static_cast<uint64_t>(a.net) << 32) |
         (static_cast<uint64_t>(a.node) << 16) | a.point;
}

NetAddress UnpackAddressKey(uint64_t key) {
  NetAddress a;
  a.zone = static_cast<uint16_t>(key >> 48);
  a.net = static_cast<uint16_t>(key >> 32);
  a.node = static_cast<uint16_t>(key >> 16);
  a.point = static_cast<uint16_t>(key);
  return a;
}

DayFigures RangeTotals(const ReportFigures& figures) {
  DayFigures sum;
  for (const DayFigures& d : figures.days) {
    sum.messages += d.messages;
    sum.bytes += d.bytes;
    sum.bounces += d.bounces;
    sum.loops += d.loops;
    sum.busy += d.busy;
    for (int f = 0; f < kFlavourCount; f++) sum.flavours[f] += d.flavours[f];
  }
  return sum;
}

std::vector<std::pair<NetAddress, NodeFigures>> TopNodes(
    const std::unordered_map<uint64_t, NodeFigures>& nodes) {
  std::vector<std::pair<uint64_t, NodeFigures>> all(nodes.begin(), nodes.end());
  // An unordered_map has no fixed order, so the comparison must leave no ties: keys are unique,
  // and the same input gives the same list.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.second.messages != b.second.messages) return a.second.messages > b.second.messages;
    if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
    return a.first < b.first;
  });
  if (all.size() > kTopCount) all.resize(kTopCount);
  std::vector<std::pair<NetAddress, NodeFigures>> top;
  for (const auto& [key, figures] : all) top.push_back({UnpackAddressKey(key), figures});
  return top;
}

std::vector<std::pair<NetAddress, int64_t>> TopCounts(
    const std::unordered_map<uint64_t, int64_t>& nodes) {
  std::vector<std::pair<uint64_t, int64_t>> all(nodes.begin(), nodes.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (all.size() > kTopCount) all.resize(kTopCount);
  std::vector<std::pair<NetAddress, int64_t>> top;
  for (const auto& [key, count] : all) top.push_back({UnpackAddressKey(key), count});
  return top;
}

// The padding gives years up to 9999 ten characters, the length by which DayBarChart recognises a
// date and drops its year.
std::string DayText(int64_t julian_day) {
  int year = 0, month = 0, day = 0;
  JulianDayToDate(julian_day, &year, &month, &day);
  return PadLeft(IntToStr(year), '0', 4) + "-" + PadLeft(IntToStr(month), '0', 2) + "-" +
         PadLeft(IntToStr(day), '0', 2);
}

}  // namespace korvane
