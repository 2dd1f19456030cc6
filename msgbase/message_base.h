// The message-base interface every netmail area is seen through (FIDO *.MSG and JAM), with the
// vocabulary of a message: the logical header, the attribute bit forms, FLAGS codes, statuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/strings.h"
#include "msgbase/control_line_hook.h"

namespace korvane {

// ---- Status codes of base operations (0 = success; others are the system's I/O error) ----
constexpr uint32_t kMsgOk = 0;
constexpr uint32_t kMsgLockFailed = 5;          // JAM: the base lock could not be taken
constexpr uint32_t kMsgNoFile = 200;            // FIDO: the current message's file is missing
constexpr uint32_t kMsgNoBase = 500;            // FIDO: no directory; JAM: no memory (CreateBase)
constexpr uint32_t kMsgOpenFailed = 1000;       // FIDO: the message file would not open
constexpr uint32_t kMsgNoTempName = 1001;       // FIDO: no temporary name for a new message
constexpr uint32_t kMsgTempCreateFailed = 1002; // FIDO: the temporary file would not be created
constexpr uint32_t kMsgNoFreeNumber = 1003;     // FIDO: every number up to 31999 is taken
constexpr uint32_t kMsgNoNewMessage = 1004;     // FinishMessage without a CreateMessage

// ---- Attributes ----
// The eleven attributes the interface sets and tests one by one.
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
};
constexpr int kAttributeCount = 11;

// FTS-0001 bits of the stored attribute word (FIDO header and packets).
constexpr uint16_t kFtsPrivate = 0x0001;
constexpr uint16_t kFtsCrash = 0x0002;
constexpr uint16_t kFtsReceived = 0x0004;
constexpr uint16_t kFtsSent = 0x0008;
constexpr uint16_t kFtsFileAttach = 0x0010;
constexpr uint16_t kFtsInTransit = 0x0020;
constexpr uint16_t kFtsOrphan = 0x0040;
constexpr uint16_t kFtsKillSent = 0x0080;
constexpr uint16_t kFtsLocal = 0x0100;
constexpr uint16_t kFtsHoldForPickup = 0x0200;
constexpr uint16_t kFtsUnused400 = 0x0400;
constexpr uint16_t kFtsFileRequest = 0x0800;
constexpr uint16_t kFtsReturnReceiptRequest = 0x1000;
constexpr uint16_t kFtsIsReturnReceipt = 0x2000;
constexpr uint16_t kFtsAuditRequest = 0x4000;
constexpr uint16_t kFtsFileUpdateRequest = 0x8000;
// What a FIDO message hands to a packet: Received, Sent, InTransit, Orphan, KillSent, Local and
// 0x0400 stay behind.
constexpr uint16_t kFtsPacketMask = 0xFA13;

// JAM attribute word.
constexpr uint32_t kJamLocal = 0x1;
constexpr uint32_t kJamInTransit = 0x2;
constexpr uint32_t kJamPrivate = 0x4;
constexpr uint32_t kJamRead = 0x8;
constexpr uint32_t kJamSent = 0x10;
constexpr uint32_t kJamKillSent = 0x20;
constexpr uint32_t kJamHold = 0x80;
constexpr uint32_t kJamCrash = 0x100;
constexpr uint32_t kJamImmediate = 0x200;
constexpr uint32_t kJamDirect = 0x400;
constexpr uint32_t kJamGate = 0x800;
constexpr uint32_t kJamFileRequest = 0x1000;
constexpr uint32_t kJamFileAttach = 0x2000;
constexpr uint32_t kJamTruncFile = 0x4000;
constexpr uint32_t kJamKillFile = 0x8000;
constexpr uint32_t kJamReceiptRequest = 0x10000;
constexpr uint32_t kJamConfirmRequest = 0x20000;
constexpr uint32_t kJamOrphan = 0x40000;
constexpr uint32_t kJamTypeLocal = 1u << 23;
constexpr uint32_t kJamTypeEcho = 1u << 24;
constexpr uint32_t kJamTypeNet = 1u << 25;
constexpr uint32_t kJamLocked = 1u << 30;
constexpr uint32_t kJamDeleted = 1u << 31;

// The stored forms of one attribute; jam 0 means JAM has no bit for it.
struct AttributeForm {
  uint16_t fts;
  uint32_t jam;
};
AttributeForm AttributeBits(Attribute a);

// ---- FLAGS codes ----
// Code i (three letters at 3*i) is bit i of a FlagsMask.
inline constexpr std::string_view kFlagsCodes =
    "PVTHLDCRAK/SSNTRCVHUBFILFRQXMALOKRRQCFMHIRCOVSIGLETA/SIMMDIRZONTFSKFSFPUURQARQPGM";
constexpr int kFlagsCodeCount = 27;
constexpr int kFlagsBitImm = 18;
constexpr int kFlagsBitDir = 19;
constexpr int kFlagsBitZon = 20;

// The bit of a FLAGS word (any case), -1 when it is no code.
int FlagsCodeBit(std::string_view word);
// The code of bit i ("" outside 0..26).
std::string FlagsCode(int bit);
// A control line (without Ctrl-A) "FLAGS w1 w2 ..." or "FLAGS: ...", keyword in any case: the
// bits of its words (blank, TAB or ';' between them); 0 for any other line.
uint32_t ParseFlagsLine(std::string_view line);

// ---- The logical header ----
struct MessageHeader {
  CountedString from_name;
  CountedString to_name;
  CountedString subject;
  std::string date;  // "MM-DD-YY"
  std::string time;  // "HH:MM"
  NetAddress origin;
  NetAddress destination;
  uint32_t attributes = 0;  // bit (1 << Attribute) for each attribute set
  uint32_t flags_mask = 0;
  uint16_t cost = 0;
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t next_reply = 0;
  uint32_t number = 0;

