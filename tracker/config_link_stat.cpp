// The keywords of the [LINK] section (link blocks started by NODE) and of the [STAT] section
// (statistics counters).
#include <string>
#include <vector>

#include "common/address.h"
#include "common/strings.h"
#include "tracker/config_parser.h"
#include "tracker/config_values.h"

namespace korvane {

namespace {

// Turns link and statistics lines into records of the shared settings, returning false for a value
// that can't be used. A NODE line appends a link block, and the other link keywords write into the
// last block, so the order of the lines decides which link they change. A statistics line stands
// alone and appends one complete record. The name lists are built from the tables the lookups
// search, so a new table row is both accepted and listed.
constexpr char kNodeKeyword[] = "NODE";  // starts a link block; the others set its fields

// A longer password is cut rather than refused: "ABCDEFGHIJ" is kept as "ABCDEFGH".
bool ApplyPassword(ConfigParser&, LinkRecord& link, const std::string& value) {
  link.password = CutText(value, 8);
  return true;
}

bool ApplyType(ConfigParser&, LinkRecord& link, const std::string& value) {
  return ParsePacketTypeValue(value, &link.packetType);
}

bool ApplyPktFrom(ConfigParser& p, LinkRecord& link, const std::string& value) {
  NetAddress origin;
  if (!ParseAddress(value, p.DefaultAddress(), &origin)) return false;
  bool own = false;
  for (const NetAddress& a : p.ctx.settings.ADDRESS) own = own || SameAddress(a, origin);
  // The origin must match an ADDRESS entry already read, so a PKTFROM line that comes before its
  // ADDRESS line is refused.
  if (!own) return false;
  link.packetOrigin = origin;
  link.automatch = false;
  return true;
}

bool ApplyFileBox(ConfigParser& p, LinkRecord& link, const std::string& value) {
  link.fileBox = DirectoryValue(value);
  p.fileBoxGiven = true;
  return true;
}

bool ApplyBusyBox(ConfigParser& p, LinkRecord& link, const std::string& value) {
  // BUSYBOX needs a FILEBOX line earlier in the same block; NODE clears the flag, so a box given
  // for the previous link doesn't count.
  if (!p.fileBoxGiven) return false;
  return ParseBooleanValue(value, &link.busyBox);
}

struct LinkKeyword {
  const char* name;
  bool (*apply)(ConfigParser&, LinkRecord&, const std::string&);  // false for a bad value
};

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
    // Parsed before anything is stored: a bad mask adds no block and leaves fileBoxGiven as it
    // was.
    if (!ParseAddressMask(value, p.DefaultAddress(), true, &link.mask)) return false;
    // Copies the value AUTOMATCH has at this line; PKTFROM may still turn it off for this link.
    link.automatch = s.AUTOMATCH;
    s.LINK.push_back(link);
    p.fileBoxGiven = false;
    return true;
  }
  if (s.LINK.empty()) return false;  // every other keyword belongs to a block
  for (const LinkKeyword& k : kLinkKeywords) {
    if (keyword == k.name) return k.apply(p, s.LINK.back(), value);
  }
  return false;
}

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
  if (!known) return false;
  // match-by "," mask "," count-by "," counter
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept, so "a,,b," yields four: "a", "", "b" and "". The last part has no comma
  // after it and takes the rest of the value.
  for (;;) {
    const size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return false;
  if (!ParseStatSelectorValue(parts[0], &record.matchBy)) return false;
  if (!ParseAddressMask(parts[1], p.DefaultAddress(), true, &record.mask)) return false;
  if (!ParseStatSelectorValue(parts[2], &record.countBy)) return false;
  if (!ParseWordValue(parts[3], &record.counter)) return false;
  // Reached only when all four parts were accepted, so a bad line leaves STAT unchanged.
  p.ctx.settings.STAT.push_back(record);
  return true;
}

}  // namespace korvane
