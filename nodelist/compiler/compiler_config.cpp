// Reading Tavisk.cfg: prepared lines, the keyword table and the values of each keyword; list
// keywords choose their file at once, in the nodelist directory in force.
#include "nodelist/compiler/compiler_config.h"

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/list_choice.h"
#include "nodelist/index_format.h"

namespace korvane {

namespace {

// The order here carries no meaning: matching follows kKeywords, and ApplyKeyword needs a case for
// each value.
enum class Keyword {
  kBaseDir, kForced, kScreen, kNodelist, kNetworkList, kRegionList, kZoneList, kDebug,
  kNumber, kLogFile, kNodediff, kKeepOldList
};

// The text must be in capitals, since it is compared with a line already passed through
// UpperCase866.
struct KeywordEntry {
  const char* text;
  Keyword keyword;
};

// Searched in this order; the first keyword the line begins with wins.
constexpr KeywordEntry kKeywords[] = {
    {"BASEDIR", Keyword::kBaseDir},         {"FORCED", Keyword::kForced},
    {"SCREEN", Keyword::kScreen},           {"NODELIST", Keyword::kNodelist},
    {"NETWORKLIST", Keyword::kNetworkList}, {"REGIONLIST", Keyword::kRegionList},
    {"ZONELIST", Keyword::kZoneList},       {"DEBUG", Keyword::kDebug},
    {"NUMBER", Keyword::kNumber},           {"LOGFILE", Keyword::kLogFile},
    {"NODEDIFF", Keyword::kNodediff},       {"KEEPOLDLIST", Keyword::kKeepOldList},
};

// An empty value means yes, so a bare "DEBUG" line switches the setting on. On a refused value
// *out keeps what it had.
Status ParseBoolean(const std::string& line, const std::string& value, bool* out) {
  const std::string v = UpperCaseStr(value);
  if (v.empty() || v == "YES" || v == "ON" || v == "1" || v == "TRUE") {
    *out = true;
  } else if (v == "NO" || v == "OFF" || v == "0" || v == "FALSE") {
    *out = false;
  } else {
    return Status::Error(kTavConfigError, "Incorrect use boolean keyword: " + line,
                         "YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0; nothing is YES)");
  }
  return Status::Ok();
}

Status SetBaseDir(const std::string& value, CompilerSettings* settings) {
  PathInfo info;
  if (value.empty() || !PlatformStatPath(value, &info).ok() || !info.is_directory) {
    return Status::Error(
        kTavConfigError, "Nodelist dir " + value + " not exist",
        value.empty() ? "the folder is missing" : value + " is not an existing folder");
  }
  // Later paths are made by plain concatenation with base_dir, so the slash must be part of it.
  settings->base_dir = WithTrailingSlash(value);
  return Status::Ok();
}

// One keyword's value; a refusal's detail says what is wrong (the caller adds the keyword).
Status ApplyKeyword(Keyword keyword, const std::string& value, const std::string& line,
                    CompilerSettings* settings, CompilerLog* log) {
  switch (keyword) {
    case Keyword::kBaseDir: return SetBaseDir(value, settings);
    case Keyword::kForced: return ParseBoolean(line, value, &settings->forced);
    case Keyword::kScreen: return ParseBoolean(line, value, &settings->screen);
    case Keyword::kDebug: return ParseBoolean(line, value, &settings->debug);
    case Keyword::kNumber: return ParseBoolean(line, value, &settings->by_number);
    // The number tells the kinds of list apart; RunCompiler counts an entry of kind 0 as a
    // nodelist when it decides whether to warn.
    case Keyword::kNodelist: return ChooseListFile(value, 0, settings, log);
    case Keyword::kNetworkList: return ChooseListFile(value, 1, settings, log);
    case Keyword::kRegionList: return ChooseListFile(value, 2, settings, log);
    case Keyword::kZoneList: return ChooseListFile(value, 3, settings, log);
    case Keyword::kKeepOldList: return ParseBoolean(line, value, &settings->keep_old_lists);
    case Keyword::kNodediff: {
      // Only the name after the last slash of either kind is kept: "old/nodediff.###" becomes
      // "nodediff.###", while "old/" leaves nothing and is refused. Repeated lines add up in
      // diff_specs.
      const size_t slash = value.find_last_of("/\\");
      const std::string spec = slash == std::string::npos ? value : value.substr(slash + 1);
      if (spec.empty()) {
        return Status::Error(kTavConfigError, "Nodediff mask is missing: " + line,
                             "a file name such as nodediff.### is expected");
      }
      settings->diff_specs.push_back(spec);
      return Status::Ok();
    }
    case Keyword::kLogFile:
      // A second LOGFILE line moves the log: the one in use is closed before its state is reused
      // for the new name.
      if (log->open) CompilerLogClose(*log);
      settings->log_file = value;
      CompilerLogOpen(*log, value);
      return Status::Ok();
  }
  return Status::Ok();
}


std::string ConfigLineErrorText(int line_number, const std::string& path) {
  return "Error in line " + std::to_string(line_number) + " of " + path;
}

}  // namespace

// Works byte by byte and never changes the length, which ApplyConfigLine relies on when it uses a
// position found in the upper-cased text on the original line. The lower-case letters lie in two
// separate runs, hence two offsets: A0 becomes 80, and E0 (224 - 80 = 144) becomes 90, right after
// the first run's 8F.
std::string UpperCase866(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') {
      ch = static_cast<char>(c - 32);
    } else if (c >= 0xA0 && c <= 0xAF) {
      ch = static_cast<char>(c - 32);
    } else if (c >= 0xE0 && c <= 0xEF) {
      ch = static_cast<char>(c - 80);
    }
  }
  return out;
}

