// Reading the configuration and route files line by line: %NAME% macros from DEFINE/UNDEFINE
// lines and the environment, TABs to blanks, comments cut, blank lines skipped, lines counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tracker/core/macro_table.h"

namespace korvane {

// The longest physical line either file may hold; a longer one is a bad line. (Only the first
// 255 characters of a line count, but a line without end, as from a device, must not be read
// forever.)
inline constexpr std::size_t kMaxPhysicalLine = 65536;
// The reason shown after "Error in line N" for such a line.
inline constexpr char kLineTooLongReason[] = "the line is longer than 65536 bytes";

// Upper-cases the name and cuts it to 31 characters; a redefinition keeps the list position.
void DefineMacro(MacroTable& table, std::string_view name, std::string_view value);
// Removes the entry of that (upper-cased) name, if any.
void UndefineMacro(MacroTable& table, std::string_view name);
// The table's value of the name (compared whole after upper-casing), else the environment
// variable of that name, else empty.
std::string MacroValue(const MacroTable& table, std::string_view name);
// Replaces every %NAME% by MacroValue(NAME) and "%%" by "%"; inserted values are not expanded
// again; the result is cut to 255.
std::string ExpandMacros(const MacroTable& table, std::string_view line);
// Everything done to one physical line: macros, TABs, comment, blanks at both ends, and
// DEFINE/UNDEFINE lines consumed. Empty when nothing is left for the keyword parser.
std::string PrepareLine(MacroTable& table, std::string_view raw_line);

// "I/O error in " + file name: the screen line for a read or close failure of either file.
std::string IoErrorText(const std::string& file_name);
// "Error in line " + N + " of " + file name: the screen line for a bad line of either file.
std::string LineErrorText(int line_number, const std::string& file_name);

enum class LineRead {
  kLine,     // *line holds the next prepared line (never empty)
  kEnd,      // end of file: *line is empty
  kIoError,  // the file could not be read: *line is empty
  kTooLong,  // the line numbered line_number() is longer than kMaxPhysicalLine: *line is empty
};

// A text file read through PrepareLine. Lines may end in CR LF, LF or CR; a line longer than
// 255 characters keeps its first 255 and loses the rest, one longer than kMaxPhysicalLine ends
// the reading.
class PreparedLineReader {
 public:
  explicit PreparedLineReader(MacroTable& macros);
  ~PreparedLineReader();
  PreparedLineReader(const PreparedLineReader&) = delete;
  PreparedLineReader& operator=(const PreparedLineReader&) = delete;

  // Opens an existing file for reading (the name is matched ignoring case). False when it
  // cannot be opened or is no regular file (a device or a pipe might never end; the null
  // device reads as an empty file). `path` is also the name used in messages (file_name()).
  bool Open(const std::string& path);
  // Reads from text held in memory instead of a file.
  void OpenText(std::string content, const std::string& name);
  // The next line that is not empty after preparation.
  LineRead ReadPreparedLine(std::string* line);
  // Physical lines read so far (blank and comment lines included): after a kLine result, the
  // number of the line just returned.
  int line_number() const { return line_number_; }
  const std::string& file_name() const { return name_; }
  // Closes the file; false when closing failed.
  bool Close();

 private:
  // One physical line without its end; false at end of input (or on a read error, or when
  // the line grows beyond kMaxPhysicalLine: too_long_ is set).
  bool ReadPhysicalLine(std::string* line);
  bool FillBuffer();

  MacroTable& macros_;
  std::string name_;
  struct Source;
  std::unique_ptr<Source> source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool io_error_ = false;
  bool too_long_ = false;
  int line_number_ = 0;
};

}  // namespace korvane
