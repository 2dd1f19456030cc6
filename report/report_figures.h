// What the traffic report shows: the figures per day of the chosen range, the nodes mail went
// to and through, the counters of the statistics files, and what could not be read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/address.h"
#include "tracker/core/flavour.h"
#include "tracker/scan/statistics.h"

namespace korvane {

// The most damaged lines listed one by one; beyond them only counted.
inline constexpr size_t kMaxListedProblems = 100;
// The longest range a report covers, in days.
inline constexpr int64_t kMaxReportDays = 3660;
// How many nodes the top lists and statistics tables show.
inline constexpr size_t kTopCount = 10;

struct DayFigures {
  int64_t messages = 0;
  int64_t bytes = 0;
  int64_t bounces = 0;
  int64_t loops = 0;
  int64_t busy = 0;
  int64_t flavours[kFlavourCount] = {};
};

struct NodeFigures {
  int64_t messages = 0;
  int64_t bytes = 0;
};

// A line of an input file that was skipped, or a file that could not be read (line 0).
struct InputProblem {
  std::string file;
  int64_t line = 0;
  std::string what;
};

struct StatFileFigures {
  std::string path;
  std::string problem;               // why it could not be read, "" when read
  size_t counters = 0;               // counter records in the file
  std::vector<StatCounter> largest;  // the kTopCount counters with the largest totals
};

struct ReportFigures {
  int64_t first_day = 0;  // Julian day numbers of the range, both included
  int64_t last_day = 0;
  std::vector<DayFigures> days;  // one per day of the range
  // Keyed by the address packed into 64 bits (PackAddressKey).
  std::unordered_map<uint64_t, NodeFigures> destinations;
  std::unordered_map<uint64_t, NodeFigures> hops;
  std::unordered_map<uint64_t, int64_t> busy_nodes;
  std::string traffic_path;  // "" when the configuration names no traffic log
  std::string log_path;
  int64_t traffic_entries = 0;  // complete entries read, of any date
  int64_t log_lines = 0;
  std::vector<InputProblem> problems;  // the first kMaxListedProblems
  int64_t problem_count = 0;
  std::vector<StatFileFigures> statistics;

  DayFigures* Day(int64_t julian_day) {
    if (julian_day < first_day || julian_day > last_day) return nullptr;
    return &days[static_cast<size_t>(julian_day - first_day)];
  }
  void Problem(const std::string& file, int64_t line, std::string what) {
    if (problems.size() < kMaxListedProblems) problems.push_back({file, line, std::move(what)});
    problem_count++;
  }
};

uint64_t PackAddressKey(const NetAddress& a);
NetAddress UnpackAddressKey(uint64_t key);

// Sums over the range.
DayFigures RangeTotals(const ReportFigures& figures);

// The nodes with the most messages (then bytes, then address), at most kTopCount.
std::vector<std::pair<NetAddress, NodeFigures>> TopNodes(
    const std::unordered_map<uint64_t, NodeFigures>& nodes);
std::vector<std::pair<NetAddress, int64_t>> TopCounts(
    const std::unordered_map<uint64_t, int64_t>& nodes);

// "2027-01-02" for a Julian day number.
std::string DayText(int64_t julian_day);

}  // namespace korvane
