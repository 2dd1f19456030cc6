// The message-base interface every netmail area is seen through (FIDO *.MSG and JAM), with the
// vocabulary of a message: the attribute bit forms, FLAGS codes, statuses, modes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/dates.h"
#include "common/status.h"
#include "common/strings.h"
#include "msgbase/control_line_hook.h"
#include "msgbase/message_header.h"

namespace korvane {

// ---- Status codes of base operations ----
// The code of a failed operation's Status: one of these, or the DOS code of the failed OS call
// passed through. The numbers are those shown on the screen and in the log.
constexpr int kMsgLockFailed = 5;          // JAM: the base lock was refused (os_error 32/33)
constexpr int kMsgNoFile = 200;            // FIDO: the current message's file is missing
constexpr int kMsgNoDirectory = 500;       // FIDO: the base's directory is missing
// JAM: no memory for the base's buffers. Its buffers come with the object now, so no JAM base
// reports it; the number stays reserved for what the screen has always shown for it.
constexpr int kMsgNoMemory = 500;
constexpr int kMsgOpenFailed = 1000;       // FIDO: the message file would not open
constexpr int kMsgNoTempName = 1001;       // FIDO: no temporary name for a new message
constexpr int kMsgTempCreateFailed = 1002; // FIDO: the temporary file would not be created
constexpr int kMsgNoFreeNumber = 1003;     // FIDO: every number up to 31999 is taken
constexpr int kMsgNoNewMessage = 1004;     // FinishMessage without a CreateMessage

// A failed base operation with one of the codes above.
inline Status BaseError(int code, std::string message) {
  return Status::Error(code, std::move(message));
}
// A failed base operation the OS caused: its DOS code is the status's code as well.
inline Status BaseOsError(int os_error, std::string message) {
  return Status::OsError(os_error, os_error, std::move(message));
}

// ---- Attribute bits ----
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

// What a base reports about a line: Ctrl-A.
constexpr char kCtrlA = '\x01';
constexpr int kMaxLineLength = 254;

// The kind of mail a base makes: a JAM header is typed by it, and a FIDO base writes the
// addressing lines (INTL, FMPT, TOPT) into the netmail it makes.
enum class MessageMode {
  kLocal,
  kEchomail,
  kNetmail,
};

// The kinds of base: a FIDO directory of *.MSG files, or a JAM base.
enum class BaseKind : uint8_t { kFido, kJam };

// What the stored attributes of an opened message say beyond the header's attributes: a base
// that stores no such bits says none of them (its FLAGS codes still may).
struct StoredMarks {
  bool locked = false;
  bool kill_file = false;
  bool truncate_file = false;
  bool orphan = false;
  bool netmail_type = true;
};

// ---- The interface ----
// One open base with one current message (or one message being made). Owned by the operation
// that created it; not copyable. The header travels as a MessageHeader value: read it with
// Header(), change it, give it back with WriteHeader(). Only what differs between FIDO and JAM is
// virtual. A failed operation's Status has one of the kMsg codes above or a DOS code as its code.
class MessageBase {
 public:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;
  virtual ~MessageBase() = default;

  // ---- The base ----

  /// Names the base (a directory for FIDO, the path without extension for JAM); no file is
  /// touched yet.
  virtual void SetPath(const std::string& path) = 0;
  /// Opens or lists the named base for reading and writing; ok or why not.
  virtual Status Prepare() = 0;
  /// Closes what Prepare opened; the base can be prepared again.
  virtual Status Close() = 0;
  /// Makes an empty base of the name given to SetPath (with missing directories).
  virtual Status CreateBase() = 0;
  /// True when the named base exists.
  virtual bool BaseExists() = 0;
  /// Keeps other writers off the base until the matching Unlock (counted: calls nest). Ok when
  /// the lock is held; a failed Lock (kMsgLockFailed) needs no Unlock. A base without a lock
  /// always succeeds.
  virtual Status Lock() { return Status(); }
  /// Ends one Lock; ok when what the lock covered was written.
  virtual Status Unlock() { return Status(); }
  /// The kind of the messages CreateMessage makes from now on (kLocal until set).
  void SetMode(MessageMode mode) { mode_ = mode; }
  MessageMode Mode() const { return mode_; }

