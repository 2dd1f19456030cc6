// The keywords of the [MAIN] section: one table of the plain booleans, and a handler for each
// keyword with a value form of its own or a record to build.
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/dates.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/time_zone.h"
#include "tracker/config/config_parser.h"
#include "tracker/config/config_values.h"
#include "tracker/core/start_time.h"

namespace korvane {

namespace {

// Ties a keyword to its Settings field by pointer to member, so that one line of code in
// ApplyMainKeyword() serves the whole table, and a new plain boolean needs no more than its field
// and a row here.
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
    {"PING", &Settings::PING},
    {"TRACE", &Settings::TRACE},
    {"KILLPING", &Settings::KILLPING},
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

// Two tables have rows of this type, and the table decides how the value is treated: values of
// kDirectoryKeywords go through DirectoryValue(), which reports no error here, and those of
// kFilePathKeywords through ParseFilePathValue(), which can refuse them.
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
  // Cuts at the first comma and leaves later ones in *after: "FIDO,mail,stat" gives "FIDO" and
  // "mail,stat". Without a comma both outputs stay as they were, which ApplyNetmail() and
  // ApplyCanRouteTo() use to keep their defaults. The value must not be the same string as
  // *before, since it is read again after that is written.
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  *before = value.substr(0, comma);
  *after = value.substr(comma + 1);
  return true;
}

bool HasDirectoryPart(const std::string& name) { return name.find('/') != std::string::npos; }

// The reasons several keywords share.
const char kBooleanExpected[] = "YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0)";
const char kZoneNotNumber[] = "the zone is not a number";
const char kNumberFromOne[] = "a number from 1 up expected";
const char kDomainForm[] = "a domain name without blanks and \".,@\" expected";

std::string NotAnAddress(const std::string& text) { return "\"" + text + "\" is not an address"; }
std::string NotAMask(const std::string& text) {
  return "\"" + text + "\" is not an address mask";
}
std::string ZoneTwice(uint16_t zone) { return "zone " + IntToStr(zone) + " is given twice"; }

bool BooleanValue(ConfigParser& p, const std::string& value, bool* out) {
  return ParseBooleanValue(value, out) || p.Wrong(kBooleanExpected);
}

bool ApplyNetmail(ConfigParser& p, const std::string& value) {
  std::string type_text, rest;
  if (!SplitAtComma(value, &type_text, &rest)) {
    return p.Wrong("base type, folder [, statistics file] expected");
  }
  AreaRecord area;
  if (!ParseBaseTypeValue(type_text, &area.base_type)) {
    return p.Wrong("the base type must be FIDO or JAM");
  }
  std::string path_text = rest, stat_text;
  const bool has_stat = SplitAtComma(rest, &path_text, &stat_text);
  if (!ParseFileNameValue(path_text, &area.path)) return p.Wrong("the folder is missing");
  if (has_stat) {
    std::string stat;
    if (!ParseFileNameValue(stat_text, &stat)) return p.Wrong("the statistics file is missing");
    // home_dir is joined without a separator, so it has to end with its slash. The joined name is
    // what gets checked.
    if (!HasDirectoryPart(stat)) stat = p.ctx.state.home_dir + stat;
    std::string why;
    if (!ParseFilePathValue(stat, &area.statistics_file, &why)) {
      return p.Wrong("statistics file: " + why);
    }
  }
  // Reached after the last check, so a refused line adds no half-filled area. Several NETMAIL
  // lines add up in file order.
  p.ctx.settings.NETMAIL.push_back(area);
  return true;
}

bool ApplyZoneDomain(ConfigParser& p, const std::string& value) {
  std::string zone_text, domain_text;
  if (!SplitAtComma(value, &zone_text, &domain_text)) return p.Wrong("zone, domain expected");
  ZoneDomain entry;
  if (!ParseWordValue(zone_text, &entry.zone)) return p.Wrong(kZoneNotNumber);
  if (!ParseDomainValue(domain_text, &entry.domain)) return p.Wrong(kDomainForm);
  // Keeps one domain for a zone: a second line for the same zone is an error even when it repeats
  // the same domain, instead of the later line silently winning.
  for (const ZoneDomain& old : p.ctx.settings.DOMAINKLUDGE) {
    if (old.zone == entry.zone) return p.Wrong(ZoneTwice(entry.zone));
  }
  p.ctx.settings.DOMAINKLUDGE.push_back(entry);
  return true;
}

bool ApplyZmh(ConfigParser& p, const std::string& value) {
  std::string zone_text, time_text;
  if (!SplitAtComma(value, &zone_text, &time_text)) return p.Wrong("zone, time expected");
  ZoneMailHour entry;
  if (!ParseWordValue(zone_text, &entry.zone)) return p.Wrong(kZoneNotNumber);
  std::string why;
  // Local times are turned into UTC once the whole file is read, by the zone then in force.
  if (!ParseZmhTime(time_text, 0, &entry.slot, &why)) return p.Wrong(why);
  // rfind with position 0 tests the first character alone. A time that starts with "*", once
  // blanks are trimmed, is marked as not local, so the later conversion to UTC does not apply to
  // it; other times are marked local.
  entry.local_time = TrimBlanks(time_text).rfind('*', 0) != 0;
  for (const ZoneMailHour& old : p.ctx.settings.ZMH) {
    if (old.zone == entry.zone) return p.Wrong(ZoneTwice(entry.zone));
  }
  p.ctx.settings.ZMH.push_back(entry);
  return true;
}

bool ApplyCheckListed(ConfigParser& p, const std::string& value) {
  CheckedMask entry;
  std::string mask_text = value;
  if (!mask_text.empty() && mask_text[0] == '!') {
    entry.include = false;
    mask_text = TrimLeftChar(std::string_view(mask_text).substr(1), ' ');
  }
  if (!ParseAddressMask(mask_text, p.DefaultAddress(), true, &entry.mask)) {
    return p.Wrong(NotAMask(mask_text));
  }
  // The point of the mask is overwritten, so a point written in the file has no effect:
  // 2:5020/620.5 is stored with any point, the same as 2:5020/620.
  entry.mask.point = AddrAny;
  p.ctx.settings.CHECKLISTED.push_back(entry);
  return true;
}

bool ApplyCanRouteTo(ConfigParser& p, const std::string& value) {
  std::string target_text = value, origin_text = "*";
  SplitAtComma(value, &target_text, &origin_text);
  RoutePermission entry;
  if (!ParseAddressMask(target_text, p.DefaultAddress(), true, &entry.target)) {
    return p.Wrong(NotAMask(TrimBlanks(target_text)));
  }
  if (!ParseAddressMask(origin_text, p.DefaultAddress(), true, &entry.origin)) {
    return p.Wrong(NotAMask(TrimBlanks(origin_text)));
  }
  p.ctx.settings.CANROUTETO.push_back(entry);
  return true;
}

// The route file is checked where it will be read: a name without directory in home_dir.
bool ApplyRoute(ConfigParser& p, const std::string& value) {
  std::string name;
  if (!ParseFileNameValue(value, &name)) return p.Wrong("a file name is missing");
  const std::string where = HasDirectoryPart(name) ? name : p.ctx.state.home_dir + name;
  std::string checked, why;
  // The checked path is not kept; the test serves to refuse a bad path at this line of the
  // configuration, before the route file is read. The null device skips it.
  if (!IsNullDeviceName(name) && !ParseFilePathValue(where, &checked, &why)) return p.Wrong(why);
  // Stored as written, without home_dir, so whoever opens the route file has to put the directory
  // in front again.
  p.ctx.settings.ROUTE = name;
  return true;
}

bool ApplyTaskNumber(ConfigParser& p, const std::string& value) {
  int32_t n = 0;
  if (!ParseIntegerValue(value, &n) || n < 1) return p.Wrong(kNumberFromOne);
  // The value in the file has been checked even when the command line overrides it. With task
  // number 3 among the options, TASKNUMBER 5 gives 3; with an option below 1 it gives 5.
  p.ctx.settings.TASKNUMBER = p.ctx.options.task_number >= 1 ? p.ctx.options.task_number : n;
  return true;
}

bool ApplyTz(ConfigParser& p, const std::string& value) {
  if (value.empty()) {
    return p.Wrong("a zone (for example Europe/Moscow) or a rule (CET-1CEST,M3.5.0,M10.5.0/3) "
                   "expected");
  }
  if (!SetTimeZone(p.ctx.tz, value) || !TimeZoneValid(p.ctx.tz)) {
    if (value[0] == ':' || value.find('/') != std::string::npos) {
      return p.Wrong("\"" + value + "\" names no zone of the zone database (" +
                     PlatformZoneDatabase() + ")");
    }
    return p.Wrong("\"" + value + "\" is not a time zone rule (for example CET-1CEST,M3.5.0,M10.5.0/3)");
  }
  p.ctx.settings.TZ = value;
  // Must follow the change of zone: the start time is taken now so that it is expressed in the
  // zone just set.
  TakeStartTime(p.ctx);
  return true;
}

bool ApplyImmFlavor(ConfigParser& p, const std::string& value) {
  ConsoleWriteLine(kImmFlavorWarning);
  bool on = true;
  if (!BooleanValue(p, value, &on)) return false;
  Settings& s = p.ctx.settings;
  s.IMMFLAVOR = on;
  // NO overwrites both extensions of Immediate in FLAVOREXTENSIONS, also ones that an earlier line
  // set. YES puts nothing back, so after a NO a later YES leaves the Crash extensions in place.
  if (!on) {
    // Immediate mail goes into the default Crash files.
    s.FLAVOREXTENSIONS.packet[static_cast<int>(Flavour::Immediate)] =
        PropertiesOf(Flavour::Crash).packet_extension;
    s.FLAVOREXTENSIONS.flow[static_cast<int>(Flavour::Immediate)] =
        PropertiesOf(Flavour::Crash).flow_extension;
  }
  return true;
}

bool ApplyAddress(ConfigParser& p, const std::string& value) {
  NetAddress a;
  if (!ParseAddress(value, p.DefaultAddress(), &a)) return p.Wrong(NotAnAddress(value));
  // The main address completes every partial address and names the outbound's own zone: zone
  // 0 would send the mail of the system's own zone into another zone's outbound.
  if (p.ctx.settings.ADDRESS.empty() && a.zone == 0) {
    return p.Wrong("the main address must name its zone (\"" + value +
                   "\" has none; for example 2:5020/620)");
  }
  // The first entry is the main address, so the order of the ADDRESS lines matters. The zone test
  // above applies while the list is empty; later addresses are not tested for zone 0 here.
  p.ctx.settings.ADDRESS.push_back(a);
  return true;
}

bool ApplySysop(ConfigParser& p, const std::string& value) {
  p.ctx.settings.SYSOP = value;
  return true;
}

bool ApplyInbound(ConfigParser& p, const std::string& value) {
  // INBOUND may be repeated and collects folders, unlike OUTBOUND, where a later line replaces the
  // earlier one.
  p.ctx.settings.INBOUND.push_back(DirectoryValue(value));
  return true;
}

bool ApplyLogLevel(ConfigParser& p, const std::string& value) {
  return ParseLogLevelValue(value, &p.ctx.settings.LOGLEVEL) ||
         p.Wrong("a digit 0 to 6, or some of \"!*+:# >\" in quotes, expected");
}

bool ApplyDomain(ConfigParser& p, const std::string& value) {
  return ParseDomainValue(value, &p.ctx.settings.DOMAIN) || p.Wrong(kDomainForm);
}

bool ApplyFlavorExtensions(ConfigParser& p, const std::string& value) {
  std::string why;
  return ParseFlavorExtensions(value, &p.ctx.settings.FLAVOREXTENSIONS, &why) || p.Wrong(why);
}

bool ApplyCheckLoopsCount(ConfigParser& p, const std::string& value) {
  int32_t n = 0;
  if (!ParseIntegerValue(value, &n) || n < 1) return p.Wrong(kNumberFromOne);
  p.ctx.settings.CHECKLOOPSCOUNT = n;
  return true;
}

bool ApplyBounceLoopsDirect(ConfigParser& p, const std::string& value) {
  NetAddress mask;
  if (!ParseAddressMask(value, p.DefaultAddress(), true, &mask)) return p.Wrong(NotAMask(value));
  // As with CHECKLISTED, the point is dropped, so the entry covers the node together with its
  // points.
  mask.point = AddrAny;
  p.ctx.settings.BOUNCELOOPSDIRECT.push_back(mask);
  return true;
}

bool ApplyOldIndex(ConfigParser& p, const std::string& value) {
  bool on = false;
  if (!BooleanValue(p, value, &on)) return false;
  // The command line can turn the old index on but not off: with the option given, OLDINDEX NO
  // still leaves true. This merge happens just when the keyword is in the file.
  p.ctx.settings.OLDINDEX = on || p.ctx.options.old_index;
  return true;
}

bool ApplyMaxIndexAge(ConfigParser& p, const std::string& value) {
  int32_t days = 0;
  if (!ParseIntegerValue(value, &days) || days < 0 || days > 365) {
    return p.Wrong("days from 0 to 365 expected");
  }
  p.ctx.settings.MAXINDEXAGE = days;
  return true;
}

// A handler does its own parsing and storing, and gives its reason through Wrong() when it refuses
// a value, so the lookup can pass the result straight on.
struct SpecialKeyword {
  const char* name;
  bool (*apply)(ConfigParser&, const std::string&);  // false for a bad value
};

// The keywords with a form or record of their own.
constexpr SpecialKeyword kSpecialKeywords[] = {
    {"ADDRESS", ApplyAddress},
    {"SYSOP", ApplySysop},
    {"NETMAIL", ApplyNetmail},
    {"ROUTE", ApplyRoute},
    {"INBOUND", ApplyInbound},
    {"LOGLEVEL", ApplyLogLevel},
    {"DOMAIN", ApplyDomain},
    {"DOMAINKLUDGE", ApplyZoneDomain},
    {"TASKNUMBER", ApplyTaskNumber},
    {"TZ", ApplyTz},
    {"FLAVOREXTENSIONS", ApplyFlavorExtensions},
    {"IMMFLAVOR", ApplyImmFlavor},
    {"CANROUTETO", ApplyCanRouteTo},
    {"CHECKLISTED", ApplyCheckListed},
    {"CHECKLOOPSCOUNT", ApplyCheckLoopsCount},
    {"BOUNCELOOPSDIRECT", ApplyBounceLoopsDirect},
    {"ZMH", ApplyZmh},
    {"OLDINDEX", ApplyOldIndex},
    {"MAXINDEXAGE", ApplyMaxIndexAge},
};

}  // namespace

