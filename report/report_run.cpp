// The report's steps: options, the range of days, KORVANE.CFG read for the log, traffic log and
// statistics files, each file read once from start to end, then the output.
#include "report/report_run.h"

#include <string>
#include <vector>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "report/line_source.h"
#include "report/log_parse.h"
#include "report/report_figures.h"
#include "report/report_render.h"
#include "report/stats_read.h"
#include "report/traffic_parse.h"
#include "tracker/config/config.h"
#include "tracker/config/config_parser.h"
#include "tracker/config/prepared_line.h"
#include "tracker/run/home_dir.h"
#include "tracker/core/run_context.h"
#include "tracker/core/version.h"

namespace korvane {

namespace {

// Runs the report from the command line to the exit code. The options fix the range of days, the
// configuration names the input files, and each parser adds to one ReportFigures object that is
// then rendered in a single pass. The range and its day slots must be set before a log is read,
// because the parsers look days up in them. Bad options or configuration end the run before output
// is made, whereas trouble with a log is collected as a problem and the report still appears.
const char* const kUsage =
    "Usage: korvane-report [options]\n"
    "  --days N         the last N days up to today (default 30)\n"
    "  --since DATE     from this day (YYYY-MM-DD) ...\n"
    "  --until DATE     ... up to this day (default today)\n"
    "  --text           the figures as plain text on the console\n"
    "  --output FILE    write the HTML page to FILE (default: the console)\n"
    "  --config FILE    read FILE instead of KORVANE.CFG in the home directory\n"
    "  --help, --version\n";

// The defaults give the last 30 days up to today. The days value only counts when since was not
// given, and it runs back from until if that was.
struct ReportOptions {
  int64_t days = 30;
  bool days_given = false;
  int64_t since = -1;  // Julian days, -1 when not given
  int64_t until = -1;
  bool text = false;
  std::string output;
  std::string config;
};

// "YYYY-MM-DD" as a Julian day, -1 when it is none.
int64_t ParseIsoDay(const std::string& text) {
  int32_t y = 0, m = 0, d = 0;
  // The order matters: the month is known to be 1 to 12 before DaysInMonth is asked, and the
  // length is checked before the fixed positions are read. Accepted years start at 1980, so a
  // valid day cannot be mistaken for the -1.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseInt(text.substr(0, 4), &y) ||
      !ParseInt(text.substr(5, 2), &m) || !ParseInt(text.substr(8, 2), &d) || y < 1980 ||
      y > 2107 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) {
    return -1;
  }
  return JulianDay(y, m, d);
}

// Returns false so that ParseOptions can report and fail in one statement.
bool UsageError(const std::string& text) {
  ConsoleErrorLine("korvane-report: " + text);
  ConsoleErrorLine("Try korvane-report --help");
  return false;
}

// Stops at the first bad argument, with the message already printed. An option given twice keeps
// its last value. Help and version are not known here, as ReportMain deals with them beforehand.
bool ParseOptions(int argc, char** argv, ReportOptions* o) {
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // Takes the next argument as the value and moves i past it, so the loop does not read it as an
    // option.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--text") {
      o->text = true;
    } else if (arg == "--days") {
      int32_t n = 0;
      if (!value(&v) || !ParseInt(v, &n) || n < 1 || n > kMaxReportDays) {
        return UsageError("--days needs a number of days from 1 to " + IntToStr(kMaxReportDays));
      }
      o->days = n;
      o->days_given = true;
    } else if (arg == "--since" || arg == "--until") {
      // A missing value and an unreadable date both end as -1 and share one message.
      const int64_t day = value(&v) ? ParseIsoDay(v) : -1;
      if (day < 0) return UsageError(arg + " needs a date such as 2027-01-02");
      (arg == "--since" ? o->since : o->until) = day;
    } else if (arg == "--output" || arg == "-o") {
      if (!value(&o->output) || o->output.empty()) return UsageError(arg + " needs a file name");
    } else if (arg == "--config") {
      if (!value(&o->config) || o->config.empty()) return UsageError("--config needs a file name");
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  // The flag is needed because an explicit --days 30 looks the same as the default.
  if (o->since >= 0 && o->days_given) return UsageError("--since and --days do not go together");
  return true;
}

// Writes the page under a temporary name beside the target, then renames it over.
Status WriteOutput(const std::string& path, const std::string& text) {
  const std::string dir = SplitPath(path).directory;
  // The temporary file lies in the target's directory, so the rename need not cross file systems.
  // The target is untouched until then, and a failed write leaves the earlier page in place.
  const std::string temp = RandomFileName(dir.empty() ? "." : dir) + ".tmp";
  FileHandle file;
  Status status = PlatformOpen(temp, OpenMode::kCreateNew, &file);
  if (!status.ok()) return status;
  status = WriteRetry(file, text.data(), text.size());
  // Closed even after a failed write, so the handle is not left open. A failed close counts as a
  // failure too, since written data may be refused only then; the first error is the one kept.
  const Status closed = CloseFile(file);
  if (status.ok()) status = closed;
  if (status.ok()) status = RenameReplace(temp, path);
  if (!status.ok()) IgnoreStatus(PlatformDelete(temp), "the failure to write is the one reported");
  return status;
}

std::string TwoDigits(int v) { return PadLeft(IntToStr(v), '0', 2); }

// What a failed read says, without the file's name in front: the problem line names the file.
std::string ReasonBeside(const Status& status, const std::string& file) {
  const std::string& text = status.message();
  const std::string named = file + ": ";
  // For the file "a.log", "a.log: not a regular file" becomes "not a regular file". A text without
  // the prefix, or shorter than it, is returned whole.
  return text.compare(0, named.size(), named) == 0 ? text.substr(named.size()) : text;
}

}  // namespace

