// A JAM message base: headers (.jhr), texts (.jdt), index (.jdx) and last-read records (.jlr);
// subfields read back as control lines in front of the text, a counted lock on the base.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "msgbase/control_line_hook.h"
#include "msgbase/jam_format.h"
#include "msgbase/line_reader.h"
#include "msgbase/message_base.h"

namespace korvane {

constexpr size_t kJamPathMax = 124;
constexpr uint32_t kJamNameMax = 65;
constexpr uint32_t kJamSubjectMax = 100;
constexpr uint32_t kJamIndexWindow = 4096;  // .jdx records read and held at once
constexpr uint32_t kJamHeaderBlock = 64u << 10;  // .jhr bytes read and held at once
constexpr uint32_t kJamTextBlock = 64u << 10;    // .jdt bytes read at once for a short text
constexpr uint32_t kJamTextWindow = 32768;  // .jdt bytes held at once for a long text
constexpr uint32_t kJamTextInOneRead = 16u << 20;  // longer texts are read window by window
constexpr uint32_t kJamKeptMax = 4096;      // messages kept for their Sent marks at once
constexpr uint32_t kJamMarkSpan = 64u << 10;  // .jhr bytes read and written back in one piece
constexpr uint32_t kJamMarkGap = 4096;       // bytes between two marked headers of one piece
constexpr uint32_t kJamTextBuffer = 32767;  // new-text bytes held before they go to a file

// A JAM base seen through MessageBase. A new message is held in memory (its text spilling into
// a temporary file) until FinishMessage appends it under the base lock; header writes to a stored
// message rewrite its fixed header under the lock.
class JamMsgBase : public MessageBase {
 public:
  // A base that reads with `options` (the control-line hook); Open names it.
  explicit JamMsgBase(const MessageBaseOptions& options = {});
  // Drops a message left unfinished, ends every lock still held and closes the files.
  ~JamMsgBase() override;
  JamMsgBase(const JamMsgBase&) = delete;
  JamMsgBase& operator=(const JamMsgBase&) = delete;

  // MessageBase.
  void SetPath(const std::string& path) override;
  Status Prepare() override;
  Status Close() override;
  Status CreateBase() override;
  bool BaseExists() override;
  Status Lock() override;
  Status Unlock() override;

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
  // The opened message's header offset is kept; the first MarkKeptSent writes the marks of all
  // messages kept so far, under one lock, each header read again under it first. A header
  // that is not the one kept (the base rebuilt meanwhile) or cannot be read is not marked
  // there: MarkKeptSent says false for it and the caller marks it the usual way.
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
  void WriteControlLine(const std::string& s) override;
  Status FinishMessage() override;

  uint32_t GetLastRead(uint32_t user) override;
  Status SetLastRead(uint32_t user, uint32_t n) override;

  // What a scan asks of a base.
  BaseKind Kind() const override { return BaseKind::kJam; }
  // Its Locked, KillFile, TruncFile, Orphan and netmail-type bits.
  StoredMarks OwnMarks() override;
  // Header dates of the current message, seconds since 1970 (local wall clock).
  uint32_t DateWritten() const override { return header_.date_written; }
  uint32_t DateProcessed() const override { return header_.date_processed; }
  // Sets the processed date, stored with the next WriteHeader of the opened message.
  void SetDateProcessed(uint32_t t) override { header_.date_processed = t; }
  // The control-line prefix built from the subfields of the current message.
  std::string ControlPrefix() const override { return prefix_; }

  // ---- JAM only ----
  // The fixed header of the current message as stored (all of its attribute bits).
  const JamMessageHeader& StoredHeader() const { return header_; }
  // The number of the base's first message slot (from the base header).
  uint32_t BaseNumber() const;
  // The file of one extension (".jhr" ...): the existing one in any case, else lower case.
  std::string FileName(const char* extension) const;