  // ---- Walking ----

  /// Makes the first message numbered n or above current (none when there is none).
  virtual void GotoMessage(uint32_t n) = 0;
  /// Makes the next existing message current (none after the last).
  virtual void NextMessage() = 0;
  /// Makes the previous existing message current (none before the first).
  virtual void PrevMessage() = 0;
  /// True when there is a current message.
  virtual bool HasMessage() = 0;
  /// The number of the current message, 0 when there is none.
  virtual uint32_t CurrentNumber() = 0;
  /// Makes message n current without looking whether it exists.
  virtual void SetCurrentNumber(uint32_t n) = 0;
  /// The highest message number in the base, 0 when it is empty.
  virtual uint32_t HighestNumber() = 0;
  /// How many messages the base holds.
  virtual uint32_t MessageCount() = 0;
  /// Makes the last message current; its number, or 0 when the base is empty.
  uint32_t GotoLast();
  /// Makes the first unreceived message to name1 or name2 (any case) current, opened.
  virtual void FindFirstTo(const std::string& name1, const std::string& name2) = 0;
  /// The same search from after the current message on.
  virtual void FindNextTo() = 0;
  /// True when the last search found a message.
  bool FoundMessage() { return HasMessage(); }

  // ---- The current message ----

  /// Reads the header and control lines of the current message; its text is rewound.
  virtual Status OpenMessage() = 0;
  /// The header of the opened message, or of the one being made.
  virtual MessageHeader Header() = 0;
  /// Stores what differs from Header(): into the message being made, else into the stored
  /// header of the opened message at once. number and flags_mask are not stored; a FIDO base has
  /// no next_reply, a JAM base no IsReturnReceipt, and keeps the names, the subject and the
  /// addresses of a stored message as they are. Ok or the first failed write.
  virtual Status WriteHeader(const MessageHeader& header) = 0;
  /// True when the current message is gone (FIDO: its file; JAM: its deleted mark).
  virtual bool IsDeleted() = 0;
  /// The attribute word of the opened message as a packet carries it (FTS-0001 form).
  virtual uint16_t PacketAttributes() = 0;
  /// Removes the current message from the base.
  virtual Status DeleteMessage() = 0;
  /// The opened message will be marked sent later (MarkKeptSent): a base that can keeps its
  /// file open, under its lock and with its header as read, until then. Others do nothing.
  virtual void KeepForSentMark() {}
  /// Marks message n sent as the scan marks it (its Sent attribute set, the rest of the header
  /// and the file's time as they were) when it was kept for that, or is the opened message, and
  /// lets the file go. False when n was not kept: the caller opens it and marks it the usual way.
  /// A base may make every kept mark at the first call: the caller asks for all, or for none.
  virtual bool MarkKeptSent(uint32_t /*n*/, Status* /*result*/) { return false; }

  // ---- Reading the text of the opened message ----

  /// The next byte of the text, 0 at its end.
  virtual uint8_t ReadChar() = 0;
  /// True when the text is read to its end.
  virtual bool EndOfText() = 0;
  /// The next line (at most `max` bytes, without its CR); a longer line goes on in the next call.
  virtual void ReadLine(int max, std::string* s) = 0;
  /// The next line that is no control line (Ctrl-A); at the end of the text, the last line read.
  void ReadTextLine(int max, std::string* s);
  /// True when the last line read was cut at `max` and goes on.
  virtual bool LineContinues() = 0;
  /// Reading starts over at the first control line.
  virtual void RewindText() = 0;
  /// The reading position; JAM's control lines built from subfields lie at negative positions.
  virtual int32_t GetTextPos() = 0;
  /// Moves the reading position (a value GetTextPos gave).
  virtual void SetTextPos(int32_t p) = 0;

