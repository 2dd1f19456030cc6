// The flavour of outbound mail: how urgently and by which files a hop gets its mail, and the one
// table of what each flavour is called, which files it uses and how it ranks against the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The numeric values are stored in records and index the flavour and extension tables.
enum class Flavour : uint8_t { Normal = 0, Direct = 1, Crash = 2, Hold = 3, Immediate = 4 };

inline constexpr int kFlavourCount = 5;

// Whether the flavour a message asks for itself replaces the flavour that a route rule gave
// its hop.
enum class OwnFlavourRule : uint8_t {
  kNever,       // asking for it changes nothing
  kOverNormal,  // replaces only a Normal hop flavour
  kAlways,      // replaces whatever the rule said
};

struct FlavourProperties {
  Flavour flavour;
  std::string_view name;              // log and query lines show it after a blank (" Crash")
  std::string_view keywords[2];       // route-file words after ROUTE, SEND, POLL and POLLPKT;
                                      // "" where there is no second spelling
  std::string_view packet_extension;  // default packet extension
  std::string_view flow_extension;    // default flow-file extension
  int written_position;               // its place in the packet and in the flow half of a
                                      // FLAVOREXTENSIONS line (Hold is written first)
  std::string_view flags_code;        // the FLAGS code that asks for it, "" for none
  int strength;                       // a message asking for several flavours gets the strongest
  OwnFlavourRule own_over_rule;       // the message's own flavour against the rule's
  bool assumes_direct;                // FLAVORSASSUMEDIRECT makes a message asking for it direct
  bool repacked;                      // its packets are taken back when the routing changes
};

// Indexed by Flavour. Columns: flavour, name, route-file keywords, default packet and flow-file
// extensions, written position, FLAGS code, strength, own flavour over the rule's, assumed
// direct, repacked.
inline constexpr FlavourProperties kFlavours[kFlavourCount] = {
    {Flavour::Normal, "Normal", {"NORM", "NORMAL"}, "OUT", "FLO", 1, "", 0,
     OwnFlavourRule::kNever, false, true},
    // Direct mail was sent to that very node on purpose (the message asked for it, a routing
    // command named the hop, or a loop was resolved by sending it straight to its destination);
    // routing it again by the rules would undo that, so its packets stay where they are.
    {Flavour::Direct, "Direct", {"DIRECT", ""}, "DUT", "DLO", 2, "DIR", 1,
     OwnFlavourRule::kOverNormal, false, false},
    {Flavour::Crash, "Crash", {"CM", "CRASH"}, "CUT", "CLO", 3, "CRA", 2,
     OwnFlavourRule::kAlways, true, true},
    {Flavour::Hold, "Hold", {"HOLD", ""}, "HUT", "HLO", 0, "HLD", 3,
     OwnFlavourRule::kAlways, true, true},
    {Flavour::Immediate, "Immediate", {"IMM", ""}, "IUT", "ILO", 4, "IMM", 4,
     OwnFlavourRule::kAlways, true, true},
};

// Each row at its Flavour's index, each written position taken once, no two strengths equal.
constexpr bool FlavourTableValid() {
  for (int i = 0; i < kFlavourCount; ++i) {
    if (static_cast<int>(kFlavours[i].flavour) != i) return false;
    if (kFlavours[i].written_position < 0 || kFlavours[i].written_position >= kFlavourCount) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (kFlavours[j].written_position == kFlavours[i].written_position) return false;
      if (kFlavours[j].strength == kFlavours[i].strength) return false;
    }
  }
  return true;
}
static_assert(FlavourTableValid(), "kFlavours: rows by Flavour, distinct positions and strengths");

inline const FlavourProperties& PropertiesOf(Flavour f) {
  return kFlavours[static_cast<int>(f)];
}

// The flavour's name as log and query lines show it (" Normal" ... " Immediate"); "" for a
// value outside the enumeration.
std::string FlavourName(Flavour f);

}  // namespace korvane
