// The flavour's name as log and query lines show it, from the flavour table.
// Everything else about a flavour is read from kFlavours directly.
#include "tracker/core/flavour.h"

namespace korvane {

std::string FlavourName(Flavour f) {
  const int i = static_cast<int>(f);
  return i >= 0 && i < kFlavourCount ? " " + std::string(kFlavours[i].name) : "";
}

}  // namespace korvane
