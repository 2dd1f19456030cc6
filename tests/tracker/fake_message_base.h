// An in-memory message base with one current message, for the tests of the packet writer, the
// service messages and the traffic log: header fields and text are set directly.
#pragma once

#include <string>
#include <vector>

#include "msgbase/line_reader.h"
#include "msgbase/message_base.h"

namespace korvane::test {

class FakeMessageBase : public MessageBase {
 public:
  // The current message (set by the test).
  MessageHeader h;
  std::string text;            // CR-ended lines
  uint16_t packet_attributes = 0;
  uint32_t flags_mask = 0;
  bool in_transit = false;

  // What a writing cycle stored: one entry per FinishMessage.
  struct Stored {
    MessageHeader h;
    std::vector<std::string> control_lines;
    std::string text;
  };
  std::vector<Stored> stored;
  uint32_t prepare_status = 0;
  uint32_t finish_status = 0;
  std::string opened_path;

  void Open(const std::string& path) override { opened_path = path; }
  uint32_t Prepare() override { return prepare_status; }
  uint32_t Close() override { return 0; }
  uint32_t CreateBase() override { return 0; }
  bool BaseExists() override { return true; }
  bool Lock() override { return true; }
  bool Unlock() override { return true; }

  void SetDestAddress(const NetAddress& a) override { n_.h.destination = a; }
  void SetOrigAddress(const NetAddress& a) override { n_.h.origin = a; }
  void SetFromName(const std::string& s) override { n_.h.from_name = s.substr(0, 35); }
  void SetToName(const std::string& s) override { n_.h.to_name = s.substr(0, 35); }
  void SetSubject(const std::string& s) override { n_.h.subject = s.substr(0, 71); }
  void SetCost(uint16_t c) override { n_.h.cost = c; }
  void SetReplyTo(uint32_t n) override { n_.h.reply_to = n; }
  void SetFirstReply(uint32_t n) override { n_.h.first_reply = n; }
  void SetDate(const std::string& s) override { n_.h.date = s; }
  void SetTime(const std::string& s) override { n_.h.time = s; }
  void SetLocal(bool on) override { n_.h.Set(Attribute::kLocal, on); }
  void SetReceived(bool on) override { n_.h.Set(Attribute::kReceived, on); }
  void SetPrivate(bool on) override { n_.h.Set(Attribute::kPrivate, on); }
  void SetCrash(bool on) override { n_.h.Set(Attribute::kCrash, on); }
  void SetKillSent(bool on) override { n_.h.Set(Attribute::kKillSent, on); }
  void SetSent(bool on) override { n_.h.Set(Attribute::kSent, on); }
  void SetFileAttach(bool on) override { n_.h.Set(Attribute::kFileAttach, on); }
  void SetReturnReceiptRequest(bool on) override { n_.h.Set(Attribute::kReturnReceiptRequest, on); }
  void SetAuditRequest(bool on) override { n_.h.Set(Attribute::kAuditRequest, on); }
  void SetIsReturnReceipt(bool on) override { n_.h.Set(Attribute::kIsReturnReceipt, on); }
  void SetFileRequest(bool on) override { n_.h.Set(Attribute::kFileRequest, on); }

  void WriteText(const std::string& s) override { n_.text += s; }
  void WriteChar(char c) override { n_.text += c; }
  void WriteLine(const std::string& s) override { n_.text += s + "\r"; }
  void WriteControlLine(const std::string& s) override {
    std::string line = (!s.empty() && s[0] == kCtrlA) ? s.substr(1) : s;
    n_.control_lines.push_back(line);
    n_.text += "\x01" + line + "\r";
  }
  uint32_t FinishMessage() override {
    if (finish_status == 0) stored.push_back(n_);
    n_ = Stored{};
    return finish_status;
  }

