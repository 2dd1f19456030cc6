// A FIDO *.MSG directory as a message base: one file per message named by its number, a
// 190-byte header written and read field by field, the text ended by a NUL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/buf_file.h"
#include "common/dates.h"
#include "common/platform_read_at.h"
#include "msgbase/control_line_hook.h"
#include "msgbase/fido_date.h"
#include "msgbase/line_reader.h"
#include "msgbase/message_base.h"

namespace korvane {

// Offsets of the stored header.
constexpr uint32_t kFidoFromName = 0;       // 36 bytes, NUL-ended
constexpr uint32_t kFidoToName = 36;        // 36
constexpr uint32_t kFidoSubject = 72;       // 72
constexpr uint32_t kFidoDateField = 144;    // 20
constexpr uint32_t kFidoTimeField = 155;    // where SetTime writes inside the date field
constexpr uint32_t kFidoTimesRead = 164;
constexpr uint32_t kFidoDestNode = 166;
constexpr uint32_t kFidoOrigNode = 168;
constexpr uint32_t kFidoCost = 170;
constexpr uint32_t kFidoOrigNet = 172;
constexpr uint32_t kFidoDestNet = 174;
constexpr uint32_t kFidoDateWritten = 176;  // DOS packed
constexpr uint32_t kFidoDateArrived = 180;  // DOS packed
constexpr uint32_t kFidoReplyTo = 184;
constexpr uint32_t kFidoAttribute = 186;
constexpr uint32_t kFidoNextReply = 188;
constexpr uint32_t kFidoHeaderSize = 190;

constexpr uint32_t kFidoNameMax = 35;
constexpr uint32_t kFidoSubjectMax = 71;
constexpr uint32_t kFidoHighestNumber = 31999;  // numbers above are renumbered, never made
constexpr size_t kFidoMapBytes = 4001;
constexpr size_t kFidoPathMax = 110;

// A FIDO directory seen through MessageBase. Header writes go straight into the message's
// file, field by field; a stored message keeps its file time through them.
class FidoMsgBase : public MessageBase {
 public:
  // A base that reads with `options` (control-line hook, route lines, dump); Open names it.
  explicit FidoMsgBase(const MessageBaseOptions& options = {});
  // Closes the open message file and removes a message left unfinished.
  ~FidoMsgBase() override;
  FidoMsgBase(const FidoMsgBase&) = delete;
  FidoMsgBase& operator=(const FidoMsgBase&) = delete;

  // MessageBase. A FIDO base needs no lock.
  void SetPath(const std::string& path) override;
  Status Prepare() override;
  Status Close() override;
  Status CreateBase() override;
  bool BaseExists() override;

  void GotoMessage(uint32_t n) override;
  void NextMessage() override;
  void PrevMessage() override;
  bool HasMessage() override;
  uint32_t CurrentNumber() override;
  void SetCurrentNumber(uint32_t n) override;
  uint32_t HighestNumber() override;
  uint32_t MessageCount() override;
  void FindFirstTo(const std::string& name1, const std::string& name2) override;
  void FindNextTo() override;

  Status OpenMessage() override;
  MessageHeader Header() override;
  Status WriteHeader(const MessageHeader& header) override;
  bool IsDeleted() override;
  uint16_t PacketAttributes() override;
  Status DeleteMessage() override;
  void KeepForSentMark() override;
  bool MarkKeptSent(uint32_t n, Status* result) override;

  uint8_t ReadChar() override;
  bool EndOfText() override;
  void ReadLine(int max, std::string* s) override;
  bool LineContinues() override;
  void RewindText() override;
  int32_t GetTextPos() override;
  void SetTextPos(int32_t p) override;

  Status CreateMessage() override;
  void WriteChar(char c) override;
  void WriteText(const std::string& s) override;
  void WriteControlLine(const std::string& s) override;
  Status FinishMessage() override;

  uint32_t GetLastRead(uint32_t user) override;
  Status SetLastRead(uint32_t user, uint32_t n) override;

  // What a scan asks of a base.
  BaseKind Kind() const override { return BaseKind::kFido; }
  // The zone of addresses that no INTL line names (1 until set).
  void SetDefaultZone(uint16_t zone) override;
  // Prepare, listing only the message files written at `time` or later (0: all).
  Status PrepareSince(DosDateTime time) override;
  bool MessagesAreFiles() const override { return true; }
  // The stored attribute word as it stands.
  uint16_t FlavourAttributes() override { return StoredAttributes(); }
  // Only the Orphan bit; the rest are FLAGS codes in a FIDO message.
  StoredMarks OwnMarks() override;
  // True when the opened message's first text line is an "AREA:" line.
  bool IsEchomail() const override { return echomail_; }
  // True when the last listing saw message numbers above 31999.
  bool NeedsRenumber() const override { return above_highest_seen_; }
  // Renames the messages numbered above 31999 into free numbers from 1 on, then lists again.
  void Renumber() override;
  // True when the last Renumber renamed a message.
  bool Renumbered() const override { return renumbered_; }
  // True when the last Renumber ran out of numbers.
  bool RenumberOverflow() const override { return renumber_overflow_; }

  // ---- FIDO only ----

