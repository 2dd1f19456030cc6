// The configuration stage of the run: the file read and checked, every error ended with its
// line number, and the start-up lines written once the settings are known.
#include "tracker/config/config.h"

#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/config/config_parser.h"
#include "tracker/config/prepared_line.h"
#include "tracker/config/config_file_failure.h"
#include "tracker/core/version.h"

namespace korvane {

namespace {

// The log of the run comes to life: from here on every stage's lines reach the file.
void StartLog(RunContext& ctx) {
  const Settings& s = ctx.settings;
  if (s.DEBUGPRINT) ConsoleWriteLine("> Opening log file");
  LogSetup(ctx.log, "KVR ", s.LOGFILE, s.LOGLEVEL);
  ctx.state.log_active = true;
  if (s.EMPTYLOGLINE) LogEmptyLine(ctx.log);
  LogLine(ctx.log, '+',
          "begin, " + std::string(kProgramId) + std::string(kVersionStage) + s.task_tag);
  LogLine(ctx.log, ' ', "Using " + OsVersionText());
  if (!ctx.options.arguments.empty()) LogLine(ctx.log, ' ', "Options:" + ctx.options.arguments);
}

}  // namespace

std::string ConfigFilePath(const RunContext& ctx) {
  const std::string name = CollapseSlashes(ctx.options.config_file_name);
  if (name.find('/') != std::string::npos) return name;
  return ctx.state.home_dir + name;
}

Status ReadConfiguration(RunContext& ctx) {
  const std::string name = ConfigFilePath(ctx);
  PreparedLineReader reader(ctx.macros);
  if (!reader.Open(name)) return FailToOpen(ctx, name);
  const ConfigParseResult parsed = ParseConfigurationLines(ctx, reader);
  if (parsed.status == ConfigParseResult::kIoError) return FailWithText(ctx, IoErrorText(name));
  if (parsed.status == ConfigParseResult::kBadLine) {
    return FailWithLine(ctx, name, parsed.line, parsed.reason);
  }
  if (ctx.settings.OUTBOUND.empty()) {
    // Never the root folder in its place.
    return FailWithText(ctx, "OUTBOUND is not given and the current folder is unknown");
  }
  // Files below the outbound are opened through it from now on; one not there yet (made later,
  // or an error said where it is used) leaves them opened by name.
  // The domains' outbounds beside it are reached through the folder they share with it.
  std::vector<std::string> beside;
  for (const ZoneDomain& entry : ctx.settings.DOMAINKLUDGE) {
    const std::string root = DomainOutboundRoot(ctx.settings, entry.zone);
    if (!root.empty()) beside.push_back(root);
  }
  IgnoreStatus(PlatformHoldOutbound(ctx.settings.OUTBOUND, beside),
               "an outbound that cannot be opened is reported where its files are written");

  // The packet file object (its 65520-byte buffer) is set up here once the run context holds
  // it; the packing stage fills this in.
  if (ctx.settings.DEBUGPRINT) ConsoleWriteLine("> Allocating I/O buffers");
  StartLog(ctx);
  if (!reader.Close()) return FailWithText(ctx, IoErrorText(name));
  ConsoleWriteLine("");
  return Status::Ok();
}

}  // namespace korvane
