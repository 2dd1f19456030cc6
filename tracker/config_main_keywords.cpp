// The keywords of the [MAIN] section: one table of the plain booleans, and a handler for each
// keyword with a value form of its own or a record to build.
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/dates.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/time_zone.h"
#include "tracker/config_parser.h"
#include "tracker/config_values.h"
#include "tracker/start_time.h"

namespace korvane {

namespace {

// Looks a keyword up in the tables of booleans, directories and file paths, then in a chain of
// handlers for values that need more work. The table rows hold pointers to members of Settings,
// which lets one loop fill whichever field the matching row names. Handlers that build a record
// fill a local one and append it only after every part is accepted, so a refused line adds no
// half-filled entry. Some values are completed or checked against the run context as it stands at
// that line, so what was set earlier can affect the result. A false result covers both an unknown
// keyword and a bad value.
struct BooleanKeyword {
  const char* name;
  bool Settings::*field;
};

// IMMFLAVOR and OLDINDEX are booleans too, but do more; they have handlers of their own.
constexpr BooleanKeyword kBooleanKeywords[] = {
    {"MULTIPLYOUTBOUNDS", &Settings::MULTIPLYOUTBOUNDS},
    {"XENIAMODE", &Settings::XENIAMODE},
    {"HOLDHOLD", &Settings::HOLDHOLD},
    {"FLAVORSASSUMEDIRECT", &Settings::FLAVORSASSUMEDIRECT},
    {"KILLINTRANSIT", &Settings::KILLINTRANSIT},
    {"EXPORTLOCAL", &Settings::EXPORTLOCAL},
    {"USELOCALFLAG", &Settings::USELOCALFLAG},
    {"TRANSITWITHOUTFLAG", &Settings::TRANSITWITHOUTFLAG},
    {"PROCESSATTACHES", &Settings::PROCESSATTACHES},
    {"PROCESSFREQS", &Settings::PROCESSFREQS},
    {"FTS6URQTIME", &Settings::FTS6URQTIME},
    {"USEMSGIDADDRESS", &Settings::USEMSGIDADDRESS},
    {"CHECKSQUISHECHOMAIL", &Settings::CHECKSQUISHECHOMAIL},
    {"FIDOFASTRESCAN", &Settings::FIDOFASTRESCAN},
    {"FLUSHPACKETS", &Settings::FLUSHPACKETS},
    {"FIDOROUTENOKLUDGE", &Settings::FIDOROUTENOKLUDGE},
    {"JAMROUTENOKLUDGE", &Settings::JAMROUTENOKLUDGE},
    {"ROUTE3D", &Settings::ROUTE3D},
    {"BOSSROUTE", &Settings::BOSSROUTE},
    {"VIADOMAIN", &Settings::VIADOMAIN},
    {"AUTOMATCH", &Settings::AUTOMATCH},
    {"LISTED9999", &Settings::LISTED9999},
    {"DOWNSLIKEUNLISTED", &Settings::DOWNSLIKEUNLISTED},
    {"KILLBOUNCED", &Settings::KILLBOUNCED},
    {"CHECKLOOPS", &Settings::CHECKLOOPS},
    {"ARQFULLQUOTING", &Settings::ARQFULLQUOTING},
    {"COMMONSCHEDULING", &Settings::COMMONSCHEDULING},
    {"REPACKONROUTECHANGE", &Settings::REPACKONROUTECHANGE},
    {"REPACKONINDEXCHANGE", &Settings::REPACKONINDEXCHANGE},
    {"CONDITIONALREPACK", &Settings::CONDITIONALREPACK},
    {"DISABLEIMPLICITREPACK", &Settings::DISABLEIMPLICITREPACK},
    {"CREATEREPACKFLAG", &Settings::CREATEREPACKFLAG},
    {"KILLEMPTYOUTBOUNDS", &Settings::KILLEMPTYOUTBOUNDS},
    {"SUPPRESSNODELISTWARNING", &Settings::SUPPRESSNODELISTWARNING},
    {"PRETTYPRINT", &Settings::PRETTYPRINT},
    {"PRETTYMAIL", &Settings::PRETTYMAIL},
    {"EMPTYLOGLINE", &Settings::EMPTYLOGLINE},
    {"DEBUG", &Settings::DEBUG},
    {"DEBUGPRINT", &Settings::DEBUGPRINT},
    {"DEBUGDUMP", &Settings::DEBUGDUMP},
    {"SMALLMEMORY", &Settings::SMALLMEMORY},
    {"FIXY2K", &Settings::FIXY2K},
};

// Serves two tables with different rules: values of the directory table are stored without a
// check, those of the file path table can be refused.
struct DirectoryKeyword {
  const char* name;
  std::string Settings::*field;
};

constexpr DirectoryKeyword kDirectoryKeywords[] = {
    {"OUTBOUND", &Settings::OUTBOUND},
    {"NODELIST", &Settings::NODELIST},
    {"DYNAMICPATH", &Settings::DYNAMICPATH},
};

// ROUTE is a file path too, but is looked up in the home directory; it has a handler of its own.
constexpr DirectoryKeyword kFilePathKeywords[] = {
    {"LOGFILE", &Settings::LOGFILE},
    {"TRAFFICLOG", &Settings::TRAFFICLOG},
};

const std::string kImmFlavorWarning =
    "Warning: IMMFLAVOR is obsoleted, use FLAVOREXTENSIONS instead";

// The text before and after the first ","; false when there is none.
bool SplitAtComma(const std::string& value, std::string* before, std::string* after) {
  const size_t comma = value.find(',');
  // Both outputs stay untouched here; callers with an optional second part fill in defaults first
  // and rely on that.
  if (comma == std::string::npos) return false;
  *before = value.substr(0, comma);
  *after = value.substr(comma + 1);
  return true;
}

// Only "/" counts: "route.cfg" has no directory part, "./route.cfg" has one.
bool HasDirectoryPart(const std::string& name) { return name.find('/') != std::string::npos; }

// The value is a base type, a path and, optionally, a statistics file, separated by commas. The
// second split works on what the first left over, so with "T,P,S" it sees "P,S"; with "T,P" it
// fails and the path keeps its preset "P".
bool ApplyNetmail(ConfigParser& p, const std::string& value) {
  std::string type_text, rest;
  if (!SplitAtComma(value, &type_text, &rest)) return false;
  AreaRecord area;
  if (!ParseBaseTypeValue(type_text, &area.baseType)) return false;
  std::string path_text = rest, stat_text;
  const bool has_stat = SplitAtComma(rest, &path_text, &stat_text);
  if (!ParseFileNameValue(path_text, &area.path)) return false;
  if (has_stat) {
    std::string stat;
    if (!ParseFileNameValue(stat_text, &stat)) return false;
    // HomeDir is joined without adding a separator, so it must already end with one.
    if (!HasDirectoryPart(stat)) stat = p.ctx.state.HomeDir + stat;
    if (!ParseFilePathValue(stat, &area.statisticsFile)) return false;
  }
  p.ctx.settings.NETMAIL.push_back(area);
  return true;
}

bool ApplyZoneDomain(ConfigParser& p, const std::string& value) {
  std::string zone_text, domain_text;
  if (!SplitAtComma(value, &zone_text, &domain_text)) return false;
  ZoneDomain entry;
  if (!ParseWordValue(zone_text, &entry.zone)) return false;
  if (!ParseDomainValue(domain_text, &entry.domain)) return false;
  // A zone may have one domain only; a second line for it is refused and the first entry stays.
  for (const ZoneDomain& old : p.ctx.settings.DOMAINKLUDGE) {
    if (old.zone == entry.zone) return false;
  }
  p.ctx.settings.DOMAINKLUDGE.push_back(entry);
  return true;
}

bool ApplyZmh(ConfigParser& p, const std::string& value) {
  std::string zone_text, time_text;
  if (!SplitAtComma(value, &zone_text, &time_text)) return false;
  ZoneMailHour entry;
  if (!ParseWordValue(zone_text, &entry.zone)) return false;
  // The entry keeps a slot worked out with the RunUtcOffset of this moment, not the time as
  // written, so the offset must be set before this line is read.
  if (!ParseZmhTime(time_text, p.ctx.state.RunUtcOffset, &entry.slot)) return false;
  for (const ZoneMailHour& old : p.ctx.settings.ZMH) {
    if (old.zone == entry.zone) return false;
  }
  p.ctx.settings.ZMH.push_back(entry);
  return true;
}

bool ApplyCheckListed(ConfigParser& p, const std::string& value) {
  CheckedMask entry;
  std::string mask_text = value;
  // A leading "!" makes the entry an exclusion, and blanks after it are skipped: "! 2:5020/1" is
  // parsed as "2:5020/1" with include off.
  if (!mask_text.empty() && mask_text[0] == '!') {
    entry.include = false;
    mask_text = TrimLeftChar(std::string_view(mask_text).substr(1), ' ');
  }
  if (!ParseAddressMask(mask_text, p.DefaultAddress(), true, &entry.mask)) return false;
  // Replaces whatever point the mask named, so a point can't narrow the entry.
  entry.mask.point = AddrAny;
  p.ctx.settings.CHECKLISTED.push_back(entry);
  return true;
}

bool ApplyCanRouteTo(ConfigParser& p, const std::string& value) {
  std::string target_text = value, origin_text = "*";
  // The result is ignored because the origin is optional: without a comma the whole value is the
  // target and the origin stays "*".
  SplitAtComma(value, &target_text, &origin_text);
  RoutePermission entry;
  if (!ParseAddressMask(target_text, p.DefaultAddress(), true, &entry.target)) return false;
  if (!ParseAddressMask(origin_text, p.DefaultAddress(), true, &entry.origin)) return false;
  p.ctx.settings.CANROUTETO.push_back(entry);
  return true;
}

// The route file is checked where it will be read: a name without directory in HomeDir.
bool ApplyRoute(ConfigParser& p, const std::string& value) {
  std::string name;
  if (!ParseFileNameValue(value, &name)) return false;
  const std::string where = HasDirectoryPart(name) ? name : p.ctx.state.HomeDir + name;
  std::string checked;
  // The path is only checked here; ROUTE keeps the name as written, without HomeDir. The null
  // device skips the check.
  if (!IsNullDeviceName(name) && !ParseFilePathValue(where, &checked)) return false;
  p.ctx.settings.ROUTE = name;
  return true;
}

bool ApplyTaskNumber(ConfigParser& p, const std::string& value) {
  int32_t n = 0;
  if (!ParseIntegerValue(value, &n) || n < 1) return false;
  // A task number of 1 or more from the run options wins, but the line must still be valid: with
  // option 5, a line of 3 gives 5 and a line of 0 is refused.
  p.ctx.settings.TASKNUMBER = p.ctx.options.TaskNumber >= 1 ? p.ctx.options.TaskNumber : n;
  return true;
}

bool ApplyTz(ConfigParser& p, const std::string& value) {
  if (!SetTimeZone(p.ctx.tz, value) || !TimeZoneValid(p.ctx.tz)) return false;
  p.ctx.settings.TZ = value;
  // Must follow SetTimeZone, so that the start time is taken with the new zone in place.
  TakeStartTime(p.ctx);
  return true;
}

bool ApplyImmFlavor(ConfigParser& p, const std::string& value) {
  // Shown before the value is parsed, so a bad value brings the warning too.
  ConsoleWriteLine(kImmFlavorWarning);
  bool on = true;
  if (!ParseBooleanValue(value, &on)) return false;
  Settings& s = p.ctx.settings;
  s.IMMFLAVOR = on;
  // Off overwrites the Immediate extensions, including any set by an earlier line; on leaves them
  // as they are.
  if (!on) {
    s.FLAVOREXTENSIONS.packet[static_cast<int>(Flavour::Immediate)] = "CUT";
    s.FLAVOREXTENSIONS.flow[static_cast<int>(Flavour::Immediate)] = "CLO";
  }
  return true;
}

// The keywords with a form or record of their own; false for an unknown keyword or a bad value.
bool ApplySpecialKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  Settings& s = p.ctx.settings;
  if (keyword == "ADDRESS") {
    NetAddress a;
    if (!ParseAddress(value, p.DefaultAddress(), &a)) return false;
    s.ADDRESS.push_back(a);
    return true;
  }
  if (keyword == "SYSOP") {
    s.SYSOP = value;
    return true;
  }
  if (keyword == "NETMAIL") return ApplyNetmail(p, value);
  if (keyword == "ROUTE") return ApplyRoute(p, value);
  if (keyword == "INBOUND") {
    s.INBOUND.push_back(DirectoryValue(value));
    return true;
  }
  if (keyword == "LOGLEVEL") return ParseLogLevelValue(value, &s.LOGLEVEL);
  if (keyword == "DOMAIN") return ParseDomainValue(value, &s.DOMAIN);
  if (keyword == "DOMAINKLUDGE") return ApplyZoneDomain(p, value);
  if (keyword == "TASKNUMBER") return ApplyTaskNumber(p, value);
  if (keyword == "TZ") return ApplyTz(p, value);
  if (keyword == "FLAVOREXTENSIONS") return ParseFlavorExtensions(value, &s.FLAVOREXTENSIONS);
  if (keyword == "IMMFLAVOR") return ApplyImmFlavor(p, value);
  if (keyword == "CANROUTETO") return ApplyCanRouteTo(p, value);
  if (keyword == "CHECKLISTED") return ApplyCheckListed(p, value);
  if (keyword == "CHECKLOOPSCOUNT") {
    // The local keeps CHECKLOOPSCOUNT unchanged when the number is bad or below 1.
    int32_t n = 0;
    if (!ParseIntegerValue(value, &n) || n < 1) return false;
    s.CHECKLOOPSCOUNT = n;
    return true;
  }
  if (keyword == "BOUNCELOOPSDIRECT") {
    NetAddress mask;
    if (!ParseAddressMask(value, p.DefaultAddress(), true, &mask)) return false;
    // As with CHECKLISTED, the point given in the mask is dropped.
    mask.point = AddrAny;
    s.BOUNCELOOPSDIRECT.push_back(mask);
    return true;
  }
  if (keyword == "ZMH") return ApplyZmh(p, value);
  if (keyword == "OLDINDEX") {
    bool on = false;
    if (!ParseBooleanValue(value, &on)) return false;
    // Either source can turn this on; a "no" in the file doesn't cancel the run option.
    s.OLDINDEX = on || p.ctx.options.OldIndex;
    return true;
  }
  if (keyword == "MAXINDEXAGE") {
    int32_t days = 0;
    // Both ends are allowed: 0 and 365 pass, 366 is refused and the old value stays.
    if (!ParseIntegerValue(value, &days) || days < 0 || days > 365) return false;
    s.MAXINDEXAGE = days;
    return true;
  }
  return false;
}

}  // namespace

bool ApplyMainKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  Settings& s = p.ctx.settings;
  for (const BooleanKeyword& k : kBooleanKeywords) {
    // A match ends the search even when the value is bad, so a keyword in this table never reaches
    // the later tables or handlers.
    if (keyword == k.name) return ParseBooleanValue(value, &(s.*k.field));
  }
  for (const DirectoryKeyword& k : kDirectoryKeywords) {
    if (keyword == k.name) {
      s.*k.field = DirectoryValue(value);
      return true;
    }
  }
  for (const DirectoryKeyword& k : kFilePathKeywords) {
    if (keyword == k.name) return ParseFilePathValue(value, &(s.*k.field));
  }
  return ApplySpecialKeyword(p, keyword, value);
}

}  // namespace korvane