  // ---- Making a message ----

  /// Starts a new message with an empty header; what was being made is abandoned.
  virtual Status CreateMessage() = 0;
  /// Appends one byte to the new message's text.
  virtual void WriteChar(char c) = 0;
  /// Appends the bytes of s (as WriteChar does each; a base may write them in one go).
  virtual void WriteText(const std::string& s);
  /// Appends s and a CR.
  void WriteLine(const std::string& s);
  /// Appends a control line (with or without its leading Ctrl-A); JAM keeps it as a subfield.
  virtual void WriteControlLine(const std::string& s) = 0;
  /// Stores the new message, which becomes current; ok or why not.
  virtual Status FinishMessage() = 0;

  // ---- Last-read marks ----

  /// The last message `user` read, 0 when none is recorded.
  virtual uint32_t GetLastRead(uint32_t user) = 0;
  /// Records message n as the last one `user` read; ok or the failed read or write.
  virtual Status SetLastRead(uint32_t user, uint32_t n) = 0;

  // ---- What a scan asks of a base beyond the common interface ----
  // A base without the feature keeps the default.

  /// The kind of this base.
  virtual BaseKind Kind() const = 0;
  /// The zone of addresses that no INTL line names.
  virtual void SetDefaultZone(uint16_t /*zone*/) {}
  /// Prepare, listing only messages written at `time` or later where the base can tell (0: all).
  virtual Status PrepareSince(DosDateTime /*time*/) { return Prepare(); }
  /// The attribute word the opened message's flavour is read from.
  virtual uint16_t FlavourAttributes() { return PacketAttributes(); }
  /// What the opened message's stored bits say beyond its header.
  virtual StoredMarks OwnMarks() { return StoredMarks(); }
  /// True when the opened message is echomail by its text.
  virtual bool IsEchomail() const { return false; }
  /// Sets the processed date, stored with the next WriteHeader of the opened message.
  virtual void SetDateProcessed(uint32_t /*t*/) {}
  /// True when each message is a file of its own (whose time a listing since a time reads).
  virtual bool MessagesAreFiles() const { return false; }
  /// The file of message n, "" when messages have no file of their own.
  virtual std::string MessageFileName(uint32_t /*n*/) const { return ""; }
  /// Numbering: true when the last listing saw numbers the base must not keep; Renumber moves
  /// them into free numbers and lists again; Renumbered tells whether it moved one, and
  /// RenumberOverflow whether it ran out of numbers.
  virtual bool NeedsRenumber() const { return false; }
  virtual void Renumber() {}
  virtual bool Renumbered() const { return false; }
  virtual bool RenumberOverflow() const { return false; }
  /// The opened message's time with seconds, "HH:MM:SS", where its stored date carries them.
  virtual std::string GetTimeWithSeconds() const { return ""; }
  /// The last-write time of the opened message's own file (0 when it has none).
  virtual DosDateTime MessageFileDate() { return 0; }
  /// Header dates of the opened message, seconds since 1970 (local wall clock), where stored.
  virtual uint32_t DateWritten() const { return 0; }
  virtual uint32_t DateProcessed() const { return 0; }
  /// The control-line prefix the base built for the opened message from its own fields.
  virtual std::string ControlPrefix() const { return ""; }

  // ---- Damage ----

  /// The messages found damaged since the base was prepared (a file shorter than its header, an
  /// index entry with no header or one repeated, a text past the end of its file): how many,
  /// and the first one's number and what was wrong with it. Such a message is passed over or
  /// read as far as it goes; the caller says so.
  struct Damage {
    size_t count = 0;
    uint32_t first_number = 0;
    std::string first_what;
  };
  const Damage& FoundDamage() const { return damage_; }

 protected:
  void NoteDamage(uint32_t number, const std::string& what);
  void ForgetDamage();

 private:
  MessageMode mode_ = MessageMode::kLocal;
  Damage damage_;
  std::set<uint32_t> damaged_numbers_;
};

}  // namespace korvane
