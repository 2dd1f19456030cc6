// A FIDO *.MSG directory as a message base: one file per message named by its number, a
// 190-byte header written and read field by field, the text ended by a NUL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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

class FidoMsgBase : public MessageBase {
 public:
  explicit FidoMsgBase(const MessageBaseOptions& options = {});
  ~FidoMsgBase() override;
  FidoMsgBase(const FidoMsgBase&) = delete;
  FidoMsgBase& operator=(const FidoMsgBase&) = delete;

  void Open(const std::string& path) override;
  uint32_t Prepare() override;
  uint32_t Close() override;
  uint32_t CreateBase() override;
  bool BaseExists() override;
  bool Lock() override;
  bool Unlock() override;

  void SetDestAddress(const NetAddress& a) override;
  void SetOrigAddress(const NetAddress& a) override;
  void SetFromName(const std::string& s) override;
  void SetToName(const std::string& s) override;
  void SetSubject(const std::string& s) override;
  void SetCost(uint16_t cost) override;
  void SetReplyTo(uint32_t n) override;
  void SetFirstReply(uint32_t n) override;
  void SetDate(const std::string& s) override;
  void SetTime(const std::string& s) override;
  void SetLocal(bool on) override;
  void SetReceived(bool on) override;
  void SetPrivate(bool on) override;
  void SetCrash(bool on) override;
  void SetKillSent(bool on) override;
  void SetSent(bool on) override;
  void SetFileAttach(bool on) override;
  void SetReturnReceiptRequest(bool on) override;
  void SetAuditRequest(bool on) override;
  void SetIsReturnReceipt(bool on) override;
  void SetFileRequest(bool on) override;

  void WriteText(const std::string& s) override;
  void WriteChar(char c) override;
  void WriteLine(const std::string& s) override;
  void WriteControlLine(const std::string& s) override;
  uint32_t FinishMessage() override;

  uint8_t ReadChar() override;
  bool EndOfText() override;
  void ReadLine(int max, std::string* s) override;
  void ReadTextLine(int max, std::string* s) override;
  bool LineContinues() override;

  std::string GetFromName() override;
  std::string GetToName() override;
  std::string GetSubject() override;
  uint16_t GetCost() override;
  std::string GetDate() override;
  std::string GetTime() override;
  uint32_t GetReplyTo() override;
  uint32_t GetFirstReply() override;
  uint32_t GetNextReply() override;
  void SetNextReply(uint32_t n) override;
  uint32_t CurrentNumber() override;
  NetAddress GetOrigAddress() override;
  NetAddress GetDestAddress() override;
  bool IsLocal() override;
  bool IsCrash() override;
  bool IsKillSent() override;
  bool IsSent() override;
  bool IsFileAttach() override;
  bool IsReturnReceiptRequest() override;
  bool IsAuditRequest() override;
  bool IsReturnReceipt() override;
  bool IsFileRequest() override;
  bool IsReceived() override;
  bool IsPrivate() override;
  bool IsDeleted() override;
  void SetCurrentNumber(uint32_t n) override;

  uint32_t OpenMessage() override;
  void RewindText() override;
  uint32_t CreateMessage() override;
  void GotoMessage(uint32_t n) override;
  void NextMessage() override;
  void PrevMessage() override;
  bool HasMessage() override;
  void FindFirstTo(const std::string& name1, const std::string& name2) override;
  void FindNextTo() override;
  bool FoundMessage() override;
  uint32_t HighestNumber() override;
  void SetMode(int mode) override;
  void SaveHeader() override;
  uint32_t DeleteMessage() override;
  uint32_t MessageCount() override;
  uint32_t GetLastRead(uint32_t user) override;
  void SetLastRead(uint32_t user, uint32_t n) override;
  int32_t GetTextPos() override;
  void SetTextPos(int32_t p) override;
  uint32_t GotoLast() override;

  uint16_t PacketAttributes() override;
  uint32_t FlagsMask() override;
  bool IsInTransit() override;
  void SetOrphan(bool on) override;

  // ---- FIDO only ----
  void SetDefaultZone(uint16_t zone);
  uint32_t PrepareSince(DosDateTime time);
  bool IsEchomail() const { return echomail_; }
  bool NeedsRenumber() const { return above_highest_seen_; }
  void Renumber();
  bool Renumbered() const { return renumbered_; }
  bool RenumberOverflow() const { return renumber_overflow_; }

  void ParseIntlLine(const std::string& s);
  void ParsePointLine(const std::string& s);
  void ProcessHeaderLine(const std::string& s);
  bool ParseDateField();
  uint16_t ReadHeaderWord(uint32_t offset);
  uint8_t ReadHeaderByte(uint32_t offset);
  std::string ReadHeaderString(uint32_t offset, uint32_t max);

  // The stored date field's time with seconds, "HH:MM:SS".
  std::string GetTimeWithSeconds() const { return time_with_seconds_; }
  // The last-write time of the current message's file (0 when none is open).
  DosDateTime MessageFileDate();
  // The whole stored attribute word of the current message.
  uint16_t StoredAttributes() { return ReadHeaderWord(kFidoAttribute); }
  // Writes bytes straight into the header of the new or current message (offset + size <= 190).
  bool WriteRawHeader(uint32_t offset, const std::string& bytes);
  // The file name of message n in this directory (lower case).
  std::string MessageFileName(uint32_t n) const;
  const std::string& Directory() const { return dir_; }

 private:
  void List();
  bool TestBit(int64_t n) const;
  void SetBit(uint32_t n, bool on);
  void CloseMessageFile();
  void AbandonNewMessage();
  bool FileOpen() const { return msg_open_ || new_open_; }
  void WriteAt(uint32_t offset, const void* data, uint32_t size);
  void WriteWordAt(uint32_t offset, uint16_t value);
  void WriteField(uint32_t offset, const std::string& s, uint32_t max, uint32_t width);
  void SetAttributeBit(uint16_t bit, bool on);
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
  uint32_t status_ = 0;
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
  int mode_ = 0;
  std::string search1_;
  std::string search2_;
  bool line_continues_ = false;
  // The open message's file as read once at its opening; header writes go to the file and here.
  std::string image_;
  bool image_valid_ = false;
  FileStamp stamp_;      // the file's time when opened, put back after a header write
  int write_error_ = 0;  // the first failed header write of the open message
};

// The number of a message file name ("12.msg" in any case): 1..999999999, or 0 when the name
// is not a message number (no digits, leading zeros, other characters, another extension).
uint32_t FidoNumberOfName(const std::string& name);

}  // namespace korvane
