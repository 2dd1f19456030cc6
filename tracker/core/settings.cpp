// The default extension table, and lookups over the settings that several stages of the run
// share: the domain of a zone and whether a domain is one of ours.
#include "tracker/core/settings.h"

#include "common/files.h"
#include "common/strings.h"

namespace korvane {

ExtensionTable::ExtensionTable() {
  for (const FlavourProperties& p : kFlavours) {
    packet[static_cast<int>(p.flavour)] = p.packet_extension;
    flow[static_cast<int>(p.flavour)] = p.flow_extension;
  }
}

std::string DomainOfZone(const Settings& settings, uint16_t zone) {
  for (const ZoneDomain& entry : settings.DOMAINKLUDGE) {
    if (entry.zone == zone) return entry.domain;
  }
  return settings.DOMAIN;
}

std::string DomainOutboundRoot(const Settings& settings, uint16_t zone) {
  if (!settings.MULTIPLYOUTBOUNDS) return "";
  const std::string domain = CutText(DomainOfZone(settings, zone), 8);
  if (SameTextNoCase(domain, settings.DOMAIN)) return "";
  std::string outbound = settings.OUTBOUND;
  if (!outbound.empty() && outbound.back() == '/') outbound.pop_back();
  const SplitPathParts parts = SplitPath(outbound);
  const std::string ext = parts.extension == "." ? "" : parts.extension;
  return parts.directory + domain + ext + "/";
}

bool IsOwnDomain(const Settings& settings, const std::string& text) {
  const std::string upper = UpperCaseStr(text);
  if (upper == UpperCaseStr(settings.DOMAIN)) return true;
  for (const ZoneDomain& entry : settings.DOMAINKLUDGE) {
    if (upper == UpperCaseStr(entry.domain)) return true;
  }
  return false;
}

}  // namespace korvane
