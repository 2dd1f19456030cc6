// Traffic-log entries built from the header block of the packed message, each appended in one
// write to the traffic log kept open for the run, and the busy report.
#include "tracker/scan/traffic_log.h"

#include <algorithm>

#include "common/log.h"
#include "common/log_append.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/core/run_context.h"

namespace korvane {

namespace {

// Writes one block of lines to the traffic log for a packed message and reports busy nodes.
// WriteTrafficEntry takes a consistent date and time, has the header block formatted, lets
// TrafficEntryLines arrange the lines and appends them in one go. The TRAFFICLOG setting doubles
// as the switch: it is set to NUL after a failed append, which silences the log for the rest of
// the run.
constexpr size_t kRulePiece = 20;
constexpr size_t kMaxSizeDigits = 10;
constexpr int kDateRereads = 5;
constexpr std::string_view kTrafficOff = "NUL";

}  // namespace

std::vector<std::string> TrafficEntryLines(const HeaderBlock& block, const TrafficEntry& entry,
                                           const DateTimeParts& packed_at, int weekday) {
  const std::string& rule = block.rule_line;
  std::string piece = rule.substr(0, kRulePiece);
  std::vector<std::string> lines;
  lines.push_back(piece + " Packed on " + DayAbbrev(weekday) +
                  FormatDateTime(packed_at, kTrafficDatePatternBlanks) + piece);
  lines.push_back(block.from_line);
  lines.push_back(block.to_line);
  // The X- lines appear only when their text is given, so the number of lines in an entry varies.
  if (!entry.replyaddr_text.empty()) lines.push_back("X-By : " + entry.replyaddr_text);
  if (!entry.from_line.empty()) lines.push_back("X-Fr : " + entry.from_line);
  if (!entry.to_line.empty()) lines.push_back("X-To : " + entry.to_line);
  lines.push_back(block.subject_line);
  lines.push_back("Via  : " + FormatAddress(entry.hop));
  std::string size = IntToStr(entry.text_bytes).substr(0, kMaxSizeDigits);
  // Leaves room for the digits and one closing rule character: a size of 1234 takes 5 places, so a
  // long enough rule makes the line exactly kTrafficLineMax wide. The test keeps the unsigned
  // subtraction from wrapping.
  size_t keep = kTrafficLineMax >= size.size() + 1 ? kTrafficLineMax - size.size() - 1 : 0;
  char rule_char = rule.empty() ? '-' : rule[0];
  lines.push_back(rule.substr(0, keep) + size + rule_char);
  for (std::string& l : lines) l = CutText(l, kTrafficLineMax);
  return lines;
}

void WriteTrafficEntry(RunContext& ctx, const MessageSource& source, const TrafficEntry& entry) {
  // A reference into the settings, so that the change after a failure lasts beyond this call.
  std::string& file = ctx.settings.TRAFFICLOG;
  if (file == kTrafficOff) return;
  // The date is read on both sides of the time, again while midnight passed in between.
  LocalDate date = ReadLocalDate();
  LocalTime time = ReadLocalTime();
  // If Monday's date is read and then 00:00:00, the second reading says Tuesday; that date is
  // taken and the time read again. Otherwise the entry would be dated almost a day early. The loop
  // is bounded, and normally ends in its first pass.
  for (int i = 0; i < kDateRereads; ++i) {
    LocalDate again = ReadLocalDate();
    bool same = again.weekday == date.weekday;
    date = again;
    if (same) break;
    time = ReadLocalTime();
  }
  DateTimeParts packed_at{date.year, date.month, date.day, time.hour, time.minute, time.second};
  HeaderBlock block = FormatHeaderBlock(source, entry.origin, entry.intl_dest,
                                        entry.packed_destination, ctx.settings.PRETTYMAIL,
                                        kHeaderBlockWidth,
                                        PackClockOfRunStart(ctx.state.run_start, &ctx.tz));
  // The entry's lines in one write: another program's lines never come between them.
  std::string bytes;
  for (const std::string& line : TrafficEntryLines(block, entry, packed_at, date.weekday)) {
    bytes += line;
    bytes += "\r\n";
  }
  if (AppendKeptOpen(file, bytes) != 0) {
    std::string text = "Can't write to traffic log " + file;
    ConsoleWriteLine(text + "\a");
    LogLine(ctx.log, '!', text);
    // Later entries return at once, so the failure is reported only once.
    file = std::string(kTrafficOff);
  }
}

// Acts only on kStatusBusy and then resets the status to 0, so the caller no longer sees an error;
// the busy node is still passed on to RaiseExitFloor. Other codes stay as they are.
void ReportBusy(RunContext& ctx, const NetAddress& busy_node, uint32_t* status) {
  if (*status != kStatusBusy) return;
  ConsoleWriteLine(FormatAddress(busy_node) + " is busy now");
  LogLine(ctx.log, '*', "Busy " + FormatAddress(busy_node));
  *status = 0;
  RaiseExitFloor(ctx, kExitDestinationBusy, FormatAddress(busy_node) + " is busy now");
}

}  // namespace korvane