 private:
  bool ReadAt(FileHandle& f, int64_t offset, void* data, size_t size, size_t* got);
  bool WriteAt(FileHandle& f, int64_t offset, const void* data, size_t size);
  // The bytes of .jhr from `offset`: the whole header there (fixed part and subfields, these
  // at most kJamMaxSubfields) from the block held, else read afresh into the block. *size is
  // what there is of it, less at the end of the file; false when the read fails.
  bool HeaderBytes(int64_t offset, const uint8_t** bytes, size_t* size);
  // The messages kept for their marks, not asked for yet, marked (see KeepForSentMark).
  void WriteKeptMarks();
  int64_t IndexCount();  // asks the size of .jdx, and keeps it in index_seen_
  bool IndexHolds(int64_t r);  // record r (0 = the first) is in the index
  JamIndexRecord IndexRecord(int64_t number);
  bool WriteIndexRecord(int64_t number, const JamIndexRecord& r);
  // A deleted or unused slot. An empty To name checksums to -1 as well, so for a record with
  // checksum -1 and an offset the header decides: a live header there is a message.
  bool RecordEmpty(int64_t number);
  // True when the record's header was listed under a lower number already (noted as damage).
  bool RepeatsAHeader(int64_t number);
  // A header offset walked and the first number that listed it (see header_numbers_).
  struct HeaderSeen {
    uint32_t offset = 0;
    int64_t number = 0;
  };
  // The entry of header_numbers_ for `offset`, or null.
  const HeaderSeen* HeaderWalked(uint32_t offset) const;
  int64_t Highest();
  // A control line without its Ctrl-A: to the control-line hook and into the FLAGS mask.
  void TakeControlLine(const std::string& bare);
  // A control line of keyword and data to the hook, the FLAGS mask and the prefix.
  void AddPrefixLine(std::string_view keyword, std::string_view data);
  void WalkSubfields(std::string_view area);
  void AddSubfield(uint16_t lo_id, const std::string& data);
  void MoveTextToFile();
  void AbandonNewMessage();
  void SetAttribute(uint32_t bit, bool on);
  uint32_t FlagsMask() const;
  bool Has(uint32_t bit) const { return (header_.attribute & bit) != 0; }
  void KeepError(int e) {
    if (e != 0 && last_error_ == 0) last_error_ = e;
  }
  bool SaveFixedHeader();
  void LoadText();  // the opened message's text into text_window_, in one read
  bool TextHeld() const;  // all of the opened message's text is in text_window_
  // FLAGS control lines in the text itself (some writers keep them there, not as subfields):
  // given to the control-line hook and the flags mask as a subfield's are. A text too long to
  // be held whole is looked through window by window.
  void TakeFlagsLinesOfText();

  MessageBaseOptions options_;
  std::string path_;
  FileHandle jhr_, jdt_, jdx_;
  std::array<uint8_t, kJamBaseHeaderSize> base_header_{};
  int lock_count_ = 0;
  bool changed_ = false;  // the base was written to under the current lock

  JamMessageHeader header_;
  std::string subfields_;     // of the new message
  int64_t header_offset_ = -1;  // in .jhr of the current message; -1 none
  int64_t opened_number_ = -1;
  bool read_opened_ = false;  // the current message was opened by OpenMessage (not just stored)
  int64_t current_ = 0;

  // The header offsets walked, each with the first number that listed it: sorted by offset up
  // to header_sorted_, the later ones (an offset below the highest one so far) in walk order
  // until they are merged in. (A flat table: a node per message cost 64 bytes of memory.)
  std::vector<HeaderSeen> header_numbers_;
  size_t header_sorted_ = 0;
  int64_t index_seen_ = 0;  // .jdx records there when its size was last asked (or written)
  std::vector<JamIndexRecord> window_;
  int64_t window_first_ = 0;
  std::vector<uint8_t> header_block_;  // .jhr bytes as read (and as this object wrote them)
  int64_t header_block_start_ = 0;

  // A message kept for its Sent mark: where its header is, what identifies it, and once the
  // marks were written, how its own went.
  struct KeptMark {
    uint32_t number = 0;
    int64_t offset = 0;
    uint32_t message_number = 0;
    uint32_t text_offset = 0;
    bool written = false;  // its mark was tried; `result` says how it went
    bool passed = false;   // not marked with the others: its caller marks it
    Status result;
  };
  std::map<uint32_t, KeptMark> kept_;

  std::string from_, to_, subject_, date_, time_;
  NetAddress dest_, orig_;
  std::string prefix_;
  uint32_t flags_mask_ = 0;

  int64_t text_pos_ = 0;
  int64_t text_start_ = 0;
  int64_t text_end_ = -1;  // last byte of the text
  std::vector<uint8_t> text_window_;  // .jdt bytes from text_window_start_, the text among them
  int64_t text_window_start_ = 0;

  bool new_open_ = false;
  std::string new_text_;      // bytes not yet moved to the temporary file
  uint64_t text_written_ = 0;
  uint64_t text_moved_ = 0;
  std::string temp_name_;
  FileHandle temp_;

  std::string search1_, search2_;
  uint32_t search_crc1_ = 0, search_crc2_ = 0;
  int last_error_ = 0;
  bool line_continues_ = false;
};

}  // namespace korvane