// Looks the keyword up table by table and stops at the first match, so a name must stand in one
// table only; in two, the later row would never be reached. The comparison is exact, so the
// keyword has to arrive in the upper case of the tables. Both a bad value and an unknown keyword
// end in Wrong().
bool ApplyMainKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  Settings& s = p.ctx.settings;
  for (const BooleanKeyword& k : kBooleanKeywords) {
    if (keyword == k.name) return BooleanValue(p, value, &(s.*k.field));
  }
  for (const DirectoryKeyword& k : kDirectoryKeywords) {
    if (keyword == k.name) {
      s.*k.field = DirectoryValue(value);
      return true;
    }
  }
  for (const DirectoryKeyword& k : kFilePathKeywords) {
    if (keyword == k.name) {
      std::string why;
      return ParseFilePathValue(value, &(s.*k.field), &why) || p.Wrong(why);
    }
  }
  for (const SpecialKeyword& k : kSpecialKeywords) {
    if (keyword == k.name) return k.apply(p, value);
  }
  // A DEFINE line reaches the keywords only when it names no macro.
  if (keyword == "DEFINE") return p.Wrong("a macro name expected");
  return p.Wrong("unknown keyword in [MAIN]");
}

// Built from the same four tables the lookup uses, so the names cannot drift from what is
// accepted; a fifth table would have to be added in both places. The order is that of the tables,
// not alphabetical, and DEFINE is not among them.
std::vector<std::string> MainKeywordNames() {
  std::vector<std::string> names;
  for (const BooleanKeyword& k : kBooleanKeywords) names.push_back(k.name);
  for (const DirectoryKeyword& k : kDirectoryKeywords) names.push_back(k.name);
  for (const DirectoryKeyword& k : kFilePathKeywords) names.push_back(k.name);
  for (const SpecialKeyword& k : kSpecialKeywords) names.push_back(k.name);
  return names;
}

}  // namespace korvane
