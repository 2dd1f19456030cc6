// The chunked line reader: lines are cut out of a 256 KB buffer; only a line that crosses the
// buffer's end is copied.
#include "report/line_source.h"

#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/platform.h"

namespace korvane {

namespace {

// Cuts a file into lines and hands each to the handler as a view, either straight into the read
// buffer or into the carry string when the line began in an earlier read. Such a view holds only
// during the call, since the buffer is refilled and the carry cleared afterwards. Three things
// outlive a single read: the carry, its cut flag and the note of a CR still waiting for its LF.
constexpr size_t kChunk = 256 * 1024;

// The "path: " in front is relied on: ReasonBeside strips exactly this prefix.
Status Failure(const std::string& path, const Status& cause) {
  return Status::Error(1, path + ": " + StatusReason(cause));
}

}  // namespace

Status ReadFileLines(const std::string& path, const LineHandler& on_line) {
  PathInfo info;
  Status status = PlatformStatPath(path, &info);
  if (!status.ok()) return Failure(path, status);
  if (!info.is_regular) return Status::Error(1, path + ": not a regular file");
  FileHandle file;
  status = OpenRetry(path, OpenMode::kRead, &file);
  if (!status.ok()) return Failure(path, status);
  std::vector<char> buffer(kChunk);
  std::string carry;        // the start of a line that crossed the buffer's end
  bool carry_cut = false;
  bool after_cr = false;    // the last byte handed on was a CR: a LF right after it is its pair
  int64_t number = 0;
  auto emit = [&](std::string_view line, bool cut) { on_line(line, ++number, cut); };
  for (;;) {
    size_t got = 0;
    status = ReadRetry(file, buffer.data(), buffer.size(), &got);
    if (!status.ok()) {
      IgnoreStatus(CloseFile(file), "the read failed already: that failure is the one reported");
      return Failure(path, status);
    }
    if (got == 0) break;
    const char* p = buffer.data();
    const char* end = p + got;
    // A read that ends between CR and LF would otherwise yield an extra empty line. The byte
    // exists, as got is not 0 here.
    if (after_cr && *p == '\n') p++;
    after_cr = false;
    while (p < end) {
      const char* eol = p;
      while (eol < end && *eol != '\n' && *eol != '\r') eol++;
      if (eol == end) {
        // With 4000 bytes carried, room is 96: the rest of the line is dropped and only sets the
        // cut flag.
        const size_t room = kMaxReportLine - std::min(carry.size(), kMaxReportLine);
        const size_t take = std::min(static_cast<size_t>(end - p), room);
        carry.append(p, take);
        carry_cut = carry_cut || take < static_cast<size_t>(end - p);
        break;
      }
      std::string_view line(p, static_cast<size_t>(eol - p));
      if (!carry.empty() || carry_cut) {
        const size_t room = kMaxReportLine - std::min(carry.size(), kMaxReportLine);
        carry_cut = carry_cut || line.size() > room;
        carry.append(line.substr(0, room));
        emit(carry, carry_cut);
        carry.clear();
        carry_cut = false;
      } else if (line.size() > kMaxReportLine) {
        emit(line.substr(0, kMaxReportLine), true);
      } else {
        emit(line, false);
      }
      if (*eol == '\r') {
        if (eol + 1 < end) {
          if (eol[1] == '\n') eol++;
        } else {
          after_cr = true;
        }
      }
      p = eol + 1;
    }
  }
  // A last line without a line end is still in the carry; a file that ends in a line end adds no
  // empty line.
  if (!carry.empty() || carry_cut) emit(carry, carry_cut);
  return CloseFile(file).ok() ? Status::Ok() : Status::Error(1, path + ": cannot be closed");
}

}  // namespace korvane
