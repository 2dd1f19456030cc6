// What the run does with each result of opening the index, the no-index banner, and the close
// at the end.
#include "tracker/run/index_start.h"

#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/index_reader.h"
#include "tracker/core/exit_codes.h"

namespace korvane {

namespace {

constexpr char kBell = '\a';
constexpr char kChecksOffLine[] = "Nodelist checks (CHECKLISTED) are off for this run";

// The no-index banner; going on without index also means no destination is refused as unlisted.
// The folder looked in is named, since a mistyped NODELIST line is the usual cause.
void NoIndexBanner(RunContext& ctx) {
  if (ctx.settings.SUPPRESSNODELISTWARNING) return;
  const std::string where = IndexFolderLine(ctx.settings.NODELIST);
  ConsoleWriteLine(NoIndexBannerLine(ctx.settings.PRETTYPRINT));
  ConsoleWriteLine(where);
  if (!ctx.settings.CHECKLISTED.empty()) ConsoleWriteLine(kChecksOffLine);
  ConsoleWriteLine("");
  LogLine(ctx.log, '*', "No nodelist index found");
  LogLine(ctx.log, '*', where);
  if (!ctx.settings.CHECKLISTED.empty()) LogLine(ctx.log, '*', kChecksOffLine);
  ctx.settings.CHECKLISTED.clear();
}

// A serious index problem: shown with a bell and logged; the run goes on without index only
// when OLDINDEX allows it.
Status IndexUnusable(RunContext& ctx, const std::string& text) {
  ConsoleWriteLine(text + kBell);
  LogLine(ctx.log, '!', text);
  if (!ctx.settings.OLDINDEX) return Status::Error(kExitIndexUnusable, text);
  ConsoleWriteLine("");
  NoIndexBanner(ctx);
  return Status::Ok();
}

}  // namespace

std::string IndexFolderLine(const std::string& nodelist_folder) {
  const std::string folder = WithTrailingSlash(nodelist_folder);
  return "Nodelist index looked for in " + (folder.empty() ? "the current folder" : folder);
}

std::string NoIndexBannerLine(bool pretty) {
  if (!pretty) return "<=========== NO NODELIST INDEX FOUND ===========>";
  const std::string rule(11, '\xCD');
  return "\x11" + rule + " NO NODELIST INDEX FOUND " + rule + "\x10";
}

Status OpenIndexAtStart(RunContext& ctx) {
  if (ctx.settings.DEBUGPRINT) ConsoleWriteLine("> Opening indexes");
  const int64_t max_age = int64_t{ctx.settings.MAXINDEXAGE} * 86400;
  const Status opened =
      ctx.index.Open(WithTrailingSlash(ctx.settings.NODELIST), max_age,
                     [&ctx](const std::string& line) { LogLine(ctx.log, '>', line); });
  switch (opened.code()) {
    case kIndexOpen:
      return Status::Ok();
    case kIndexOutOfDate:
      return IndexUnusable(ctx, "Nodelist index is out of date");
    case kIndexNodefMissing:
      NoIndexBanner(ctx);
      return Status::Ok();
    case kIndexTooOld:
      ConsoleWriteLine("Nodelist is too old");
      ConsoleWriteLine("");
      LogLine(ctx.log, '!', "Nodelist is too old");
      NoIndexBanner(ctx);
      return Status::Ok();
    case kIndexNodefBad:
      return IndexUnusable(ctx, "Nodelist index is incorrect");
    default:
      return IndexUnusable(ctx, "Nodelist opening error " + IntToStr(opened.code()));
  }
}

Status CloseIndexAtEnd(RunContext& ctx) {
  const Status closed = ctx.index.Close();
  if (closed.ok()) return Status::Ok();
  const std::string text = "Nodelist processing error " + IntToStr(closed.code());
  ConsoleWriteLine(text + kBell);
  LogLine(ctx.log, '!', text);
  return Status::Error(kExitIndexUnusable, text);
}

}  // namespace korvane