  uint8_t ReadChar() override {
    if (pos_ >= static_cast<int64_t>(text.size())) return 0;
    return static_cast<uint8_t>(text[pos_++]);
  }
  bool EndOfText() override { return pos_ >= static_cast<int64_t>(text.size()); }
  void ReadLine(int max, std::string* s) override {
    LineSource src;
    src.next = [this](uint8_t* c) {
      if (pos_ >= static_cast<int64_t>(text.size())) return false;
      *c = static_cast<uint8_t>(text[pos_++]);
      return true;
    };
    src.position = [this] { return pos_; };
    src.set_position = [this](int64_t p) { pos_ = p; };
    ReadLineFrom(src, max, &continues_, s);
  }
  void ReadTextLine(int max, std::string* s) override { ReadTextLineOf(*this, max, s); }
  bool LineContinues() override { return continues_; }

  std::string GetFromName() override { return h.from_name; }
  std::string GetToName() override { return h.to_name; }
  std::string GetSubject() override { return h.subject; }
  uint16_t GetCost() override { return h.cost; }
  std::string GetDate() override { return h.date; }
  std::string GetTime() override { return h.time; }
  uint32_t GetReplyTo() override { return h.reply_to; }
  uint32_t GetFirstReply() override { return h.first_reply; }
  uint32_t GetNextReply() override { return 0; }
  void SetNextReply(uint32_t) override {}
  uint32_t CurrentNumber() override { return 1; }
  NetAddress GetOrigAddress() override { return h.origin; }
  NetAddress GetDestAddress() override { return h.destination; }
  bool IsLocal() override { return h.Has(Attribute::kLocal); }
  bool IsCrash() override { return h.Has(Attribute::kCrash); }
  bool IsKillSent() override { return h.Has(Attribute::kKillSent); }
  bool IsSent() override { return h.Has(Attribute::kSent); }
  bool IsFileAttach() override { return h.Has(Attribute::kFileAttach); }
  bool IsReturnReceiptRequest() override { return h.Has(Attribute::kReturnReceiptRequest); }
  bool IsAuditRequest() override { return h.Has(Attribute::kAuditRequest); }
  bool IsReturnReceipt() override { return h.Has(Attribute::kIsReturnReceipt); }
  bool IsFileRequest() override { return h.Has(Attribute::kFileRequest); }
  bool IsReceived() override { return h.Has(Attribute::kReceived); }
  bool IsPrivate() override { return h.Has(Attribute::kPrivate); }
  bool IsDeleted() override { return false; }
  void SetCurrentNumber(uint32_t) override {}

  uint32_t OpenMessage() override { RewindText(); return 0; }
  void RewindText() override {
    pos_ = 0;
    continues_ = false;
  }
  uint32_t CreateMessage() override {
    n_ = Stored{};
    return 0;
  }
  void GotoMessage(uint32_t) override {}
  void NextMessage() override {}
  void PrevMessage() override {}
  bool HasMessage() override { return true; }
  void FindFirstTo(const std::string&, const std::string&) override {}
  void FindNextTo() override {}
  bool FoundMessage() override { return false; }
  uint32_t HighestNumber() override { return 1; }
  void SetMode(int) override {}
  void SaveHeader() override {}
  uint32_t DeleteMessage() override { return 0; }
  uint32_t MessageCount() override { return 1; }
  uint32_t GetLastRead(uint32_t) override { return 0; }
  void SetLastRead(uint32_t, uint32_t) override {}
  int32_t GetTextPos() override { return static_cast<int32_t>(pos_); }
  void SetTextPos(int32_t p) override { pos_ = p; }
  uint32_t GotoLast() override { return 1; }

  uint16_t PacketAttributes() override { return packet_attributes; }
  uint32_t FlagsMask() override { return flags_mask; }
  bool IsInTransit() override { return in_transit; }
  void SetOrphan(bool) override {}

 private:
  int64_t pos_ = 0;
  bool continues_ = false;
  Stored n_;
};

}  // namespace korvane::test