  bool Has(Attribute a) const { return (attributes >> static_cast<int>(a)) & 1; }
  void Set(Attribute a, bool on);
};

// What a base reports about a line: Ctrl-A.
constexpr char kCtrlA = '\x01';
constexpr int kMaxLineLength = 254;

// ---- The interface ----
// One open base with one current message. Owned by the operation that created it.
class MessageBase {
 public:
  virtual ~MessageBase() = default;

  // Lifecycle and base
  virtual void Open(const std::string& path) = 0;
  virtual uint32_t Prepare() = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t CreateBase() = 0;
  virtual bool BaseExists() = 0;
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;

  // Header of a message being created (or of the current one)
  virtual void SetDestAddress(const NetAddress& a) = 0;
  virtual void SetOrigAddress(const NetAddress& a) = 0;
  virtual void SetFromName(const std::string& s) = 0;
  virtual void SetToName(const std::string& s) = 0;
  virtual void SetSubject(const std::string& s) = 0;
  virtual void SetCost(uint16_t cost) = 0;
  virtual void SetReplyTo(uint32_t n) = 0;
  virtual void SetFirstReply(uint32_t n) = 0;
  virtual void SetDate(const std::string& s) = 0;  // "MM-DD-YY"
  virtual void SetTime(const std::string& s) = 0;  // "HH:MM"
  virtual void SetLocal(bool on) = 0;
  virtual void SetReceived(bool on) = 0;
  virtual void SetPrivate(bool on) = 0;
  virtual void SetCrash(bool on) = 0;
  virtual void SetKillSent(bool on) = 0;
  virtual void SetSent(bool on) = 0;
  virtual void SetFileAttach(bool on) = 0;
  virtual void SetReturnReceiptRequest(bool on) = 0;
  virtual void SetAuditRequest(bool on) = 0;
  virtual void SetIsReturnReceipt(bool on) = 0;
  virtual void SetFileRequest(bool on) = 0;

  // Writing text
  virtual void WriteText(const std::string& s) = 0;
  virtual void WriteChar(char c) = 0;
  virtual void WriteLine(const std::string& s) = 0;
  virtual void WriteControlLine(const std::string& s) = 0;
  virtual uint32_t FinishMessage() = 0;

  // Reading text of the current message
  virtual uint8_t ReadChar() = 0;
  virtual bool EndOfText() = 0;
  virtual void ReadLine(int max, std::string* s) = 0;
  virtual void ReadTextLine(int max, std::string* s) = 0;
  virtual bool LineContinues() = 0;

  // Header of the current message
  virtual std::string GetFromName() = 0;
  virtual std::string GetToName() = 0;
  virtual std::string GetSubject() = 0;
  virtual uint16_t GetCost() = 0;
  virtual std::string GetDate() = 0;
  virtual std::string GetTime() = 0;
  virtual uint32_t GetReplyTo() = 0;
  virtual uint32_t GetFirstReply() = 0;
  virtual uint32_t GetNextReply() = 0;
  virtual void SetNextReply(uint32_t n) = 0;
  virtual uint32_t CurrentNumber() = 0;
  virtual NetAddress GetOrigAddress() = 0;
  virtual NetAddress GetDestAddress() = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsCrash() = 0;
  virtual bool IsKillSent() = 0;
  virtual bool IsSent() = 0;
  virtual bool IsFileAttach() = 0;
  virtual bool IsReturnReceiptRequest() = 0;
  virtual bool IsAuditRequest() = 0;
  virtual bool IsReturnReceipt() = 0;
  virtual bool IsFileRequest() = 0;
  virtual bool IsReceived() = 0;
  virtual bool IsPrivate() = 0;
  virtual bool IsDeleted() = 0;
  virtual void SetCurrentNumber(uint32_t n) = 0;

  // Walking and changing the base
  virtual uint32_t OpenMessage() = 0;
  virtual void RewindText() = 0;
  virtual uint32_t CreateMessage() = 0;
  virtual void GotoMessage(uint32_t n) = 0;
  virtual void NextMessage() = 0;
  virtual void PrevMessage() = 0;
  virtual bool HasMessage() = 0;
  virtual void FindFirstTo(const std::string& name1, const std::string& name2) = 0;
  virtual void FindNextTo() = 0;
  virtual bool FoundMessage() = 0;
  virtual uint32_t HighestNumber() = 0;
  virtual void SetMode(int mode) = 0;
  virtual void SaveHeader() = 0;
  virtual uint32_t DeleteMessage() = 0;
  virtual uint32_t MessageCount() = 0;
  virtual uint32_t GetLastRead(uint32_t user) = 0;
  virtual void SetLastRead(uint32_t user, uint32_t n) = 0;
  virtual int32_t GetTextPos() = 0;
  virtual void SetTextPos(int32_t p) = 0;
  virtual uint32_t GotoLast() = 0;

  // For the packet writer: the attribute word in FTS-0001 form and the FLAGS bits.
  virtual uint16_t PacketAttributes() = 0;
  virtual uint32_t FlagsMask() = 0;
  // The in-transit and orphan marks of the stored attribute word.
  virtual bool IsInTransit() = 0;
  virtual void SetOrphan(bool on) = 0;
};

// The whole logical header of the current message, through the getters.
MessageHeader ReadHeader(MessageBase& base);
// Stores a logical header through the setters (origin first, then destination).
void WriteHeader(MessageBase& base, const MessageHeader& h);

// Shared walking and reading steps, the same for both kinds.
uint32_t GotoLastMessage(MessageBase& base);
void ReadTextLineOf(MessageBase& base, int max, std::string* s);

}  // namespace korvane
