// Fuzz target for nodelist diffs and the report's log readers: the input is an old list and a
// diff (split at the first NUL), then the same bytes read as a traffic log and as a tracker log.
// A diff applies or fails with one of its reasons; a result always carries the CRC of its header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/compiler/nodediff.h"
#include "report/log_parse.h"
#include "report/traffic_parse.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::QuietStartWithSeedDir();
  if (dir.empty()) return 0;
  const std::string body = "Zone,2,Z\r\n,1,One\r\n";
  const std::string old_list =
      ";A old : " + std::to_string(NodelistCrc16(body)) + "\r\n" + body;
  const std::string new_body = "Zone,2,Z\r\n,2,Two\r\n";
  const std::string new_first = ";A new : " + std::to_string(NodelistCrc16(new_body));
  const std::string diff = old_list.substr(0, old_list.find('\r')) + "\r\nD1\r\nA1\r\n" +
                           new_first + "\r\nC1\r\nD1\r\nA1\r\n,2,Two\r\n";
  fuzz::WriteSeed(dir, "diff", old_list + std::string(1, '\0') + diff);
  fuzz::WriteSeed(dir, "traffic",
                  std::string(20, '-') + " Packed on Sun 03 Jan 2027 10:30:00 " +
                      std::string(20, '-') + "\r\nTo   : X, 2:5020/1\r\nVia  : 2:5020/1\r\n" +
                      std::string(74, '-') + "5-\r\n: 03 Jan 10:00:01 KVR  Packed 2:1/1 --> 2:1/2 Crash\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view old_list = input.substr(0, nul);
  const std::string_view diff = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  DiffResult result;
  const Status status = ApplyNodediff(old_list, diff, 11, &result);
  if (status.ok()) {
    uint16_t announced = 0;
    if (!HeaderCrc(result.first_line, &announced) || announced != result.crc) std::abort();
    if (result.text.empty() || result.text.back() != '\x1A') std::abort();
  } else if (status.code() != 11 || status.detail().empty()) {
    std::abort();
  }

  ReportFigures figures;
  figures.first_day = JulianDay(2027, 1, 1);
  figures.last_day = JulianDay(2027, 1, 3);
  figures.days.resize(3);
  TrafficLogParser traffic(figures, "traffic.log");
  TrackerLogParser log(figures, "korvane.log", figures.last_day);
  int64_t number = 0;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    traffic.Line(line, ++number, false);
    log.Line(line, number, false);
    start = end + 1;
  }
  traffic.End();
  int64_t messages = 0;
  for (const DayFigures& d : figures.days) messages += d.messages;
  if (messages > figures.traffic_entries || figures.problems.size() > kMaxListedProblems) std::abort();
  return 0;
}
