// The tracker's shared log (kept open, each line one write at the file's end), the raw
// line-by-line append of the file library, and the compiler's run-long log.
#include "common/log.h"

#include "common/files.h"
#include "common/log_append.h"
#include "common/strings.h"

namespace korvane {

std::string CompilerVersionText() {
  return std::string(kCompilerName) + " " + std::string(kCompilerVersionNumber) +
         std::string(kCompilerStage);
}

namespace {

constexpr size_t kMaxTagLength = 4;
constexpr size_t kMaxLevelsLength = 7;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kCompilerDatePattern = "DD NNN HH:II:SS";
constexpr std::string_view kCompilerTag = " TVK  ";
constexpr std::string_view kCantWriteLog = "Can't write to log";

// Opens the file for appending, creating it empty when missing (never truncating one that
// another process created meanwhile); the directory must exist.
int OpenForAppend(const std::string& file_name, FileHandle* file) {
  Status opened = OpenRetry(file_name, OpenMode::kReadWrite, file);
  if (!opened.ok()) {
    if (opened.code() != kErrFileNotFound) return opened.code();
    int created = CreateExclusive(file_name).code();
    if (created != 0 && created != kErrFileExists) return created;
    opened = OpenRetry(file_name, OpenMode::kReadWrite, file);
    if (!opened.ok()) return opened.code();
  }
  int64_t size = 0;
  Status status = FileSizeOf(*file, &size);
  if (status.ok()) status = SeekFile(*file, size);
  if (!status.ok()) return status.code();
  return 0;
}

int WriteText(FileHandle& file, std::string_view text) {
  if (text.empty()) return 0;
  return WriteRetry(file, text.data(), text.size()).code();
}

}  // namespace

void LogSetup(Log& log, std::string_view tag, std::string_view file_name,
              std::string_view levels) {
  log.tag = CutText(tag, kMaxTagLength);
  log.file_name = CutText(file_name);
  log.levels = CutText(levels, kMaxLevelsLength);
  log.is_null = SameTextNoCase(log.file_name, "NUL");
  log.failure_shown = false;
}

std::string FormatLogLine(const Log& log, char level, std::string_view text,
                          const DateTimeParts& now) {
  std::string line(1, level);
  line += FormatDateTime(now, kLogDatePattern);
  line += log.tag;
  line += ' ';
  line += text;
  return CutText(line);
}

namespace {

// A log that cannot be opened or written is said once on stderr; the run goes on without it.
void Append(Log& log, std::string_view line) {
  std::string bytes(line);
  bytes += kLineEnd;  // one write, so that a line is never torn from its end
  log.last_result = AppendKeptOpen(log.file_name, bytes);
  if (log.last_result == 0 || log.failure_shown) return;
  log.failure_shown = true;
  ConsoleErrorLine("Can't write to log " + log.file_name + ": " + ErrorText(log.last_result));
}

}  // namespace

void LogLine(Log& log, char level, std::string_view text) {
  if (level == '!') log.last_error_text = text;
  if (log.levels.find(level) == std::string::npos) return;
  std::string line = FormatLogLine(log, level, text, NowParts());
  if (!log.is_null) Append(log, line);
}

void LogEmptyLine(Log& log) {
  if (!log.is_null) Append(log, "");
}

void LogClearError(Log& log) { log.last_result = 0; }

int LogAppendRaw(const std::string& file_name, std::string_view text) {
  if (IsNullDeviceName(file_name)) return 0;
  FileHandle file;
  int result = OpenForAppend(file_name, &file);
  if (result != 0) return result;
  std::string line(text);
  line += kLineEnd;  // one write, so that a line is never torn from its end
  result = WriteText(file, line);
  const Status closed = CloseFile(file);
  if (!closed.ok() && result == 0) result = closed.code();
  return result;
}

std::string FormatCompilerLogLine(int level, std::string_view text, const DateTimeParts& now) {
  char level_char = level >= 0 && level < static_cast<int>(kCompilerLevels.size())
                        ? kCompilerLevels[level]
                        : ' ';
  std::string line = " ";
  line += level_char;
  line += ' ';
  line += FormatDateTime(now, kCompilerDatePattern);
  line += kCompilerTag;
  line += text;
  return line;
}

namespace {

// One stamped line into the open compiler log; "Can't write to log" on the console on failure.
void WriteCompilerLine(CompilerLog& log, int level, std::string_view text) {
  if (!log.open) return;
  std::string line = FormatCompilerLogLine(level, text, NowParts());
  line += kLineEnd;
  if (WriteText(log.file, line) != 0) ConsoleWriteLine(std::string(kCantWriteLog));
}

}  // namespace

bool CompilerLogOpen(CompilerLog& log, const std::string& file_name) {
  log.file_name = file_name;
  // At the file's end whatever the tracker or another program appends meanwhile.
  log.open = PlatformOpenAppend(file_name, &log.file).ok();
  if (!log.open) {
    ConsoleWriteLine("Can't open log file " + file_name);
    return false;
  }
  if (WriteText(log.file, kLineEnd) != 0) ConsoleWriteLine(std::string(kCantWriteLog));
  WriteCompilerLine(log, 1, "Begin, " + CompilerVersionText());
  return true;
}

void CompilerMessage(CompilerLog& log, std::string_view text, int level, int width) {
  if (width <= 0) {
    ConsoleWriteLine(std::string(text));
  } else {
    std::string piece(text);
    if (piece.size() < static_cast<size_t>(width)) piece.insert(0, width - piece.size(), ' ');
    ConsoleWrite(piece);
  }
  WriteCompilerLine(log, level, text);
}

bool CompilerLogClose(CompilerLog& log) {
  if (!log.open) return true;
  WriteCompilerLine(log, 1, "End, " + CompilerVersionText());
  log.open = false;
  if (!CloseFile(log.file).ok()) {
    ConsoleWriteLine("Can't close log file " + log.file_name);
    return false;
  }
  return true;
}

}  // namespace korvane
