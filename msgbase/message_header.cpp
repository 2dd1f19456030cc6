// The logical header of one message as both kinds of base hand it out and take it back, with the
// attributes it carries and their stored bit forms.
#include "msgbase/message_header.h"

#include "msgbase/message_base.h"

namespace korvane {

namespace {

// In the order of Attribute.
constexpr AttributeForm kAttributeForms[kAttributeCount] = {
    {kFtsPrivate, kJamPrivate},
    {kFtsCrash, kJamCrash},
    {kFtsReceived, kJamRead},
    {kFtsSent, kJamSent},
    {kFtsFileAttach, kJamFileAttach},
    {kFtsKillSent, kJamKillSent},
    {kFtsLocal, kJamLocal},
    {kFtsFileRequest, kJamFileRequest},
    {kFtsReturnReceiptRequest, kJamReceiptRequest},
    {kFtsIsReturnReceipt, 0},
    {kFtsAuditRequest, kJamConfirmRequest},
    {kFtsInTransit, kJamInTransit},
    {kFtsOrphan, kJamOrphan},
};

}  // namespace

AttributeForm AttributeBits(Attribute a) { return kAttributeForms[static_cast<int>(a)]; }

void MessageHeader::SetAttribute(Attribute a, bool on) {
  const uint32_t bit = 1u << static_cast<int>(a);
  attributes = on ? (attributes | bit) : (attributes & ~bit);
}

}  // namespace korvane
