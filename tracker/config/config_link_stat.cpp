// The keywords of the [LINK] section (link blocks started by NODE) and of the [STAT] section
// (statistics counters).
#include <string>
#include <vector>

#include "common/address.h"
#include "common/strings.h"
#include "tracker/config/config_parser.h"
#include "tracker/config/config_values.h"

namespace korvane {

namespace {

// Applies one configuration line at a time to the settings. A link line changes the block last
// added to LINK, which is why NODE has to open one first, while a statistics line is a complete
// record by itself. The parser object carries file_box_given from line to line, so BUSYBOX can
// insist on an earlier FILEBOX in the same block. New records are added only after their values
// have parsed.
constexpr char kNodeKeyword[] = "NODE";  // starts a link block; the others set its fields

std::string NotAMask(const std::string& text) {
  return "\"" + TrimBlanks(text) + "\" is not an address mask";
}

const char kSelectorForm[] = "ORIG, DEST or PACK expected";

// Cannot fail: a longer password is shortened without a message, "ABCDEFGHIJ" to "ABCDEFGH".
bool ApplyPassword(ConfigParser&, LinkRecord& link, const std::string& value) {
  link.password = CutText(value, 8);
  return true;
}

bool ApplyType(ConfigParser& p, LinkRecord& link, const std::string& value) {
  return ParsePacketTypeValue(value, &link.packet_type) || p.Wrong("2.0, 2+ or 2.2 expected");
}

bool ApplyPktFrom(ConfigParser& p, LinkRecord& link, const std::string& value) {
  NetAddress origin;
  if (!ParseAddress(value, p.DefaultAddress(), &origin)) {
    return p.Wrong("\"" + value + "\" is not an address");
  }
  bool own = false;
  // Compares with the ADDRESS lines read so far, so these must come before PKTFROM; with none
  // read, every address is refused.
  for (const NetAddress& a : p.ctx.settings.ADDRESS) own = own || SameAddress(a, origin);
  if (!own) return p.Wrong(value + " is none of our ADDRESS lines");
  link.packet_origin = origin;
  // An explicit origin switches off the automatch setting that the block took over at NODE.
  link.automatch = false;
  return true;
}

bool ApplyFileBox(ConfigParser& p, LinkRecord& link, const std::string& value) {
  link.file_box = DirectoryValue(value);
  p.file_box_given = true;
  return true;
}

bool ApplyBusyBox(ConfigParser& p, LinkRecord& link, const std::string& value) {
  if (!p.file_box_given) return p.Wrong("a FILEBOX line of the block must come first");
  return ParseBooleanValue(value, &link.busy_box) ||
         p.Wrong("YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0)");
}

struct LinkKeyword {
  const char* name;
  bool (*apply)(ConfigParser&, LinkRecord&, const std::string&);  // false for a bad value
};

// Both the dispatch and the list of names run over this table, so a new link keyword needs only
// its function and an entry here.
constexpr LinkKeyword kLinkKeywords[] = {
    {"PASSWORD", ApplyPassword}, {"TYPE", ApplyType},       {"PKTFROM", ApplyPktFrom},
    {"FILEBOX", ApplyFileBox},   {"BUSYBOX", ApplyBusyBox},
};

struct StatKeyword {
  const char* name;
  uint8_t kind;
};

constexpr StatKeyword kStatKeywords[] = {
    {"MAIL", StatRecord::kMail},
    {"FILE", StatRecord::kFile},
};

}  // namespace

bool ApplyLinkKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  Settings& s = p.ctx.settings;
  if (keyword == kNodeKeyword) {
    LinkRecord link;
    if (!ParseAddressMask(value, p.DefaultAddress(), true, &link.mask)) {
      return p.Wrong(NotAMask(value));
    }
    // Copied when the block opens, so a later change of AUTOMATCH does not reach this block.
    link.automatch = s.AUTOMATCH;
    s.LINK.push_back(link);
    // A FILEBOX of the previous block must not satisfy a BUSYBOX in this one.
    p.file_box_given = false;
    return true;
  }
  // Every other keyword belongs to a block.
  if (s.LINK.empty()) return p.Wrong("a link block must begin with NODE");
  for (const LinkKeyword& k : kLinkKeywords) {
    if (keyword == k.name) return k.apply(p, s.LINK.back(), value);
  }
  return false;
}

// NODE is added by hand because it opens a block and has no entry in the table.
std::vector<std::string> LinkKeywordNames() {
  std::vector<std::string> names = {kNodeKeyword};
  for (const LinkKeyword& k : kLinkKeywords) names.push_back(k.name);
  return names;
}

std::vector<std::string> StatKeywordNames() {
  std::vector<std::string> names;
  for (const StatKeyword& k : kStatKeywords) names.push_back(k.name);
  return names;
}

bool ApplyStatKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  StatRecord record;
  bool known = false;
  for (const StatKeyword& k : kStatKeywords) {
    if (keyword == k.name) {
      record.kind = k.kind;
      known = true;
    }
  }
  if (!known) return p.Wrong("unknown keyword in [STAT] (MAIL or FILE expected)");
  // match-by "," mask "," count-by "," counter
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at commas and keeps empty parts, so "ORIG,*,DEST," yields four, the last one empty, and
  // an empty value yields one.
  for (;;) {
    const size_t comma = value.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the value.
    parts.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return p.Wrong("match-by, mask, count-by, counter expected");
  if (!ParseStatSelectorValue(parts[0], &record.match_by)) return p.Wrong(kSelectorForm);
  if (!ParseAddressMask(parts[1], p.DefaultAddress(), true, &record.mask)) {
    return p.Wrong(NotAMask(parts[1]));
  }
  if (!ParseStatSelectorValue(parts[2], &record.count_by)) return p.Wrong(kSelectorForm);
  if (!ParseWordValue(parts[3], &record.counter)) return p.Wrong("the counter is not a number");
  // Reached only when all four parts are good; a line refused earlier leaves STAT untouched.
  p.ctx.settings.STAT.push_back(record);
  return true;
}

}  // namespace korvane