// One pass from left to right; an inserted value is not scanned again, so a "%" inside it stays as
// it is. For example, "%DIR%%x" gives the value of DIR followed by "%x", because the third "%"
// comes directly after a closing one.
std::string ExpandEnvironment(const std::string& line) {
  std::string out;
  bool after_reference = false;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '%' || after_reference) {
      out.push_back(line[i]);
      after_reference = false;
      i++;
      continue;
    }
    const size_t close = line.find('%', i + 1);
    const std::string name =
        line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    out += GetEnv(name);
    if (close == std::string::npos) break;
    i = close + 1;
    after_reference = true;
  }
  // The values can make the line longer than the raw one, so the limit is applied again after
  // expansion.
  return CutText(out);
}

// Empty lines are kept but a line end at the very end adds none: "a", CR LF, CR LF, "b", LF gives
// "a", "" and "b".
std::vector<std::string> SplitConfigLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') end++;
    lines.push_back(CutText(std::string_view(text).substr(start, end - start)));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      end++;
    }
    start = end + 1;
  }
  return lines;
}

// A file in the current directory is returned as the bare name without a "/"; ConfigInUseLine uses
// this to know when to put the directory in front.
std::string FindCompilerConfig() {
  if (FileExists(kConfigFileName)) return kConfigFileName;
  const std::string beside =
      SplitPath(PlatformProgramPath()).directory + kConfigFileName;
  // With no program directory the path would be the bare name again, which was already tried
  // above.
  if (!SplitPath(beside).directory.empty() && FileExists(beside)) return beside;
  return "";
}

// Matches on the upper-cased copy but takes the value from the original line, so file names keep
// their case. In "NODELIST = Net.###" the match ends at 8, the blanks and "=" are skipped up to
// 11, and the value is "Net.###". The line must come without leading blanks, or no keyword
// matches.
Status ApplyConfigLine(const std::string& line, CompilerSettings* settings, CompilerLog* log) {
  const std::string upper = UpperCase866(line);
  // Nothing has to separate keyword and value, so "DEBUGNO" is DEBUG with "NO". A new keyword that
  // begins with the text of another must stand before it in the table.
  for (const KeywordEntry& k : kKeywords) {
    const std::string_view word = k.text;
    if (upper.compare(0, word.size(), word) != 0) continue;
    size_t v = word.size();
    while (v < line.size() && (line[v] == ' ' || line[v] == '=')) v++;
    const std::string value = TrimRightChar(std::string_view(line).substr(v), ' ');
    Status status = ApplyKeyword(k.keyword, value, line, settings, log);
    // The detail line names the keyword the line was taken for.
    if (!status.detail().empty()) {
      status = status.WithDetail(std::string(k.text) + ": " + status.detail());
    }
    return status;
  }
  const std::string first = ExtractWord(upper, 1);
  return Status::Error(kTavConfigError, "Unknown keyword " + upper,
                       (first.empty() ? upper : first) +
                           ": unknown keyword (BASEDIR, NODELIST, NETWORKLIST, REGIONLIST, "
                           "ZONELIST, NODEDIFF, KEEPOLDLIST, FORCED, SCREEN, DEBUG, NUMBER or "
                           "LOGFILE expected)");
}

