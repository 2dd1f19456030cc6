// Reading the configuration and route files line by line: %NAME% macros from DEFINE/UNDEFINE
// lines and the environment, TABs to blanks, comments cut, blank lines skipped, lines counted.
#include "tracker/config/prepared_line.h"

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"

namespace korvane {

namespace {

// Turns a file, or a text held in memory, into cleaned lines for a keyword parser.
// ReadPreparedLine pulls raw lines from ReadPhysicalLine, which takes bytes from buffer_ and calls
// FillBuffer when they run out, and passes them through PrepareLine until something is left to
// return. PrepareLine both reads and changes the shared macro table, so a DEFINE acts on the lines
// after it and not on earlier ones. Open or OpenText has to come before reading, as they reset the
// position, the flags and the line count.
constexpr std::size_t kReadChunk = 4096;

std::string EnvironmentValue(const MacroTable& table, const std::string& name) {
  if (table.environment) return table.environment(name);
  return GetEnv(name);
}

// Cuts the comment: the first ';' outside double quotes that starts the line or follows a blank.
void CutComment(std::string* s) {
  bool outside_quotes = true;
  for (std::size_t i = 0; i < s->size(); ++i) {
    const char c = (*s)[i];
    if (c == '"') {
      outside_quotes = !outside_quotes;
    } else if (c == ';' && outside_quotes && (i == 0 || (*s)[i - 1] == ' ')) {
      s->erase(i);
      return;
    }
  }
}

}  // namespace

void DefineMacro(MacroTable& table, std::string_view name, std::string_view value) {
  const std::string key = CutText(UpperCaseStr(name), kMaxMacroName);
  for (MacroEntry& entry : table.entries) {
    if (entry.name == key) {
      entry.value = std::string(value);
      return;
    }
  }
  table.entries.push_back(MacroEntry{key, std::string(value)});
}

void UndefineMacro(MacroTable& table, std::string_view name) {
  const std::string key = UpperCaseStr(name);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (it->name == key) {
      table.entries.erase(it);
      return;
    }
  }
}

std::string MacroValue(const MacroTable& table, std::string_view name) {
  const std::string key = UpperCaseStr(name);
  for (const MacroEntry& entry : table.entries) {
    // An entry with an empty value still ends the search, so DEFINE X with no value hides an
    // environment variable X.
    if (entry.name == key) return entry.value;
  }
  if (name.empty()) return "";
  // Environment names are case-sensitive here: the name as written first, then in capitals.
  std::string value = EnvironmentValue(table, std::string(name));
  if (value.empty() && key != name) value = EnvironmentValue(table, key);
  return value;
}

std::string ExpandMacros(const MacroTable& table, std::string_view line) {
  std::string s(line);
  std::size_t p = 0;
  while (p < kMaxTextLength) {
    const std::size_t open = s.find('%', p);
    if (open == std::string::npos) break;
    if (open + 1 < s.size() && s[open + 1] == '%') {
      s.erase(open, 1);
      p = open + 1;
      continue;
    }
    const std::size_t close = s.find('%', open + 1);
    const std::size_t ref_end = close == std::string::npos ? s.size() : close + 1;
    const std::size_t name_end = close == std::string::npos ? s.size() : close;
    const std::string value = MacroValue(table, std::string_view(s).substr(open + 1, name_end - open - 1));
    s.replace(open, ref_end - open, value);
    p = open + value.size();
  }
  return CutText(s);
}

std::string PrepareLine(MacroTable& table, std::string_view raw_line) {
  std::string s = ExpandMacros(table, raw_line.substr(0, kMaxTextLength));
  for (char& c : s) {
    if (c == '\t') c = ' ';
  }
  CutComment(&s);
  s = TrimBlanks(s);

  const FieldIndex fields = SplitFields(s);
  if (fields.size() >= 2) {
    const std::string keyword = UpperCaseStr(GetField(s, 1, fields));
    if (keyword == "DEFINE") {
      const std::string value = fields.size() == 2 ? "" : TrimBlanks(s.substr(fields[2]));
      DefineMacro(table, GetField(s, 2, fields), value);
      return "";
    }
    if (keyword == "UNDEFINE" && fields.size() == 2) {
      UndefineMacro(table, GetField(s, 2, fields));
      return "";
    }
  }
  return s;
}

