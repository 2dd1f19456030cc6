// The activity logs: the tracker's log, kept open and appended a whole line per write so that
// several programs can share one file, and the compiler's run-long log.
#pragma once

#include <string>
#include <string_view>

#include "common/dates.h"
#include "common/platform.h"

namespace korvane {

// Every level character the tracker writes: errors, notices, begin/end, messages, stages,
// details (blank) and trace.
inline constexpr std::string_view kLogLevelsAll = "!*+:# >";
inline constexpr std::string_view kTrackerLogTag = "KVR ";

// The tracker's log. The default value logs nowhere (as after LogSetup("KVR ", "NUL", "!")).
struct Log {
  std::string tag{kTrackerLogTag};  // at most 4 characters
  std::string file_name = "NUL";
  std::string levels = "!";         // at most 7 characters
  bool is_null = true;              // file_name is "NUL" in any case: nothing is written
  int last_result = 0;              // result of the last append, until LogClearError
  bool failure_shown = false;       // a failed append was reported on stderr (once a run)
  std::string last_error_text;      // the text of the last "!" line, written or not
};

// Sets tag (cut to 4), file name and enabled levels (cut to 7).
void LogSetup(Log& log, std::string_view tag, std::string_view file_name, std::string_view levels);

// The line as written: level, " DD NNN HH:II:SS ", tag, a blank, text; cut to 255 characters.
std::string FormatLogLine(const Log& log, char level, std::string_view text,
                          const DateTimeParts& now);

// Appends one line stamped with the local date and time when the level is enabled. A failure
// is not reported (the line is lost; last_result keeps the code). The text of a "!" line is kept
// in last_error_text whatever the levels.
void LogLine(Log& log, char level, std::string_view text);
// Appends an empty line whatever the levels (nothing when the log is "NUL").
void LogEmptyLine(Log& log);
void LogClearError(Log& log);

// Appends text and CR LF to the file (created when missing, its directory not), with the
// bounded retries on files held by other processes. Returns 0 or the error code. A "NUL" file
// name writes nothing and succeeds.
int LogAppendRaw(const std::string& file_name, std::string_view text);

// ---- The nodelist compiler's log ----

inline constexpr const char* kCompilerName = "Tavisk/W32";
// The compiler's own version: its banner and log lines show "Tavisk/W32 0.36/alpha", --version
// the number alone.
inline constexpr std::string_view kCompilerVersionNumber = "0.36";
inline constexpr std::string_view kCompilerStage = "/alpha";
// "Tavisk/W32 0.36/alpha".
std::string CompilerVersionText();
// Level characters of CompilerMessage, by index 0 to 3.
inline constexpr std::string_view kCompilerLevels = " *+!";

struct CompilerLog {
  FileHandle file;
  std::string file_name;
  bool open = false;
};

// " " level " " "DD NNN HH:II:SS" " TVK  " text (level by index, blank when out of range).
std::string FormatCompilerLogLine(int level, std::string_view text, const DateTimeParts& now);

// Opens the log (appended to, created when missing) and writes an empty line and the begin
// line; on failure "Can't open log file <name>" goes to the console and there is no log.
bool CompilerLogOpen(CompilerLog& log, const std::string& file_name);
// Writes text to the console (a whole line when width is 0, else right-aligned in width
// characters without line end) and, when the log is open, one log line.
void CompilerMessage(CompilerLog& log, std::string_view text, int level, int width);
// Writes the end line and closes; "Can't close log file <name>" when closing fails.
bool CompilerLogClose(CompilerLog& log);

}  // namespace korvane