// One physical line, cut to 255: comments and blank lines skipped, the rest prepared and applied.
Status ApplyRawConfigLine(const std::string& raw, CompilerSettings* settings, CompilerLog* log) {
  // Tested before expansion, so references inside a comment line are never looked up.
  if (raw.empty() || raw[0] == ';') return Status::Ok();
  std::string line = ExpandEnvironment(raw);
  // Done after expansion so that a TAB brought in by a variable's value is turned into a blank as
  // well.
  for (char& c : line) {
    if (c == '\t' || c == '\b') c = ' ';
  }
  line = TrimLeftChar(line, ' ');
  // A line that was only blanks, or an indented comment, is no keyword line either.
  if (line.empty() || line[0] == ';') return Status::Ok();
  return ApplyConfigLine(line, settings, log);
}

// Applies each line as soon as it is complete, so a failure leaves the settings of the earlier
// lines in place and perhaps the log open; CompilerExit closes it.
Status ReadCompilerConfig(const std::string& path, CompilerSettings* settings, CompilerLog* log) {
  const Status disk_error =
      Status::Error(kTavFileError, std::string(" Disk error while reading config ") + "Tavisk");
  // A device or a pipe in the file's place might never end: only a regular file is read.
  PathInfo info;
  // A failed stat is not an error here: the open that follows decides.
  if (PlatformStatPath(path, &info).ok() && !info.is_regular) return disk_error;
  FileHandle file;
  if (!OpenRetry(path, OpenMode::kRead, &file).ok()) return disk_error;
  settings->config_path = path;
  if (!GetFileDate(file, &settings->config_date).ok()) return disk_error;

  // The lines are taken as the file is read, so that a line without end stops the reading
  // once it passes kMaxConfigLine.
  std::string pending;  // the bytes of lines not yet complete
  int line_number = 0;
  bool at_end = false;
  char buffer[32768];
  while (!at_end) {
    size_t got = 0;
    if (!ReadRetry(file, buffer, sizeof buffer, &got).ok()) return disk_error;
    // The empty read that marks the end still runs the loop below once, which takes a last line
    // that has no line end.
    at_end = got == 0;
    pending.append(buffer, got);
    size_t start = 0;
    while (start < pending.size()) {
      size_t end = start;
      while (end < pending.size() && pending[end] != '\r' && pending[end] != '\n') end++;
      // Without its end, or with a CR that may still be followed by its LF, the line waits
      // for the next chunk; at the end of the file it is the last line.
      if (!at_end && (end == pending.size() || (pending[end] == '\r' && end + 1 == pending.size()))) {
        // Checked while the line is still incomplete, otherwise pending would grow with every
        // chunk. The line has not been counted yet, hence the + 1.
        if (end - start > kMaxConfigLine) {
          return Status::Error(kTavConfigError, ConfigLineErrorText(line_number + 1, path));
        }
        break;
      }
      // Blank and comment lines count too, so the number in a message is the physical line in the
      // file.
      ++line_number;
      if (end - start > kMaxConfigLine) {
        return Status::Error(kTavConfigError, ConfigLineErrorText(line_number, path));
      }
      const std::string raw = CutText(std::string_view(pending).substr(start, end - start));
      if (end < pending.size() && pending[end] == '\r' && end + 1 < pending.size() &&
          pending[end + 1] == '\n') {
        end++;
      }
      start = end + 1;
      Status status = ApplyRawConfigLine(raw, settings, log);
      if (!status.ok() && !status.detail().empty()) {
        status = status.WithDetail("Line " + std::to_string(line_number) + " of " + path + ": " +
                                   status.detail());
      }
      if (!status.ok()) return status;
    }
    // Keeps just the unfinished line for the next chunk. After a last line without a line end,
    // start is one past the size, hence the limit.
    pending.erase(0, start < pending.size() ? start : pending.size());
  }
  IgnoreStatus(CloseFile(file), "read only: every line was read");
  // Composed after the last line, so when BASEDIR occurs more than once the final one decides
  // where the index files are.
  settings->nodef_path = settings->base_dir + kNodefName;
  settings->nodex_path = settings->base_dir + kNodexName;
  return Status::Ok();
}

}  // namespace korvane
