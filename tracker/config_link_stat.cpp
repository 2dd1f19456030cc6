// The keywords of the [LINK] section (link blocks started by NODE) and of the [STAT] section
// (statistics counters).
#include <string>
#include <vector>

#include "common/address.h"
#include "common/strings.h"
#include "tracker/config_parser.h"
#include "tracker/config_values.h"

namespace korvane {

bool ApplyLinkKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  Settings& s = p.ctx.settings;
  if (keyword == "NODE") {
    LinkRecord link;
    if (!ParseAddressMask(value, p.DefaultAddress(), true, &link.mask)) return false;
    link.automatch = s.AUTOMATCH;
    s.LINK.push_back(link);
    p.fileBoxGiven = false;
    return true;
  }
  if (s.LINK.empty()) return false;  // every other keyword belongs to a block
  LinkRecord& link = s.LINK.back();
  if (keyword == "PASSWORD") {
    link.password = CutText(value, 8);
    return true;
  }
  if (keyword == "TYPE") return ParsePacketTypeValue(value, &link.packetType);
  if (keyword == "PKTFROM") {
    NetAddress origin;
    if (!ParseAddress(value, p.DefaultAddress(), &origin)) return false;
    bool own = false;
    for (const NetAddress& a : s.ADDRESS) own = own || SameAddress(a, origin);
    if (!own) return false;
    link.packetOrigin = origin;
    link.automatch = false;
    return true;
  }
  if (keyword == "FILEBOX") {
    link.fileBox = DirectoryValue(value);
    p.fileBoxGiven = true;
    return true;
  }
  if (keyword == "BUSYBOX") {
    if (!p.fileBoxGiven) return false;
    return ParseBooleanValue(value, &link.busyBox);
  }
  return false;
}

bool ApplyStatKeyword(ConfigParser& p, const std::string& keyword, const std::string& value) {
  StatRecord record;
  if (keyword == "MAIL") {
    record.kind = StatRecord::kMail;
  } else if (keyword == "FILE") {
    record.kind = StatRecord::kFile;
  } else {
    return false;
  }
  // match-by "," mask "," count-by "," counter
  std::vector<std::string> parts;
  size_t start = 0;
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
  p.ctx.settings.STAT.push_back(record);
  return true;
}

}  // namespace korvane
