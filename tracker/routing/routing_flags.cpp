// The routing flags of a message: its attributes and FLAGS codes read the way each base kind
// stores them.
#include "tracker/routing/routing_flags.h"

#include "msgbase/message_base.h"

namespace korvane {

bool HasCode(uint32_t mask, std::string_view code) {
  if (mask == 0) return false;  // most mail has no FLAGS codes: no need to look the code up
  const int bit = FlagsCodeBit(code);
  return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

MessageFlags CollectMessageFlags(uint16_t attributes, uint32_t flags_mask, bool jam_base,
                                 bool local) {
  const bool crash_attr = (attributes & kFtsCrash) != 0;
  const bool hold_attr = (attributes & kFtsHoldForPickup) != 0;
  MessageFlags f;
  for (const FlavourProperties& p : kFlavours) {
    f.asks[static_cast<int>(p.flavour)] = !p.flags_code.empty() && HasCode(flags_mask, p.flags_code);
  }
  // In a FIDO base Crash together with HoldForPickup is the old way of writing "direct".
  const bool both = !jam_base && crash_attr && hold_attr;
  f.asks[static_cast<int>(Flavour::Direct)] |= both;
  f.asks[static_cast<int>(Flavour::Crash)] |= crash_attr && !both;
  f.asks[static_cast<int>(Flavour::Hold)] |= hold_attr && !both;
  if (jam_base) {
    f.update_request = HasCode(flags_mask, "URQ");
    f.audit_request = HasCode(flags_mask, "ARQ");
  } else {
    f.update_request = (attributes & kFtsFileUpdateRequest) != 0;
    f.audit_request = (attributes & kFtsAuditRequest) != 0;
  }
  f.zone_gate = HasCode(flags_mask, "ZON");
  f.hub_route = HasCode(flags_mask, "HUB");
  f.file_attach = (attributes & kFtsFileAttach) != 0 || HasCode(flags_mask, "FIL");
  f.file_request = (attributes & kFtsFileRequest) != 0 || HasCode(flags_mask, "FRQ");
  f.local = local;
  return f;
}

}  // namespace korvane
