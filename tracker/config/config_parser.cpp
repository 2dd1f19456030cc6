// The pass over the configuration file: sections and their order, the hand-over of each line
// to its section's keywords, and what the settings get after the last line.
#include "tracker/config/config_parser.h"

#include "common/platform.h"
#include "common/strings.h"
#include "tracker/config/config_values.h"

namespace korvane {

NetAddress ConfigParser::DefaultAddress() const {
  const Settings& s = ctx.settings;
  return s.ADDRESS.empty() ? ZeroAddress : s.ADDRESS.front();
}

void SplitKeywordLine(const std::string& line, std::string* keyword, std::string* value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) {
    *keyword = UpperCaseStr(TrimBlanks(line));
    value->clear();
    return;
  }
  *keyword = UpperCaseStr(TrimBlanks(std::string_view(line).substr(0, eq)));
  *value = TrimBlanks(std::string_view(line).substr(eq + 1));
}

void ResetSettings(RunContext& ctx) {
  ctx.settings = Settings{};
  ctx.settings.OLDINDEX = ctx.options.old_index;
  if (ctx.options.task_number >= 1) ctx.settings.TASKNUMBER = ctx.options.task_number;
}

void CompleteSettings(RunContext& ctx) {
  Settings& s = ctx.settings;
  if (s.ADDRESS.empty()) s.ADDRESS.push_back(ZeroAddress);
  if (s.DYNAMICPATH.empty()) s.DYNAMICPATH = ctx.state.home_dir;
  // Without OUTBOUND the outbound is the folder the run was started in, named in full so that
  // the zone folders beside it (".002") and the log lines are where the sysop looks.
  if (s.OUTBOUND.empty()) s.OUTBOUND = WithTrailingSlash(PlatformCurrentDir());
  for (ZoneMailHour& z : s.ZMH) {
    if (z.local_time) z.slot = LocalSlotToUtc(z.slot, ctx.state.run_utc_offset);
    z.local_time = false;
  }
  LinkRecord catch_all;
  catch_all.mask = NetAddress{AddrAny, AddrAny, AddrAny, AddrAny};
  catch_all.automatch = s.AUTOMATCH;
  s.LINK.push_back(catch_all);
  s.arrow = s.PRETTYPRINT ? std::string("\x20\xCD\xCD\x10\x20") : std::string(" --> ");
  s.task_tag = " [task " + IntToStr(s.TASKNUMBER) + "]";
}

namespace {

bool IsSectionKeyword(const std::string& keyword, ConfigSection* section) {
  if (keyword == "[LINK]") {
    *section = ConfigSection::kLink;
  } else if (keyword == "[STAT]") {
    *section = ConfigSection::kStat;
  } else if (keyword == "[DOUT]") {
    *section = ConfigSection::kDout;
  } else {
    return false;
  }
  return true;
}

// One prepared line; false when it is an error where it stands.
bool ApplyLine(ConfigParser& parser, const std::string& line) {
  std::string keyword;
  std::string value;
  SplitKeywordLine(line, &keyword, &value);
  if (parser.section == ConfigSection::kNone) {
    // Only [MAIN] may open the file, and only there is it a section line.
    if (keyword != "[MAIN]") return parser.Wrong("the file must begin with [MAIN]");
    parser.section = ConfigSection::kMain;
    return true;
  }
  ConfigSection next;
  if (IsSectionKeyword(keyword, &next)) {
    parser.section = next;
    if (next == ConfigSection::kLink || next == ConfigSection::kStat) {
      if (parser.ctx.settings.ADDRESS.empty()) parser.ctx.settings.ADDRESS.push_back(ZeroAddress);
    }
    return true;
  }
  switch (parser.section) {
    case ConfigSection::kMain:
      return ApplyMainKeyword(parser, keyword, value);
    case ConfigSection::kLink:
      return ApplyLinkKeyword(parser, keyword, value);
    case ConfigSection::kStat:
      return ApplyStatKeyword(parser, keyword, value);
    case ConfigSection::kDout:
    case ConfigSection::kNone:
      break;
  }
  return true;  // [DOUT] ignores its lines
}

// The reason line of a refused line: the keyword as read and what is wrong with it.
std::string ReasonText(const std::string& line, const ConfigParser& parser) {
  std::string keyword;
  std::string value;
  SplitKeywordLine(line, &keyword, &value);
  const bool no_equals = line.find('=') == std::string::npos;
  if (no_equals && keyword.find(' ') != std::string::npos) {
    // "KILLINTRANSIT yes": the whole line was taken for a keyword.
    return UpperCaseStr(ExtractWord(line, 1)) + ": \"keyword = value\" expected";
  }
  if (keyword == "[MAIN]" && parser.section != ConfigSection::kNone) {
    return keyword + ": [MAIN] may stand only at the start of the file";
  }
  return keyword + ": " + (parser.problem.empty() ? "wrong value" : parser.problem);
}

}  // namespace

ConfigParseResult ParseConfigurationLines(RunContext& ctx, PreparedLineReader& reader) {
  ResetSettings(ctx);
  ConfigParser parser(ctx);
  ConfigParseResult result;
  std::string line;
  for (;;) {
    const LineRead got = reader.ReadPreparedLine(&line);
    if (got == LineRead::kEnd) break;
    if (got == LineRead::kIoError) {
      result.status = ConfigParseResult::kIoError;
      return result;
    }
    parser.problem.clear();
    if (got == LineRead::kTooLong || !ApplyLine(parser, line)) {
      result.status = ConfigParseResult::kBadLine;
      result.line = reader.line_number();
      result.reason = got == LineRead::kTooLong ? std::string(kLineTooLongReason)
                                                : ReasonText(line, parser);
      return result;
    }
  }
  CompleteSettings(ctx);
  return result;
}

}  // namespace korvane
