// A statistics file read record by record after its header; a file whose length is no whole
// number of records has its last, partial record reported and left out.
#include "report/stats_read.h"

#include <algorithm>

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"

namespace korvane {

StatFileFigures ReadStatisticsFile(const std::string& path) {
  StatFileFigures out;
  out.path = path;
  FileHandle file;
  Status status = OpenRetry(path, OpenMode::kRead, &file);
  if (!status.ok()) {
    out.problem = StatusReason(status);
    return out;
  }
  std::string record(kStatRecordSize, '\0');
  size_t got = 0;
  status = ReadRetry(file, record.data(), record.size(), &got);
  if (!status.ok() || got != kStatRecordSize || record[0] != 'A' || record[1] != 'F') {
    out.problem = "no statistics file (its header is missing)";
  } else {
    std::vector<StatCounter> all;
    for (;;) {
      status = ReadRetry(file, record.data(), record.size(), &got);
      if (!status.ok()) {
        out.problem = StatusReason(status);
        break;
      }
      if (got == 0) break;
      if (got != kStatRecordSize) {
        out.problem = "its last record is cut short (" + IntToStr(static_cast<int64_t>(got)) +
                      " bytes): left out";
        break;
      }
      all.push_back(DecodeStatCounter(record));
    }
    out.counters = all.size();
    std::sort(all.begin(), all.end(), [](const StatCounter& a, const StatCounter& b) {
      return a.total != b.total ? a.total > b.total : a.count > b.count;
    });
    if (all.size() > kTopCount) all.resize(kTopCount);
    out.largest = std::move(all);
  }
  IgnoreStatus(CloseFile(file), "the file was only read");
  return out;
}

}  // namespace korvane
