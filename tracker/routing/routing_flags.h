// The routing flags of a message: which flavours it asks for and what else its attributes and
// FLAGS codes say about routing it.
#pragma once

#include <cstdint>
#include <string_view>

#include "tracker/core/flavour.h"

namespace korvane {

// The routing flags of a message, from its attributes and FLAGS codes.
struct MessageFlags {
  bool asks[kFlavourCount] = {};  // by Flavour; Normal is never asked for
  bool zone_gate = false;
  bool hub_route = false;
  bool file_attach = false;
  bool file_request = false;
  bool update_request = false;
  bool audit_request = false;
  bool local = false;  // written on this system (the scan decides)

  bool Asks(Flavour f) const { return asks[static_cast<int>(f)]; }
};

// Whether the FLAGS mask holds the code (a three-letter FLAGS word, any case).
bool HasCode(uint32_t mask, std::string_view code);

// From an attribute word in FTS-0001 form (a FIDO message's stored word, a JAM message's
// translated one) and the FLAGS mask that a base delivers. In a FIDO base Crash with
// HoldForPickup means direct; a JAM base has its own Direct bit (DIR).
MessageFlags CollectMessageFlags(uint16_t attributes, uint32_t flags_mask, bool jam_base,
                                 bool local);

}  // namespace korvane
