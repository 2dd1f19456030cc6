// The compiler's configuration file Tavisk.cfg: line preparation with
// %ENV% references, keywords matched as prefixes in table order, and their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log.h"
#include "nodelist/compiler/compiler_settings.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

inline constexpr const char* kConfigFileName = "Tavisk.cfg";

// The longest physical line of the file; a longer one ends the run as a bad line.
inline constexpr size_t kMaxConfigLine = 65536;

// Code-page-866 upper case: ASCII letters, A0..AF lowered by 32, E0..EF lowered by 80.
std::string UpperCase866(const std::string& text);
// "%NAME%" replaced by the environment variable's value (empty if unset); an unterminated
// reference takes the rest of the line as its name; a "%" right after a closing "%" is copied.
std::string ExpandEnvironment(const std::string& line);
// Splits file text into lines at CR LF, CR or LF, each cut to 255 characters.
std::vector<std::string> SplitConfigLines(const std::string& text);

// Where Tavisk.cfg is: the current directory, else beside the program; "" when in neither.
std::string FindCompilerConfig();

// Reads the configuration file, choosing the file of every list keyword as it comes. A file
// that is no regular file is a read error; a line longer than kMaxConfigLine gives
// "Error in line " + N + " of " + path.
Status ReadCompilerConfig(const std::string& path, CompilerSettings* settings, CompilerLog* log);
// One physical line of the file (cut to 255): skipped when empty or a comment, else expanded,
// TAB and BS made blanks, trimmed left and applied.
Status ApplyRawConfigLine(const std::string& raw, CompilerSettings* settings, CompilerLog* log);
// One prepared configuration line (already expanded, blanks in place of TAB/BS, trimmed left).
Status ApplyConfigLine(const std::string& line, CompilerSettings* settings, CompilerLog* log);

}  // namespace korvane
