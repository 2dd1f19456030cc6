// The message-base interface every netmail area is seen through (FIDO *.MSG and JAM), with the
// vocabulary of a message: the logical header, the attribute bit forms, FLAGS codes, statuses.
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
};

bool IsWordDelimiter(char c) { return c == ' ' || c == '\t' || c == ';'; }

}  // namespace

AttributeForm AttributeBits(Attribute a) { return kAttributeForms[static_cast<int>(a)]; }

int FlagsCodeBit(std::string_view word) {
  if (word.size() != 3) return -1;
  for (int i = 0; i < kFlagsCodeCount; ++i) {
    if (SameTextNoCase(word, kFlagsCodes.substr(3 * i, 3))) return i;
  }
  return -1;
}

std::string FlagsCode(int bit) {
  if (bit < 0 || bit >= kFlagsCodeCount) return "";
  return std::string(kFlagsCodes.substr(3 * bit, 3));
}

uint32_t ParseFlagsLine(std::string_view line) {
  if (!StartsWithKeyword(line, "FLAGS")) return 0;
  uint32_t mask = 0;
  size_t i = 0;
  int word = 0;
  while (i < line.size()) {
    while (i < line.size() && IsWordDelimiter(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsWordDelimiter(line[i])) ++i;
    if (i == start) break;
    if (++word == 1) continue;  // the keyword itself
    int bit = FlagsCodeBit(line.substr(start, i - start));
    if (bit >= 0) mask |= 1u << bit;
  }
  return mask;
}

void MessageHeader::Set(Attribute a, bool on) {
  const uint32_t bit = 1u << static_cast<int>(a);
  attributes = on ? (attributes | bit) : (attributes & ~bit);
}

MessageHeader ReadHeader(MessageBase& base) {
  MessageHeader h;
  h.from_name = base.GetFromName();
  h.to_name = base.GetToName();
  h.subject = base.GetSubject();
  h.date = base.GetDate();
  h.time = base.GetTime();
  h.origin = base.GetOrigAddress();
  h.destination = base.GetDestAddress();
  h.Set(Attribute::kPrivate, base.IsPrivate());
  h.Set(Attribute::kCrash, base.IsCrash());
  h.Set(Attribute::kReceived, base.IsReceived());
  h.Set(Attribute::kSent, base.IsSent());
  h.Set(Attribute::kFileAttach, base.IsFileAttach());
  h.Set(Attribute::kKillSent, base.IsKillSent());
  h.Set(Attribute::kLocal, base.IsLocal());
  h.Set(Attribute::kFileRequest, base.IsFileRequest());
  h.Set(Attribute::kReturnReceiptRequest, base.IsReturnReceiptRequest());
  h.Set(Attribute::kIsReturnReceipt, base.IsReturnReceipt());
  h.Set(Attribute::kAuditRequest, base.IsAuditRequest());
  h.flags_mask = base.FlagsMask();
  h.cost = base.GetCost();
  h.reply_to = base.GetReplyTo();
  h.first_reply = base.GetFirstReply();
  h.next_reply = base.GetNextReply();
  h.number = base.CurrentNumber();
  return h;
}

void WriteHeader(MessageBase& base, const MessageHeader& h) {
  base.SetOrigAddress(h.origin);
  base.SetDestAddress(h.destination);
  base.SetFromName(h.from_name);
  base.SetToName(h.to_name);
  base.SetSubject(h.subject);
  base.SetCost(h.cost);
  base.SetReplyTo(h.reply_to);
  base.SetFirstReply(h.first_reply);
  base.SetDate(h.date);
  base.SetTime(h.time);
  base.SetLocal(h.Has(Attribute::kLocal));
  base.SetReceived(h.Has(Attribute::kReceived));
  base.SetPrivate(h.Has(Attribute::kPrivate));
  base.SetCrash(h.Has(Attribute::kCrash));
  base.SetKillSent(h.Has(Attribute::kKillSent));
  base.SetSent(h.Has(Attribute::kSent));
  base.SetFileAttach(h.Has(Attribute::kFileAttach));
  base.SetReturnReceiptRequest(h.Has(Attribute::kReturnReceiptRequest));
  base.SetAuditRequest(h.Has(Attribute::kAuditRequest));
  base.SetIsReturnReceipt(h.Has(Attribute::kIsReturnReceipt));
  base.SetFileRequest(h.Has(Attribute::kFileRequest));
}

uint32_t GotoLastMessage(MessageBase& base) {
  base.GotoMessage(base.HighestNumber());
  if (!base.HasMessage()) base.PrevMessage();
  return base.HasMessage() ? base.CurrentNumber() : 0;
}

void ReadTextLineOf(MessageBase& base, int max, std::string* s) {
  base.ReadLine(max, s);
  while (!s->empty() && (*s)[0] == kCtrlA) {
    if (base.EndOfText()) return;
    base.ReadLine(max, s);
  }
}

}  // namespace korvane