std::string IoErrorText(const std::string& file_name) { return "I/O error in " + file_name; }

std::string LineErrorText(int line_number, const std::string& file_name) {
  return "Error in line " + std::to_string(line_number) + " of " + file_name;
}

struct PreparedLineReader::Source {
  FileHandle file;
};

PreparedLineReader::PreparedLineReader(MacroTable& macros) : macros_(macros) {}

PreparedLineReader::~PreparedLineReader() {
  if (source_ && source_->file.IsOpen()) {
    IgnoreStatus(CloseFile(source_->file),
                 "read only: nothing to lose");
  }
}

bool PreparedLineReader::Open(const std::string& path) {
  Close();
  name_ = path;
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  io_error_ = false;
  too_long_ = false;
  line_number_ = 0;
  source_ = std::make_unique<Source>();
  PathInfo info;
  // A path is refused here when it can be examined and proves not to be a regular file; when the
  // examination fails, OpenRetry decides.
  const bool refused = !IsNullDeviceName(path) && PlatformStatPath(path, &info).ok() &&
                       !info.is_regular;
  if (refused || !OpenRetry(path, OpenMode::kRead, &source_->file).ok()) {
    source_.reset();
    eof_ = true;
    return false;
  }
  return true;
}

void PreparedLineReader::OpenText(std::string content, const std::string& name) {
  Close();
  name_ = name;
  buffer_ = std::move(content);
  pos_ = 0;
  eof_ = true;  // nothing to read beyond the buffer
  io_error_ = false;
  too_long_ = false;
  line_number_ = 0;
}

bool PreparedLineReader::Close() {
  bool ok = true;
  if (source_ && source_->file.IsOpen()) ok = CloseFile(source_->file).ok();
  source_.reset();
  eof_ = true;
  return ok;
}

bool PreparedLineReader::FillBuffer() {
  // After OpenText eof_ is already set, so source_, which is null then, is not touched.
  if (eof_ || io_error_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[kReadChunk];
  std::size_t got = 0;
  if (!ReadRetry(source_->file, chunk, sizeof chunk, &got).ok()) {
    io_error_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, got);
  return true;
}

bool PreparedLineReader::ReadPhysicalLine(std::string* line) {
  line->clear();
  bool any = false;
  std::size_t length = 0;
  while (true) {
    if (pos_ >= buffer_.size() && !FillBuffer()) return any && !io_error_;
    const char c = buffer_[pos_++];
    any = true;
    if (c == '\n') return true;
    if (c == '\r') {
      // CR LF is one line end; a lone CR ends the line too.
      if (pos_ < buffer_.size() || FillBuffer()) {
        if (buffer_[pos_] == '\n') ++pos_;
      }
      return !io_error_;
    }
    if (++length > kMaxPhysicalLine) {
      too_long_ = true;
      return false;
    }
    if (line->size() < kMaxTextLength) line->push_back(c);
  }
}

LineRead PreparedLineReader::ReadPreparedLine(std::string* line) {
  if (too_long_) {  // reported once; the reading ends there
    line->clear();
    return LineRead::kTooLong;
  }
  std::string raw;
  while (ReadPhysicalLine(&raw)) {
    ++line_number_;
    *line = PrepareLine(macros_, raw);
    if (!line->empty()) return LineRead::kLine;
  }
  line->clear();
  if (too_long_) {
    // The failed read did not reach the count in the loop, so the long line is counted here for
    // line_number() to name it.
    ++line_number_;
    return LineRead::kTooLong;
  }
  return io_error_ ? LineRead::kIoError : LineRead::kEnd;
}

}  // namespace korvane
