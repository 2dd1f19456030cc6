// The routing flags of a message: its attributes and FLAGS codes read the way each base kind
// stores them.
#include "msgbase/message_base.h"
#include "tracker/routing.h"

namespace korvane {

namespace {

// Merges the attribute word and the FLAGS mask of a message into one MessageFlags and names
// flavours for output. Most flags are set by either source, but what the crash and hold attributes
// mean together, and where the two request flags come from, depends on the base kind. HasCode
// takes an unknown code, which has a negative bit number, as not set and so never shifts by it.
bool HasCode(uint32_t mask, std::string_view code) {
  const int bit = FlagsCodeBit(code);
  return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

}  // namespace

MessageFlags CollectMessageFlags(uint16_t attributes, uint32_t flags_mask, bool jam_base,
                                 bool local) {
  const bool crash_attr = (attributes & kFtsCrash) != 0;
  const bool hold_attr = (attributes & kFtsHoldForPickup) != 0;
  MessageFlags f;
  // Here the two attributes stay independent: both set give crash and hold, and direct needs its
  // own code.
  if (jam_base) {
    f.crash = crash_attr || HasCode(flags_mask, "CRA");
    f.hold = hold_attr || HasCode(flags_mask, "HLD");
    f.direct = HasCode(flags_mask, "DIR");
    f.updateRequest = HasCode(flags_mask, "URQ");
    f.auditRequest = HasCode(flags_mask, "ARQ");
  } else {
    // Crash together with HoldForPickup is the old way of writing "direct".
    const bool both = crash_attr && hold_attr;
    // Both attributes without codes give direct alone; an added CRA code sets crash as well.
    f.crash = (crash_attr && !both) || HasCode(flags_mask, "CRA");
    f.hold = (hold_attr && !both) || HasCode(flags_mask, "HLD");
    f.direct = both || HasCode(flags_mask, "DIR");
    f.updateRequest = (attributes & kFtsFileUpdateRequest) != 0;
    f.auditRequest = (attributes & kFtsAuditRequest) != 0;
  }
  f.immediate = HasCode(flags_mask, "IMM");
  f.zoneGate = HasCode(flags_mask, "ZON");
  f.hubRoute = HasCode(flags_mask, "HUB");
  f.fileAttach = (attributes & kFtsFileAttach) != 0 || HasCode(flags_mask, "FIL");
  f.fileRequest = (attributes & kFtsFileRequest) != 0 || HasCode(flags_mask, "FRQ");
  f.local = local;
  return f;
}

std::string FlavourName(Flavour f) {
  // Indexed by the enum's value, so the order must follow Flavour; an entry left out at the end
  // would be a null pointer, which std::string cannot take.
  static const char* const kNames[kFlavourCount] = {" Normal", " Direct", " Crash", " Hold",
                                                    " Immediate"};
  const int i = static_cast<int>(f);
  return i >= 0 && i < kFlavourCount ? kNames[i] : "";
}

}  // namespace korvane
