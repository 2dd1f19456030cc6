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
  BaseKind kind = BaseKind::kFido;

  // What a writing cycle stored: one entry per FinishMessage.
  struct Stored {
    MessageHeader h;
    std::vector<std::string> control_lines;
    std::string text;
  };
  std::vector<Stored> stored;
  uint32_t prepare_status = 0;
  uint32_t finish_status = 0;
  std::string named_path;

  BaseKind Kind() const override { return kind; }
  void SetPath(const std::string& path) override { named_path = path; }
  Status Prepare() override { return StatusOf(prepare_status); }
  Status Close() override { return Status(); }
  Status CreateBase() override { return Status(); }
  bool BaseExists() override { return true; }

  void GotoMessage(uint32_t) override {}
  void NextMessage() override {}
  void PrevMessage() override {}
  bool HasMessage() override { return true; }
  uint32_t CurrentNumber() override { return 1; }
  void SetCurrentNumber(uint32_t) override {}
  uint32_t HighestNumber() override { return 1; }
  uint32_t MessageCount() override { return 1; }
  void FindFirstTo(const std::string&, const std::string&) override {}
  void FindNextTo() override {}

  Status OpenMessage() override {
    RewindText();
    return Status();
  }
  // The current message's header while none is being made, else the new one's.
  MessageHeader Header() override {
    if (creating_) return n_.h;
    MessageHeader r = h;
    r.SetAttribute(Attribute::kInTransit, in_transit);
    r.flags_mask = flags_mask;
    r.number = 1;
    return r;
  }
  // Stored as the real bases cut the fields; the current message's header is not changed.
  Status WriteHeader(const MessageHeader& header) override {
    if (!creating_) return Status();
    n_.h = header;
    n_.h.from_name = header.from_name.substr(0, 35);
    n_.h.to_name = header.to_name.substr(0, 35);
    n_.h.subject = header.subject.substr(0, 71);
    return Status();
  }
  bool IsDeleted() override { return false; }
  uint16_t PacketAttributes() override { return packet_attributes; }
  Status DeleteMessage() override { return Status(); }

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
  bool LineContinues() override { return continues_; }
  void RewindText() override {
    pos_ = 0;
    continues_ = false;
  }
  int32_t GetTextPos() override { return static_cast<int32_t>(pos_); }
  void SetTextPos(int32_t p) override { pos_ = p; }

  Status CreateMessage() override {
    n_ = Stored{};
    creating_ = true;
    return Status();
  }
  void WriteChar(char c) override { n_.text += c; }
  void WriteControlLine(const std::string& s) override {
    std::string line = (!s.empty() && s[0] == kCtrlA) ? s.substr(1) : s;
    n_.control_lines.push_back(line);
    n_.text += "\x01" + line + "\r";
  }
  Status FinishMessage() override {
    if (finish_status == 0) stored.push_back(n_);
    n_ = Stored{};
    creating_ = false;
    return StatusOf(finish_status);
  }

  uint32_t GetLastRead(uint32_t) override { return 0; }
  Status SetLastRead(uint32_t, uint32_t) override { return Status(); }

 private:
  // Ok for 0, else a failure with that code.
  static Status StatusOf(uint32_t code) {
    return code == 0 ? Status() : Status::Error(static_cast<int>(code), "failure set by the test");
  }

  int64_t pos_ = 0;
  bool continues_ = false;
  bool creating_ = false;  // between CreateMessage and FinishMessage
  Stored n_;
};

}  // namespace korvane::test