  // The zones of an INTL control line (without Ctrl-A) into the opened message's addresses.
  void ParseIntlLine(const std::string& s);
  // The point of a TOPT or FMPT control line into the opened message's addresses.
  void ParsePointLine(const std::string& s);
  // One line of the opened message as OpenMessage reads it: addresses, hook, FLAGS, echomail.
  void ProcessHeaderLine(const std::string& s);
  // Steps over the next line when nothing in it concerns the header; false when it must be read.
  bool SkipPlainLine();
  // The header's attributes from the stored attribute word.
  void SetStoredAttributes(MessageHeader* h);
  // The stored date field into the date and time; false when it is no date.
  bool ParseDateField();
  // Raw fields of the stored header of the open (or new) message; 0 or "" when unreadable.
  uint16_t ReadHeaderWord(uint32_t offset);
  uint8_t ReadHeaderByte(uint32_t offset);
  std::string ReadHeaderString(uint32_t offset, uint32_t max);

  // The stored date field's time with seconds, "HH:MM:SS".
  std::string GetTimeWithSeconds() const override { return time_with_seconds_; }
  // The last-write time of the current message's file (0 when none is open).
  DosDateTime MessageFileDate() override;
  // The whole stored attribute word of the current message.
  uint16_t StoredAttributes() { return ReadHeaderWord(kFidoAttribute); }
  // Writes bytes straight into the header of the new or current message (offset + size <= 190).
  bool WriteRawHeader(uint32_t offset, const std::string& bytes);
  // Stores a new message whole from its stored bytes, the 190-byte header as written raw and
  // the text without its ending NUL: the dates written and arrived set as FinishMessage sets
  // them, the file made under a random name with all its bytes in one write, then numbered as
  // FinishMessage numbers it (CurrentNumber tells the number). Errors as CreateMessage and
  // FinishMessage give them.
  Status StoreWhole(std::string bytes);
  // The file name of message n in this directory (lower case).
  std::string MessageFileName(uint32_t n) const override;
  // The directory given to Open, with its trailing '/'.
  const std::string& Directory() const { return dir_; }

 private:
  Status List();
  bool TestBit(int64_t n) const;
  void SetBit(uint32_t n, bool on);
  void CloseMessageFile();
  void KeepMessageFile();
  void DropKept(uint32_t n);
  static uint16_t StoredWordFor(uint16_t stored, uint32_t attributes);
  void AbandonNewMessage();
  // The written temporary file renamed to the next free number, or `result` when it is an
  // error already; on any error the temporary file is removed.
  Status NumberedOrLeft(Status result);
  // The dates of the last message forgotten and its file closed (a new one left unfinished
  // removed), before a new message.
  void ClearForNewMessage();
  // The error of a temporary file for a new message that could not be made (`code`: why).
  Status NoTempFile(int code);
  // Message n is stored and current.
  void TakeNumber(uint32_t n);
  bool FileOpen() const { return msg_open_ || new_open_; }
  void WriteAt(uint32_t offset, const void* data, uint32_t size);
  void WriteWordAt(uint32_t offset, uint16_t value);
  void WriteField(uint32_t offset, const std::string& s, uint32_t max, uint32_t width);
  void WriteAttributeWord(uint32_t attributes);
  void WriteOrigAddress(const NetAddress& a);
  void WriteDestAddress(const NetAddress& a);
  void WriteAddressLine(const std::string& text);
  bool NextTextByte(uint8_t* c, int* used);
  void FindTextEnd();
  void ReadImage();
  bool FromImage() const { return msg_open_ && image_valid_; }

  MessageBaseOptions options_;
  std::unique_ptr<BufFile> file_;
  bool msg_open_ = false;
  bool new_open_ = false;
  std::string dir_;
  std::string temp_name_;
  Status status_;  // of the last CreateMessage or OpenMessage
  uint32_t current_ = 0;
  std::array<uint8_t, kFidoMapBytes> map_{};
  uint32_t highest_ = 0;
  DosDateTime min_time_ = 0;
  int64_t text_pos_ = kFidoHeaderSize;
  int64_t text_end_ = kFidoHeaderSize;
  bool eot_ = false;
  NetAddress dest_;
  NetAddress orig_;
  uint16_t default_zone_ = 1;
  std::string date_;
  std::string time_;
  std::string time_with_seconds_;
  uint32_t flags_mask_ = 0;
  bool echomail_ = false;
  bool first_text_line_ = false;
  bool above_highest_seen_ = false;
  bool renumbered_ = false;
  bool renumber_overflow_ = false;
  std::string search1_;
  std::string search2_;
  bool line_continues_ = false;
  // The open message's file as read once at its opening; header writes go to the file and here.
  std::string image_;
  bool image_valid_ = false;
  FileStamp stamp_;      // the file's time when opened, put back after a header write
  bool stamp_time_kept_ = false;  // the file still has that time (no write or restore failed)
  uint32_t opened_number_ = 0;    // the number of the message whose file is open (0: none)
  int write_error_ = 0;  // the first failed header write of the open message
  // Messages whose Sent mark comes later, kept open from their reading: the file under its
  // lock, its time as found, the attribute word as stored and as the mark will store it.
  struct KeptMessage {
    FileHandle file;
    FileStamp stamp;
    uint16_t stored = 0;
    uint16_t marked = 0;
  };
  std::unordered_map<uint32_t, KeptMessage> kept_;
  bool keep_open_ = false;   // the open message's file goes to kept_ when it is closed
  size_t kept_limit_ = 0;    // how many may be kept (0: not asked yet)
};

// The number of a message file name ("12.msg" in any case): 1..999999999, or 0 when the name
// is not a message number (no digits, leading zeros, other characters, another extension).
uint32_t FidoNumberOfName(const std::string& name);

}  // namespace korvane
