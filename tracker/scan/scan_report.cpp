// The tail of the line that tells what became of a message: the hop when it is not the
// destination, the zone gate, the flavour, what happens to attached files, and " Kill".
#include <string>

#include "common/address.h"
#include "common/strings.h"
#include "tracker/scan/scan.h"

namespace korvane {

std::string ReportSuffix(const ReportParts& p) {
  std::string s;
  if (SameAddress(p.hop, NullAddress)) {
    s = " via NUL";
  } else if (!SameAddress(p.hop, p.intl_dest)) {
    s = " via " + FormatAddress(p.hop);
  }
  if (p.zone_gated) {
    s += " via " + IntToStr(p.routing_destination.net) + "/" +
         IntToStr(p.routing_destination.node);
  }
  if (p.hop_flavour != Flavour::Normal) s += FlavourName(p.hop_flavour);
  if (p.attach && p.kill_file) {
    s += " Kill/File";
  } else if (p.attach && p.truncate_file) {
    s += " Trunc/File";
  }
  if (p.deleted) s += " Kill";
  return s;
}

}  // namespace korvane
