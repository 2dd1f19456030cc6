// korvane-report's run: the command line, the configuration, the files read and the page or
// the text written.
#pragma once

namespace korvane {

// Exit codes of korvane-report.
inline constexpr int kReportDone = 0;
inline constexpr int kReportSkipped = 1;    // written, but some input could not be read
inline constexpr int kReportUsage = 16;     // a bad option or configuration
inline constexpr int kReportNotWritten = 32;

int ReportMain(int argc, char** argv);

}  // namespace korvane
