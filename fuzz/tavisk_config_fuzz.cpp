// Fuzz target for Tavisk.cfg: the input is the file, read as the compiler reads it (lines taken as
// they come) and, for comparison, split whole in memory; both must end the same way.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "nodelist/compiler/compiler_config.h"

using namespace korvane;

namespace {

// Nothing may reach outside the private folder: no "/" in the file, and an environment of
// names that stay inside as well. LOGFILE lines become comments: the open log is locked, and a
// list keyword that chose it would wait out its retries on every input.
std::string Confined(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '/') c = '_';
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') end++;
    std::string line = ExpandEnvironment(text.substr(start, end - start < 256 ? end - start : 255));
    for (char& c : line) {
      if (c == '\t' || c == '\b') c = ' ';
    }
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && UpperCase866(line.substr(first)).rfind("LOGFILE", 0) == 0) {
      text[start] = ';';
    }
    start = end + 1;
  }
  return text;
}

// The working folder, emptied for every input (a LOGFILE line may have made any file there),
// with a folder of lists for the list keywords and one list beside it. Every file has a date of
// its own, fixed: a list mask takes the newest file, so the dates the clock happened to give
// would let the two readings of one input choose different lists.
const time_t kListDate = 1797000000;

void FreshFolder() {
  const std::string run = fuzz::WorkDir() + "/run";
  fuzz::ClearDir(run);
  mkdir(run.c_str(), 0755);
  const std::string dir = run + "/nl";
  mkdir(dir.c_str(), 0755);
  fuzz::PutDatedFile(dir + "/nodelist.123", "Zone,2,Z\r\n", kListDate);
  fuzz::PutDatedFile(dir + "/nodelist.124", "Zone,2,Z\r\n", kListDate + 7 * 86400);
  fuzz::PutDatedFile(dir + "/net5020.001", ",1,A\r\n", kListDate + 3600);
  fuzz::PutDatedFile(run + "/NODELIST.001", "Zone,1,Z\r\n", kListDate - 86400);
}

// The configuration file, in the folder a list mask such as "*.*G" may choose it from.
void PutConfig(const std::string& path, const std::string& text) {
  fuzz::PutDatedFile(path, text, kListDate + 86400);
}

struct Outcome {
  Status status;
  CompilerSettings settings;
};

bool SameOutcome(const Outcome& a, const Outcome& b) {
  if (a.status.ok() != b.status.ok() || a.status.code() != b.status.code() ||
      a.status.message() != b.status.message()) {
    return false;
  }
  const CompilerSettings& x = a.settings;
  const CompilerSettings& y = b.settings;
  if (x.base_dir != y.base_dir || x.forced != y.forced || x.screen != y.screen ||
      x.debug != y.debug || x.by_number != y.by_number || x.log_file != y.log_file ||
      x.lists.size() != y.lists.size()) {
    return false;
  }
  for (size_t i = 0; i < x.lists.size(); ++i) {
    if (x.lists[i].name != y.lists[i].name || x.lists[i].kind != y.lists[i].kind ||
        x.lists[i].zone != y.lists[i].zone) {
      return false;
    }
  }
  return true;
}

void CloseLog(CompilerLog& log) {
  if (log.open) CompilerLogClose(log);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  fuzz::QuietStdout();
  const std::string dir = fuzz::SeedDir();
  if (!dir.empty()) {
    fuzz::WriteSeed(dir, "plain",
                    "; Tavisk configuration\r\nBASEDIR nl\r\nFORCED no\r\nSCREEN = off\r\n"
                    "NODELIST nodelist.*\r\nNETWORKLIST net5020.* 2\r\nNUMBER yes\r\n"
                    "DEBUG\r\nLOGFILE tavisk.log\r\n");
    fuzz::WriteSeed(dir, "env", "\tBASEDIR=%NLDIR%\n   ; indented\n\nzonelist %LIST%%x\rREGIONLIST net5020.001\n");
    fuzz::WriteSeed(dir, "self", "NODELIST *.*G\r\nUNKNOWN\r\n");
    fuzz::WriteSeed(dir, "errors", "NODELIST nodelist.*\nFORCED maybe\nUNKNOWN\n");
    fuzz::WriteSeed(dir, "dated", "BASEDIR nl\r\nNODELIST nodelist.*\r\nREGIONLIST *.* 2\r\n");
    fuzz::WriteSeed(dir, "cut", "NODELIST nodelist.12" + std::string(300, '3') + "\r\n\x8\x8SCREEN\r");
  }
  // Only these variables exist, so that %NAME% never brings a path from outside.
  clearenv();
  fuzz::FixClock();
  setenv("NLDIR", "nl", 1);
  setenv("LIST", "nodelist.*", 1);
  FreshFolder();
  if (chdir((fuzz::WorkDir() + "/run").c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = Confined(data, size);
  FreshFolder();
  const std::string path = "Tavisk.cfg";
  PutConfig(path, text);

  Outcome read;
  CompilerLog log;
  read.status = ReadCompilerConfig(path, &read.settings, &log);
  CloseLog(log);
  if (!read.status.ok() && read.status.code() != kTavConfigError &&
      read.status.code() != kTavFileError) {
    abort();
  }
  if (!read.status.ok() && read.status.message().empty()) abort();

  // The same lines split in memory, unless one is beyond the limit (the reader stops there).
  bool long_line = false;
  size_t run = 0;
  for (char c : text) {
    run = (c == '\r' || c == '\n') ? 0 : run + 1;
    if (run > kMaxConfigLine) long_line = true;
  }
  if (!long_line) {
    // In a fresh folder as well: a LOGFILE line of the first pass may have made a file that a
    // list keyword would now find. The configuration file is there again, as a list mask such
    // as "*.*G" may choose it.
    FreshFolder();
    PutConfig(path, text);
    Outcome split;
    CompilerLog log2;
    for (const std::string& raw : SplitConfigLines(text)) {
      split.status = ApplyRawConfigLine(raw, &split.settings, &log2);
      if (!split.status.ok()) break;
    }
    CloseLog(log2);
    if (!SameOutcome(read, split)) abort();
  } else if (read.status.ok()) {
    abort();
  }
  return 0;
}
