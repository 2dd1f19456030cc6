// The logical header of one message as both kinds of base hand it out and take it back, with the
// attributes it carries and their stored bit forms.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/strings.h"

namespace korvane {

// The attributes a header carries one by one.
enum class Attribute {
  kPrivate,
  kCrash,
  kReceived,
  kSent,
  kFileAttach,
  kKillSent,
  kLocal,
  kFileRequest,
  kReturnReceiptRequest,
  kIsReturnReceipt,
  kAuditRequest,
  kInTransit,
  kOrphan,
};
constexpr int kAttributeCount = 13;

// The stored forms of one attribute; jam 0 means JAM has no bit for it.
struct AttributeForm {
  uint16_t fts;
  uint32_t jam;
};

// The stored bits of attribute `a`.
AttributeForm AttributeBits(Attribute a);

// A plain value: what a base reports of its current message, changed by the caller and handed
// back to MessageBase::WriteHeader. Fields a kind of base does not store read as empty or 0.
struct MessageHeader {
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string date;  // "MM-DD-YY"
  std::string time;  // "HH:MM"
  NetAddress origin;
  NetAddress destination;
  uint32_t attributes = 0;  // bit (1 << Attribute) for each attribute set
  uint32_t flags_mask = 0;  // FLAGS codes (and JAM's own flavour bits); read only
  uint16_t cost = 0;
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t next_reply = 0;
  uint32_t number = 0;  // the message's number in its base; read only

  // True when attribute `a` is set.
  bool Has(Attribute a) const { return (attributes >> static_cast<int>(a)) & 1; }
  // Sets (`on`) or clears attribute `a`.
  void SetAttribute(Attribute a, bool on);
};

}  // namespace korvane
