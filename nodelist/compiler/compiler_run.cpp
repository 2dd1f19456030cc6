// The nodelist compiler's run: banner, configuration, command line, the index-current check,
// the build, and the end through one exit routine that also cleans up after a failure.
#include "nodelist/compiler/compiler_run.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/index_builder.h"
#include "nodelist/compiler/index_current.h"
#include "nodelist/compiler/nodediff_apply.h"

namespace korvane {

namespace {

const char* const kUsageLines[] = {
    "Usage: taviskw [-parms]",
    "       -F       forced mode, compile anyway",
    "       -D       some debug info",
    "       -S       write to screen zone/region/host (SLOW!)",
    "       -H, -?   this message",
};

void ShowUsage(CompilerLog* log) {
  for (const char* line : kUsageLines) CompilerMessage(*log, line, 0, 0);
}

// CompilerExit: frees the buffer, deletes unfinished temporary files, reports the message and
// closes the log; returns the exit code.
int CompilerExit(CompilerContext& ctx, const Status& status) {
  ctx.read_buffer.clear();
  ctx.read_buffer.shrink_to_fit();
  DeleteTempFiles(ctx);
  if (!status.message().empty()) {
    CompilerMessage(ctx.log, status.message(), status.code() != 0 ? 3 : 1, 0);
  }
  if (!status.detail().empty()) CompilerMessage(ctx.log, status.detail(), 3, 0);
  if (ctx.log.open) CompilerLogClose(ctx.log);
  return status.code();
}

// The arguments joined with blanks and split again into words; double quotes group blanks.
std::vector<std::string> CommandWords(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; i++) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : joined) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

Status ApplyCommandLine(const std::vector<std::string>& words, CompilerSettings* s,
                        CompilerLog* log) {
  const std::string help = std::string(". Use ") + kCompilerName + " /? for help";
  for (const std::string& word : words) {
    if (word.empty() || (word[0] != '/' && word[0] != '-')) {
      return Status::Error(kTavUsage, "Unrecognized command: " + word + help);
    }
    const char option = word.size() > 1 ? UpperCaseChar(word[1]) : '\0';
    switch (option) {
      case 'F': s->forced = true; break;
      case 'D': s->debug = true; break;
      case 'S': s->screen = true; break;
      case 'H':
      case '?':
        ShowUsage(log);
        return Status::Error(kTavUsage, "");
      default:
        return Status::Error(kTavUsage, "Unrecognized option: " + word + help);
    }
  }
  return Status::Ok();
}

// Where Tavisk.cfg is looked for, both places with their trailing "/".
std::string ConfigPlaces() {
  const std::string here = WithTrailingSlash(PlatformCurrentDir());
  const std::string beside = SplitPath(PlatformProgramPath()).directory;
  return beside.empty() || beside == here ? here : here + " and then in " + beside;
}

// The line after the usage of --help: the configuration a run would read.
std::string ConfigInUseLine() {
  const std::string config = FindCompilerConfig();
  if (config.empty()) return "Configuration file:  none (" + std::string(kConfigFileName) +
                             " looked for in " + ConfigPlaces() + ")";
  return "Configuration file:  " +
         (config.find('/') == std::string::npos ? WithTrailingSlash(PlatformCurrentDir()) + config
                                                : config);
}

// --help and --version answer without reading the configuration and end with exit code 0.
bool AsksFor(const std::vector<std::string>& words, const char* long_form, const char* short_form) {
  for (const std::string& word : words) {
    const std::string upper = UpperCaseStr(word);
    if (upper == long_form || (short_form != nullptr && upper == short_form)) return true;
  }
  return false;
}

Status RunCompiler(CompilerContext& ctx, const std::vector<std::string>& words) {
  if (AsksFor(words, "--HELP", nullptr)) {
    ShowUsage(&ctx.log);
    ConsoleWriteLine(ConfigInUseLine());
    return Status::Ok();
  }
  const std::string config = FindCompilerConfig();
  if (config.empty()) {
    // A first run without a configuration is usually a request for help: show it.
    ShowUsage(&ctx.log);
    ConsoleWriteLine("");
    ConsoleWriteLine("Config file was not found.");
    return Status::Error(kTavUsage,
                         std::string(kConfigFileName) + " was looked for in " + ConfigPlaces());
  }
  Status status = ReadCompilerConfig(config, &ctx.settings, &ctx.log);
  if (!status.ok()) return status;
  if (!words.empty()) {
    status = ApplyCommandLine(words, &ctx.settings, &ctx.log);
    if (!status.ok()) return status;
  }
  status = ApplyWaitingDiffs(ctx);
  if (!status.ok()) return status;
  bool any_nodelist = false;
  for (const ListEntry& entry : ctx.settings.lists) any_nodelist = any_nodelist || entry.kind == 0;
  if (!any_nodelist) {
    CompilerMessage(ctx.log, "Warning: " + config + " names no nodelist (no NODELIST line)", 3, 0);
  }
  if (!ctx.settings.forced) {
    bool current = false;
    status = CheckIndexCurrent(ctx.settings, &current);
    if (!status.ok()) return status;
    if (current) return Status::Error(kTavAlreadyCompiled, "Index was already compiled.");
  }
  for (auto step : {BuildNodef, BuildNodex, InstallIndex}) {
    status = step(ctx);
    if (!status.ok()) return status;
  }
  return Status::Ok("Done.");
}

}  // namespace

int CompilerMain(int argc, char** argv) {
  const std::vector<std::string> words = CommandWords(argc, argv);
  if (AsksFor(words, "--VERSION", "-V")) {
    ConsoleWriteLine("taviskw " + std::string(kCompilerVersionNumber));
    return kTavDone;
  }
  ConsoleWriteLine(CompilerVersionText());
  ConsoleWriteLine("Nodelist index compiler for the Korvane netmail tracker");
  ConsoleWriteLine("");
  CompilerContext ctx;
  Status status = RunCompiler(ctx, words);
  return CompilerExit(ctx, status);
}

}  // namespace korvane