int ReportMain(int argc, char** argv) {
  // A pass of its own, so that help and version answer even beside options that would be refused.
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      ConsoleWrite(kUsage);
      return kReportDone;
    }
    if (arg == "--version" || arg == "-V") {
      ConsoleWriteLine("korvane-report " + std::string(kVersionNumber));
      return kReportDone;
    }
  }
  ReportOptions options;
  if (!ParseOptions(argc, argv, &options)) return kReportUsage;

  const LocalTimeParts now = PlatformLocalTime(PlatformNowSeconds());
  const int64_t today = JulianDay(now.year, now.month, now.day);
  ReportFigures figures;
  figures.last_day = options.until >= 0 ? options.until : today;
  // The + 1 is there because both ends count: --days 1 gives a first day equal to the last.
  figures.first_day = options.since >= 0 ? options.since : figures.last_day - options.days + 1;
  if (figures.first_day > figures.last_day) {
    UsageError("--since is after --until");
    return kReportUsage;
  }
  // Also bounds the memory for the day slots reserved below.
  if (figures.last_day - figures.first_day + 1 > kMaxReportDays) {
    UsageError("a report covers at most " + IntToStr(kMaxReportDays) + " days");
    return kReportUsage;
  }
  // ReportFigures::Day checks only the range and then indexes this vector, so its size must match
  // the range exactly.
  figures.days.resize(static_cast<size_t>(figures.last_day - figures.first_day + 1));

  RunContext ctx;
  ctx.state.home_dir = FindHomeDir();
  if (!options.config.empty()) ctx.options.config_file_name = options.config;
  const std::string config_path = ConfigFilePath(ctx);
  PreparedLineReader reader(ctx.macros);
  if (!reader.Open(config_path)) {
    ConsoleErrorLine("Can't open file " + config_path);
    return kReportUsage;
  }
  const ConfigParseResult parsed = ParseConfigurationLines(ctx, reader);
  IgnoreStatus(reader.Close() ? Status::Ok() : Status::Error(1, ""), "the file was only read");
  if (parsed.status != ConfigParseResult::kOk) {
    ConsoleErrorLine(parsed.status == ConfigParseResult::kIoError
                         ? "Can't read file " + config_path
                         : "Error in line " + IntToStr(parsed.line) + " of " + config_path);
    if (!parsed.reason.empty()) ConsoleErrorLine(parsed.reason);
    return kReportUsage;
  }
  const Settings& s = ctx.settings;
  // Both an empty name and "NUL" mean that no such file is kept.
  auto configured = [](const std::string& name) { return name != "NUL" && !name.empty(); };

  if (configured(s.TRAFFICLOG)) {
    figures.traffic_path = s.TRAFFICLOG;
    TrafficLogParser traffic(figures, s.TRAFFICLOG);
    const Status status = ReadFileLines(s.TRAFFICLOG, [&](std::string_view line, int64_t n, bool cut) {
      traffic.Line(line, n, cut);
    });
    // Called after a failed read as well, since the lines before the failure have already been
    // handed on.
    traffic.End();
    if (!status.ok()) figures.Problem(s.TRAFFICLOG, 0, ReasonBeside(status, s.TRAFFICLOG));
  }
  if (configured(s.LOGFILE)) {
    figures.log_path = s.LOGFILE;
    // The reference is today, not the range's last day. If today is 10 Mar 2027 and --until is 1
    // Feb 2027, a line of 5 Mar must stay in 2027 and fall outside; measured against the last day
    // it would slip into 2026.
    TrackerLogParser log(figures, s.LOGFILE, today);
    const Status status = ReadFileLines(s.LOGFILE, [&](std::string_view line, int64_t n, bool cut) {
      log.Line(line, n, cut);
    });
    if (!status.ok()) figures.Problem(s.LOGFILE, 0, ReasonBeside(status, s.LOGFILE));
  }
  for (const AreaRecord& area : s.NETMAIL) {
    if (area.statistics_file.empty()) continue;
    figures.statistics.push_back(ReadStatisticsFile(area.statistics_file));
  }

  ReportHeading heading;
  heading.config_path = config_path;
  heading.generated = PadLeft(IntToStr(now.year), '0', 4) + "-" + TwoDigits(now.month) + "-" +
                      TwoDigits(now.day) + " " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) +
                      " local time";
  for (const InputProblem& p : figures.problems) {
    ConsoleErrorLine("! " + p.file + (p.line > 0 ? " line " + IntToStr(p.line) : "") + ": " + p.what);
  }
  // With 250 problems and 100 of them kept, this reports 150 more.
  if (figures.problem_count > static_cast<int64_t>(figures.problems.size())) {
    ConsoleErrorLine("! and " + IntToStr(figures.problem_count - static_cast<int64_t>(figures.problems.size())) +
                     " more lines skipped");
  }
  const std::string out = options.text ? RenderText(figures, heading) : RenderHtml(figures, heading);
  if (options.output.empty()) {
    ConsoleWrite(out);
  } else {
    const Status status = WriteOutput(options.output, out);
    if (!status.ok()) {
      ConsoleErrorLine("! Can't write " + options.output + ": " +
                       StatusReason(status));
      return kReportNotWritten;
    }
  }
  // Reached only when the output went out; a failed write has returned its own code, which takes
  // precedence over skipped lines.
  return figures.problem_count > 0 ? kReportSkipped : kReportDone;
}

}  // namespace korvane
