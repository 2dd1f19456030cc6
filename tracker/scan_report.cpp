// The tail of the line that tells what became of a message: the hop when it is not the
// destination, the zone gate, the flavour, what happens to attached files, and " Kill".
#include <string>

#include "common/address.h"
#include "common/strings.h"
#include "tracker/scan.h"

namespace korvane {

namespace {

const char* FlavourWord(Flavour f) {
  switch (f) {
    case Flavour::Direct: return " Direct";
    case Flavour::Crash: return " Crash";
    case Flavour::Hold: return " Hold";
    case Flavour::Immediate: return " Immediate";
    case Flavour::Normal: break;
  }
  return "";
}

}  // namespace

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
  s += FlavourWord(p.hop_flavour);
  if (p.attach && p.kill_file) {
    s += " Kill/File";
  } else if (p.attach && p.truncate_file) {
    s += " Trunc/File";
  }
  if (p.deleted) s += " Kill";
  return s;
}

}  // namespace korvane
