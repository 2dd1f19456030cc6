// Reading a text file line by line in fixed-size chunks, so that a log of any length is read
// in constant memory; CR LF, LF or CR end a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace korvane {

// A longer line is handed on cut to this length, with `cut` set.
inline constexpr size_t kMaxReportLine = 4096;

using LineHandler = std::function<void(std::string_view line, int64_t number, bool cut)>;

// Calls on_line for every line of the file, numbered from 1. A failure names the file and the
// system's reason; the lines before it have been handed on.
Status ReadFileLines(const std::string& path, const LineHandler& on_line);

}  // namespace korvane
