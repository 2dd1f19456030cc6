// A FIDO *.MSG directory as a message base: one file per message named by its number, a
// 190-byte header written and read field by field, the text ended by a NUL.
#include "msgbase/fido_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"

namespace korvane {

namespace {

constexpr uint32_t kChunk = 255;  // bytes one ReadLine takes from the file at most
constexpr int kTempNameTries = 100;  // random names tried for a new message's temporary file

// Zone number before the ":" of a text already known to be a 3D address.
uint16_t ZoneOf(const std::string& word) {
  // For "2:5020/1" the part before the colon is "2", giving 2. A part that does not parse gives 0,
  // which the address writers treat as no zone.
  int32_t zone = 0;
  if (!ParseInt(TrimBlanks(word.substr(0, word.find(':'))), &zone)) return 0;
  return static_cast<uint16_t>(zone);
}

}  // namespace

// Gives the number in a name such as "12.msg", or 0 for a name that is no message, so callers need
// just one test.
uint32_t FidoNumberOfName(const std::string& name) {
  const size_t dot = name.find('.');
  // At most nine digits may precede the dot: 999999999 still fits 32 bits, so the sum below cannot
  // overflow.
  if (dot == std::string::npos || dot == 0 || dot > 9) return 0;
  if (!SameTextNoCase(std::string_view(name).substr(dot), ".msg")) return 0;
  // A leading zero is refused because MessageFileName never writes one: "012.msg" would count as
  // 12, yet be looked for as "12.msg". This also keeps out number 0, which means no message.
  if (name[0] == '0') return 0;
  uint32_t n = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return n;
}

// One BufFile serves both the opened message and a new one being made, so the two are never open
// together. Init can fail, which is why the methods test file_ before using it.
FidoMsgBase::FidoMsgBase(const MessageBaseOptions& options)
    : options_(options), file_(BufFile::Init(kBufFileDefaultCapacity)) {}

FidoMsgBase::~FidoMsgBase() {
  keep_open_ = false;
  CloseMessageFile();
  AbandonNewMessage();
}

// ---- Lifecycle and base ----

void FidoMsgBase::SetPath(const std::string& path) {
  dir_ = path.substr(0, kFidoPathMax);
  if (dir_.empty() || dir_.back() != '/') dir_ += '/';
}

Status FidoMsgBase::List() {
  above_highest_seen_ = false;
  map_.fill(0);
  highest_ = 0;
  FindSearch search;
  // The time of each file is looked up only when it decides (a rescan since a time).
  const int first = min_time_ != 0 ? FindFirstEntry(dir_ + "*.MSG", 0, &search)
                                   : FindFirstName(dir_ + "*.MSG", 0, &search);
  if (first != kErrNone && first != kErrFileNotFound && first != kErrNoMoreFiles) {
    FindCloseEntry(&search);
    return Status::OsError(kMsgNoDirectory, first, ErrorText(first) + ": " + dir_);
  }
  for (int r = first; r == 0; r = FindNextEntry(&search)) {
    const uint32_t n = FidoNumberOfName(search.entry.name);
    if (n == 0) continue;
    if (n > kFidoHighestNumber) {
      above_highest_seen_ = true;
      continue;
    }
    if (min_time_ != 0 && search.entry.time < min_time_) continue;
    SetBit(n, true);
    if (n > highest_) highest_ = n;
  }
  FindCloseEntry(&search);
  return Status();
}

Status FidoMsgBase::Prepare() { return PrepareSince(0); }

Status FidoMsgBase::PrepareSince(DosDateTime time) {
  min_time_ = time;
  ForgetDamage();
  PathInfo info;
  if (!PlatformStatPath(dir_, &info).ok() || !info.is_directory) {
    map_.fill(0);
    highest_ = 0;
    return BaseError(kMsgNoDirectory, "no message base directory " + dir_);
  }
  return List();
}

Status FidoMsgBase::Close() {
  keep_open_ = false;
  CloseMessageFile();  // the directory itself has nothing to close
  kept_.clear();       // marks not made: their messages are let go as they are
  return Status();
}

Status FidoMsgBase::CreateBase() {
  // The outcome is judged by whether the path exists afterwards, so a folder that was already
  // there counts as success.
  ForceDirectories(dir_);
  if (PathExists(dir_)) return Status();
  return BaseOsError(kErrPathNotFound, "cannot make the directory " + dir_);
}

bool FidoMsgBase::BaseExists() {
  PathInfo info;
  return PlatformStatPath(dir_, &info).ok() && info.is_directory;
}

// ---- The number map ----

bool FidoMsgBase::TestBit(int64_t n) const {
  // The 64-bit argument lets the walking loops pass 0, -1 or highest_ + 1 without wrapping; all of
  // these are simply not set.
  if (n < 1 || n > highest_ || n >= static_cast<int64_t>(kFidoMapBytes) * 8) return false;
  // Number 10 is in byte 1, bit 2.
  return (map_[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
}

void FidoMsgBase::SetBit(uint32_t n, bool on) {
  // Numbers outside the map are ignored. highest_ is not touched here, so whoever sets a bit has
  // to raise it.
  if (n >= kFidoMapBytes * 8) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (n % 8));
  if (on) {
    map_[n / 8] |= bit;
  } else {
    map_[n / 8] &= static_cast<uint8_t>(~bit);
  }
}

std::string FidoMsgBase::MessageFileName(uint32_t n) const {
  return dir_ + std::to_string(n) + ".msg";
}

namespace {

// The new message's temporary file `temp` (made in `dir` as written) renamed to number n there,
// never over a message: a spelling of the name that the folder's listing knows, or the
// upper-case one another program writes, counts as taken (80). The look and the rename go by
// the names as written, without a lookup of each spelling.
int RenameToNumber(const std::string& temp, const std::string& dir, uint32_t n) {
  const std::string number = std::to_string(n);
  const std::string name = dir + number + ".msg";
  if (PlatformEntryKinds({name})[0].present ||
      PlatformEntryKindExact(dir + number + ".MSG").present) {
    return kErrFileExists;
  }
  return PlatformRenameNoReplaceExact(temp, name).code();
}

}  // namespace

// ---- Open files ----

void FidoMsgBase::CloseMessageFile() {
  if (msg_open_ && file_ && keep_open_) KeepMessageFile();
  if (msg_open_ && file_) file_->Close();
  keep_open_ = false;
  msg_open_ = false;
  opened_number_ = 0;
  image_valid_ = false;
  image_.clear();
}

// At most this many messages are kept open for their marks (a group of the packing commit).
constexpr size_t kFidoKeptMax = 1024;
// Descriptors left for everything else the run holds open.
constexpr size_t kFidoKeptSpare = 256;

void FidoMsgBase::KeepForSentMark() { keep_open_ = msg_open_ && FromImage(); }

// The open message's file into kept_, with what its mark will write; when no more may be kept,
// it is closed as usual and its mark opens it again.
void FidoMsgBase::KeepMessageFile() {
  if (kept_limit_ == 0) {
    const size_t allowed = PlatformOpenFilesAllowed(kFidoKeptMax + kFidoKeptSpare);
    kept_limit_ = allowed > 2 * kFidoKeptSpare ? std::min(kFidoKeptMax, allowed - kFidoKeptSpare)
                                               : 1;
  }
  if (!FromImage() || opened_number_ == 0 || kept_.size() >= kept_limit_ ||
      kept_.count(opened_number_) != 0) {
    return;
  }
  MessageHeader h;  // only the attributes count here: no names read
  SetStoredAttributes(&h);
  h.SetAttribute(Attribute::kSent, true);
  KeptMessage k;
  k.stored = ReadHeaderWord(kFidoAttribute);
  k.marked = StoredWordFor(k.stored, h.attributes);
  k.stamp = stamp_;
  if (write_error_ != 0 || !file_->Release(&k.file)) return;
  kept_.emplace(opened_number_, std::move(k));
}

void FidoMsgBase::DropKept(uint32_t n) {
  if (!kept_.empty()) kept_.erase(n);
}

bool FidoMsgBase::MarkKeptSent(uint32_t n, Status* result) {
  *result = Status();
  if (msg_open_ && opened_number_ == n) {  // the opened message: marked through its file
    keep_open_ = false;
    MessageHeader h = Header();
    h.SetAttribute(Attribute::kSent, true);
    *result = WriteHeader(h);
    return true;
  }
  auto it = kept_.find(n);
  if (it == kept_.end()) return false;
  KeptMessage& k = it->second;
  if (k.marked != k.stored) {
    uint8_t b[2];
    PutLe16(b, k.marked);
    const int r = PlatformWriteAt(k.file, b, 2, kFidoAttribute).code();
    if (r != kErrNone) {
      *result = BaseOsError(r, "cannot write the header");
    } else {
      IgnoreStatus(PlatformRestoreTime(k.file, k.stamp),
                   "the mark is made; a file time not put back is no lost mail");
    }
  }
  kept_.erase(it);  // closes the file, ending its lock
  return true;
}

// Messages up to this size are read whole at their opening; larger ones through the buffer.
constexpr int64_t kFidoImageMax = 8 * 1024 * 1024;

// Loads the message into memory. On any early return image_valid_ stays false, and the message is
// then read through the buffered file.
void FidoMsgBase::ReadImage() {
  image_valid_ = false;
  image_.clear();
  // Write errors are gathered per opened message, so an earlier message's failure must not be
  // reported for this one.
  write_error_ = 0;
  // The open looked at the file under its lock already; its size and time are taken from there.
  FileStamp stamp;
  const OpenedFileState& opened = file_->handle().opened();
  if (opened.known) {
    stamp.size = opened.size;
    stamp.mtime_seconds = opened.mtime_seconds;
    stamp.mtime_nanoseconds = opened.mtime_nanoseconds;
  } else if (!PlatformGetStamp(file_->handle(), &stamp).ok()) {
    return;
  }
  if (stamp.size > kFidoImageMax) return;
  image_.resize(static_cast<size_t>(stamp.size));
  size_t got = 0;
  if (!PlatformReadAt(file_->handle(), image_.data(), image_.size(), 0, &got).ok()) {
    image_.clear();
    return;
  }
  // The file may give fewer bytes than its stamp said; the image must hold just those read, as its
  // size later sets the end of the text.
  image_.resize(got);
  stamp_ = stamp;
  stamp_time_kept_ = true;
  image_valid_ = true;
}

void FidoMsgBase::AbandonNewMessage() {
  if (!new_open_) return;
  if (file_) file_->Close();
  IgnoreStatus(PlatformDelete(temp_name_),
               "a left temporary file holds no message and is named as no message");
  new_open_ = false;
  temp_name_.clear();
}

// All header and text writes come through here. Nothing is returned: failures are kept in
// write_error_ for the image path and in the file's own error for the buffered one, and
// WriteHeader looks at both.
void FidoMsgBase::WriteAt(uint32_t offset, const void* data, uint32_t size) {
  if (!FileOpen() || !file_) return;
  if (FromImage()) {
    // Just the bytes that change, and the file keeps its time: a header word marked is no news.
    const int r = PlatformWriteAt(file_->handle(), data, size, offset).code();
    if (r != kErrNone) {
      // The first error is kept, as later ones may just follow from it.
      if (write_error_ == 0) write_error_ = r;
      stamp_time_kept_ = false;  // a part may have reached the file
      return;
    }
    // The image must match the file after each write, since Header and the readers look at the
    // image. A write beyond its end fills the gap with zeros, as the file would.
    if (image_.size() < offset + size) image_.resize(offset + size, '\0');
    image_.replace(offset, size, static_cast<const char*>(data), size);
    if (!PlatformRestoreTime(file_->handle(), stamp_).ok()) stamp_time_kept_ = false;
    return;
  }
  if (file_->Seek(offset)) file_->Write(data, size);
}

void FidoMsgBase::WriteWordAt(uint32_t offset, uint16_t value) {
  uint8_t b[2];
  PutLe16(b, value);
  WriteAt(offset, b, 2);
}

// Cuts the text to max and fills it with zeros to width, so that a shorter value leaves no tail of
// the old one: "Ann" in a field of 36 is followed by 33 zeros.
void FidoMsgBase::WriteField(uint32_t offset, const std::string& s, uint32_t max, uint32_t width) {
  std::string field = s.substr(0, max);
  field.resize(width, '\0');
  WriteAt(offset, field.data(), width);
}

uint8_t FidoMsgBase::ReadHeaderByte(uint32_t offset) {
  // A byte beyond the end reads as 0, so a file shorter than its header gives empty fields and no
  // failure.
  if (FromImage()) return offset < image_.size() ? static_cast<uint8_t>(image_[offset]) : 0;
  uint8_t b = 0;
  uint32_t got = 0;
  if (!FileOpen() || !file_ || !file_->Seek(offset) || !file_->Read(&b, 1, &got) || got != 1) return 0;
  return b;
}

uint16_t FidoMsgBase::ReadHeaderWord(uint32_t offset) {
  if (FromImage()) {
    // Both bytes must be there: with an image of 189 bytes a word at 188 reads as 0.
    if (offset + 2 > image_.size()) return 0;
    return GetLe16(reinterpret_cast<const uint8_t*>(image_.data()) + offset);
  }
  uint8_t b[2] = {0, 0};
  uint32_t got = 0;
  if (!FileOpen() || !file_ || !file_->Seek(offset) || !file_->Read(b, 2, &got) || got != 2) return 0;
  return GetLe16(b);
}

std::string FidoMsgBase::ReadHeaderString(uint32_t offset, uint32_t max) {
  if (FromImage()) {
    // substr throws when its start lies beyond the end, so a short file has to be caught first; a
    // start exactly at the end just gives an empty string.
    if (offset > image_.size()) return "";
    std::string s = image_.substr(offset, max);
    return s.substr(0, s.find('\0'));
  }
  std::string s(max, '\0');
  uint32_t got = 0;
  if (!FileOpen() || !file_ || !file_->Seek(offset) || !file_->Read(s.data(), max, &got)) return "";
  s.resize(got);
  // A field filled to its last byte has no NUL; find then gives npos and the whole field is taken.
  return s.substr(0, s.find('\0'));
}

// ---- The header ----

void FidoMsgBase::WriteAddressLine(const std::string& text) {
  // A control line must begin a line of its own, so unfinished text before it gets a CR first. At
  // the very start of the text the byte before is part of the header and is not looked at.
  if (text_pos_ > kFidoHeaderSize && ReadHeaderByte(static_cast<uint32_t>(text_pos_ - 1)) != 13) {
    WriteChar(13);
  }
  WriteChar(kCtrlA);
  WriteText(text);
  // Ended here, so that the caller's first line never runs into it.
  WriteChar(13);
}

void FidoMsgBase::WriteDestAddress(const NetAddress& a) {
  // Remembered in full, because the header words written next hold net and node alone; zone and
  // point go into control lines.
  dest_ = a;
  WriteWordAt(kFidoDestNet, a.net);
  WriteWordAt(kFidoDestNode, a.node);
  // Control lines go only into a message being made; an existing text is never overwritten.
  if (Mode() != MessageMode::kNetmail || !new_open_) return;
  if (a.point != 0) WriteAddressLine("TOPT " + std::to_string(a.point));
  // INTL needs both zones, so it is written by whichever address call comes second. With origin
  // 2:5020/1.3 and then destination 2:5020/2 the text gets "FMPT 3" first and "INTL 2:5020/2
  // 2:5020/1" after it.
  if (orig_.zone != 0) {
    WriteAddressLine("INTL " + FormatAddress3D(dest_.zone, dest_.net, dest_.node) + " " +
                     FormatAddress3D(orig_.zone, orig_.net, orig_.node));
  }
}

void FidoMsgBase::WriteOrigAddress(const NetAddress& a) {
  // The mirror of WriteDestAddress: FMPT in place of TOPT, and INTL only if the destination is
  // known already.
  orig_ = a;
  WriteWordAt(kFidoOrigNet, a.net);
  WriteWordAt(kFidoOrigNode, a.node);
  if (Mode() != MessageMode::kNetmail || !new_open_) return;
  if (a.point != 0) WriteAddressLine("FMPT " + std::to_string(a.point));
  if (dest_.zone != 0) {
    WriteAddressLine("INTL " + FormatAddress3D(dest_.zone, dest_.net, dest_.node) + " " +
                     FormatAddress3D(orig_.zone, orig_.net, orig_.node));
  }
}

// The stored attribute word with the FTS bits of `attributes` put in; the bits no attribute
// names stay as they are.
uint16_t FidoMsgBase::StoredWordFor(uint16_t stored, uint32_t attributes) {
  uint16_t word = stored;
  for (int i = 0; i < kAttributeCount; ++i) {
    const uint16_t bit = AttributeBits(static_cast<Attribute>(i)).fts;
    word = ((attributes >> i) & 1) ? static_cast<uint16_t>(word | bit) : static_cast<uint16_t>(word & ~bit);
  }
  return word;
}

void FidoMsgBase::WriteAttributeWord(uint32_t attributes) {
  if (!FileOpen()) return;
  const uint16_t stored = ReadHeaderWord(kFidoAttribute);
  const uint16_t word = StoredWordFor(stored, attributes);
  if (word != stored) WriteWordAt(kFidoAttribute, word);
}

MessageHeader FidoMsgBase::Header() {
  MessageHeader h;
  h.from_name = ReadHeaderString(kFidoFromName, kFidoNameMax);
  h.to_name = ReadHeaderString(kFidoToName, kFidoNameMax);
  h.subject = ReadHeaderString(kFidoSubject, kFidoSubjectMax);
  h.date = date_;
  h.time = time_;
  h.origin = orig_;
  h.destination = dest_;
  SetStoredAttributes(&h);
  h.flags_mask = flags_mask_;
  h.cost = ReadHeaderWord(kFidoCost);
  h.reply_to = ReadHeaderWord(kFidoReplyTo);
  h.first_reply = ReadHeaderWord(kFidoNextReply);
  h.number = current_;
  return h;
}

void FidoMsgBase::SetStoredAttributes(MessageHeader* h) {
  const uint16_t stored = StoredAttributes();
  for (int i = 0; i < kAttributeCount; ++i) {
    const Attribute a = static_cast<Attribute>(i);
    h->SetAttribute(a, (stored & AttributeBits(a).fts) != 0);
  }
}

// Only the fields that change are written: a stored message keeps every other byte. The
// origin goes before the destination, so that a new netmail's INTL line follows both.
Status FidoMsgBase::WriteHeader(const MessageHeader& h) {
  // What is stored now is the measure for each comparison below.
  const MessageHeader now = Header();
  // Both addresses are written even if one differs, since a new netmail's control lines need the
  // pair.
  if (!(h.origin == now.origin) || !(h.destination == now.destination)) {
    WriteOrigAddress(h.origin);
    WriteDestAddress(h.destination);
  }
  if (h.from_name != now.from_name) WriteField(kFidoFromName, h.from_name, kFidoNameMax, 36);
  if (h.to_name != now.to_name) WriteField(kFidoToName, h.to_name, kFidoNameMax, 36);
  if (h.subject != now.subject) WriteField(kFidoSubject, h.subject, kFidoSubjectMax, 72);
  if (h.cost != now.cost) WriteWordAt(kFidoCost, h.cost);
  // The field holds 16 bits, so the comparison uses the narrowed value too: 65537 is stored as 1
  // and a second call with it writes nothing.
  if (static_cast<uint16_t>(h.reply_to) != now.reply_to) {
    WriteWordAt(kFidoReplyTo, static_cast<uint16_t>(h.reply_to));
  }
  if (static_cast<uint16_t>(h.first_reply) != now.first_reply) {
    WriteWordAt(kFidoNextReply, static_cast<uint16_t>(h.first_reply));
  }
  if (h.date != now.date) {
    // The member is cut to the form "12-18-26" before the stored bytes are made from it, so both
    // hold the same date.
    date_ = h.date.substr(0, 8);
    const std::string bytes = FidoDateBytes(date_);
    WriteAt(kFidoDateField, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (h.time != now.time) {
    time_ = h.time.substr(0, 5);
    const std::string bytes = FidoTimeBytes(time_);
    WriteAt(kFidoTimeField, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (h.attributes != now.attributes) WriteAttributeWord(h.attributes);
  // The writes above report nothing themselves; a failure of any of them shows up here.
  if (write_error_ != 0) return BaseOsError(write_error_, "cannot write the header");
  if (file_ && FileOpen() && file_->error() != 0) {
    return BaseOsError(file_->error(), "cannot write the header");
  }
  return Status();
}

// Refuses bytes that would run into the text: 11 bytes at offset 180 would end at 191, beyond the
// header's 190.
bool FidoMsgBase::WriteRawHeader(uint32_t offset, const std::string& bytes) {
  if (!FileOpen() || offset + bytes.size() > kFidoHeaderSize) return false;
  WriteAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return file_->error() == 0 && write_error_ == 0;
}

// ---- Writing text ----

void FidoMsgBase::WriteChar(char c) {
  // Text goes only into a message being made, so a stored message's text cannot be overwritten by
  // a stray call.
  if (!new_open_) return;
  WriteAt(static_cast<uint32_t>(text_pos_), &c, 1);
  ++text_pos_;
}

void FidoMsgBase::WriteText(const std::string& s) {
  if (!new_open_ || s.empty()) return;
  WriteAt(static_cast<uint32_t>(text_pos_), s.data(), static_cast<uint32_t>(s.size()));
  text_pos_ += static_cast<int64_t>(s.size());
}

void FidoMsgBase::WriteControlLine(const std::string& s) {
  // The Ctrl-A is added only if the caller has not put it there, so the line never starts with
  // two. The test for empty comes first because s[0] is looked at next.
  if (s.empty() || s[0] != kCtrlA) WriteChar(kCtrlA);
  WriteLine(s);
}

Status FidoMsgBase::CreateMessage() {
  status_ = Status();
  text_pos_ = kFidoHeaderSize;
  text_end_ = kFidoHeaderSize;
  eot_ = false;
  dest_ = NetAddress{};
  orig_ = NetAddress{};
  flags_mask_ = 0;
  line_continues_ = false;
  ClearForNewMessage();
  if (!file_) return status_ = BaseError(kMsgTempCreateFailed, "no file for a new message");
  // Made exclusively under a random name, in one open: a name that is taken means another.
  std::string name;
  int code = kErrNone;
  for (int tries = 0; tries < kTempNameTries; ++tries) {
    name = RandomFileName(dir_);
    if (file_->Open(name, OpenMode::kCreateNew)) break;
    code = file_->status().os_error();
    name.clear();
    if (code != kErrFileExists) break;
  }
  if (name.empty()) return NoTempFile(code);
  temp_name_ = name;
  new_open_ = true;
  const std::string zeros(kFidoHeaderSize, '\0');
  WriteAt(0, zeros.data(), kFidoHeaderSize);
  return status_;
}

Status FidoMsgBase::FinishMessage() {
  if (!new_open_) {
    return !status_.ok() ? status_ : BaseError(kMsgNoNewMessage, "no new message to store");
  }
  WriteChar(0);
  // A header written raw (by the unpacker) has its date only in the stored field.
  if (date_.empty() && !ParseDateField()) date_ = "01-01-80";
  const DosDateTime arrived = NowDos();
  const DosDateTime written = FidoDateWritten(date_, time_);
  uint8_t a[4], w[4];
  PutLe32(a, arrived);
  PutLe32(w, written);
  WriteAt(kFidoDateArrived, a, 4);
  WriteAt(kFidoDateWritten, w, 4);

  new_open_ = false;
  const bool closed = file_->Close();
  const int close_error = file_->status().code();
  if (!closed) {
    return NumberedOrLeft(
        BaseOsError(close_error ? close_error : kErrWriteFault, "cannot write " + temp_name_));
  }
  return NumberedOrLeft(Status());
}

Status FidoMsgBase::StoreWhole(std::string bytes) {
  status_ = Status();
  ClearForNewMessage();
  if (bytes.size() < kFidoHeaderSize) {
    return BaseError(kMsgNoNewMessage, "no header for a new message");
  }
  bytes += '\0';
  // The dates as FinishMessage sets them for a header written raw.
  FidoDate d;
  const std::string field = bytes.substr(kFidoDateField, 20);
  if (ParseFidoDateField(field.substr(0, field.find('\0')), &d)) {
    date_ = d.date;
    time_ = d.time;
    time_with_seconds_ = d.time_with_seconds;
  } else {
    date_ = "01-01-80";
  }
  PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + kFidoDateArrived, NowDos());
  PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + kFidoDateWritten,
          FidoDateWritten(date_, time_));

  // Made exclusively under a random name that no spelling takes, with its bytes, in one open
  // and one write; the number after the highest one looked at in the same look, so that the
  // rename follows the write at once.
  const uint32_t first = highest_ + 1;
  const std::string number = std::to_string(first);
  const std::string number_name = dir_ + number + ".msg";
  bool first_free = false;
  std::string name;
  bool write_failed = false;
  int code = kErrNone;
  for (int tries = 0; tries < kTempNameTries; ++tries) {
    name = RandomFileName(dir_);
    const std::vector<EntryKind> kinds = PlatformEntryKinds({name, number_name});
    first_free = first <= kFidoHighestNumber && !kinds[1].present &&
                 !PlatformEntryKindExact(dir_ + number + ".MSG").present;
    code = kinds[0].present ? kErrFileExists
                            : PlatformCreateNewWith(name, bytes, &write_failed).code();
    if (code == kErrNone || write_failed) break;
    name.clear();
    if (code != kErrFileExists) break;
  }
  if (name.empty()) return NoTempFile(code);
  temp_name_ = name;
  if (write_failed) {
    return NumberedOrLeft(
        BaseOsError(code != kErrNone ? code : kErrWriteFault, "cannot write " + temp_name_));
  }
  if (first_free) {
    const int r = PlatformRenameNoReplaceExact(temp_name_, number_name).code();
    if (r == kErrNone) {
      temp_name_.clear();
      TakeNumber(first);
      return Status();
    }
    if (r != kErrFileExists) {
      return NumberedOrLeft(BaseOsError(r, "cannot rename " + temp_name_));
    }
  }
  return NumberedOrLeft(Status());
}

void FidoMsgBase::ClearForNewMessage() {
  date_.clear();
  time_.clear();
  time_with_seconds_.clear();
  if (new_open_) {
    AbandonNewMessage();
  } else {
    CloseMessageFile();
  }
}

Status FidoMsgBase::NoTempFile(int code) {
  if (code == kErrPathNotFound) {
    return status_ = BaseError(kMsgNoTempName, "no temporary name in " + dir_);
  }
  return status_ = BaseError(kMsgTempCreateFailed, "cannot create a temporary file in " + dir_);
}

void FidoMsgBase::TakeNumber(uint32_t n) {
  SetBit(n, true);
  if (n > highest_) highest_ = n;
  current_ = n;
}

Status FidoMsgBase::NumberedOrLeft(Status result) {
  uint32_t n = highest_ + 1;
  if (result.ok()) {
    // A number taken meanwhile (by another program) is skipped, never replaced; the first
    // one found taken has the folder listed again, to go on after its highest number.
    bool listed = false;
    for (;; ++n) {
      if (n > kFidoHighestNumber) {
        result = BaseError(kMsgNoFreeNumber, "no free message number in " + dir_);
        break;
      }
      const int r = RenameToNumber(temp_name_, dir_, n);
      if (r == 0) break;
      if (r != kErrFileExists) {
        result = BaseOsError(r, "cannot rename " + temp_name_);
        break;
      }
      if (!listed) {
        listed = true;
        const DosDateTime keep = min_time_;
        min_time_ = 0;
        const Status relisted = List();
        min_time_ = keep;
        if (!relisted.ok()) {
          result = relisted;
          break;
        }
        if (highest_ >= n) n = highest_;  // the loop steps on to highest_ + 1
      }
    }
  }
  if (!result.ok()) {
    IgnoreStatus(PlatformDelete(temp_name_),
                 "a left temporary file holds no message and is named as no message");
    temp_name_.clear();
    return result;
  }
  temp_name_.clear();
  TakeNumber(n);
  return Status();
}

// ---- Reading ----

void FidoMsgBase::FindTextEnd() {
  // The text ends at its first NUL, else at the end of the file.
  if (FromImage()) {
    // text_end_ comes in as the size of the image and is only ever lowered. An image shorter than
    // the header finds no NUL and has no text.
    const size_t nul = image_.find('\0', kFidoHeaderSize);
    if (nul != std::string::npos && static_cast<int64_t>(nul) < text_end_) {
      text_end_ = static_cast<int64_t>(nul);
    }
    return;
  }
  uint8_t block[4096];
  int64_t p = kFidoHeaderSize;
  while (p < text_end_) {
    // The last block is cut to what is left, so bytes beyond the known end are not looked at.
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(sizeof block, text_end_ - p));
    uint32_t got = 0;
    if (!file_->Seek(static_cast<uint64_t>(p)) || !file_->Read(block, want, &got) || got == 0) {
      text_end_ = p;  // what cannot be read is not text
      return;
    }
    for (uint32_t i = 0; i < got; ++i) {
      if (block[i] == 0) {
        text_end_ = p + i;
        return;
      }
    }
    p += got;
  }
}

Status FidoMsgBase::OpenMessage() {
  CloseMessageFile();
  DropKept(current_);  // opened again: its mark is made the usual way
  AbandonNewMessage();
  line_continues_ = false;
  const std::string name = MessageFileName(current_);
  // The open itself tells whether the file is there; only a failed one looks at the name again,
  // to tell a missing message from one that cannot be opened.
  const bool opened = current_ != 0 && file_ && file_->OpenExisting(name, OpenMode::kReadWrite);
  const bool regular = opened && file_->handle().opened().is_regular;
  if (opened && !regular) file_->Close();  // a device or pipe of that name is no message
  if (regular) {
    status_ = Status();
    msg_open_ = true;
    opened_number_ = current_;
    ReadImage();
    if (file_->handle().opened().known && file_->handle().opened().size < kFidoHeaderSize) {
      NoteDamage(current_, "shorter than the " + std::to_string(kFidoHeaderSize) +
                               "-byte header of a message");
    }
  } else if (current_ != 0 && !opened && FileExists(name)) {
    // The reason the open met, with the file's own name.
    const Status& met = file_->status();
    status_ = met.ok() ? BaseError(kMsgOpenFailed, "cannot open " + name)
                       : Status::OsError(kMsgOpenFailed, met.os_error(), met.message());
  } else {
    status_ = BaseError(kMsgNoFile, "no message file " + name);
  }
  eot_ = false;
  text_end_ = !msg_open_ ? kFidoHeaderSize
              : FromImage() ? static_cast<int64_t>(image_.size())
                            : std::max<int64_t>(file_->Size(), 0);
  dest_ = NetAddress{default_zone_, 0, 0, 0};
  orig_ = NetAddress{default_zone_, 0, 0, 0};
  flags_mask_ = 0;
  first_text_line_ = true;
  echomail_ = false;
  orig_.net = ReadHeaderWord(kFidoOrigNet);
  orig_.node = ReadHeaderWord(kFidoOrigNode);
  dest_.net = ReadHeaderWord(kFidoDestNet);
  dest_.node = ReadHeaderWord(kFidoDestNode);
  text_pos_ = kFidoHeaderSize;
  date_.clear();
  time_.clear();
  time_with_seconds_.clear();
  if (!status_.ok()) return status_;

  if (!ParseDateField()) {
    date_ = "09-06-89";
    time_ = "19:76";
    time_with_seconds_ = "19:76:00";
  }
  FindTextEnd();
  std::string line;
  while (text_pos_ < text_end_) {
    if (SkipPlainLine()) continue;
    ReadLine(128, &line);
    ProcessHeaderLine(line);
    if (line_continues_) {
      // Only the first part of a long line is looked at; the rest up to its CR is skipped.
      uint8_t c = 0;
      int used = 0;
      while (text_pos_ < text_end_) {
        used = 0;
        if (!NextTextByte(&c, &used) || c == 13) break;
      }
      line_continues_ = false;
    }
  }
  RewindText();
  return status_;
}

bool FidoMsgBase::ParseDateField() {
  FidoDate d;
  const std::string field = ReadHeaderString(kFidoDateField, 20);
  // On failure the members keep their values, and each caller puts in its own substitute.
  if (!ParseFidoDateField(field, &d)) return false;
  date_ = d.date;
  time_ = d.time;
  time_with_seconds_ = d.time_with_seconds;
  return true;
}

bool FidoMsgBase::SkipPlainLine() {
  // A line that begins with a plain byte (no control-line mark, no "#", no NUL or LF, which the
  // reader passes over) after the first text line tells the header nothing: it is stepped over
  // to its CR without being read, as the reader would have stepped over it.
  if (!FromImage() || first_text_line_ || options_.debug_dump) return false;
  const int64_t end = std::min<int64_t>(text_end_, static_cast<int64_t>(image_.size()));
  if (text_pos_ < 0 || text_pos_ >= end) return false;
  const char* at = image_.data() + text_pos_;
  if (*at == kCtrlA || *at == '#' || *at == 0 || *at == 10) return false;
  const void* cr = std::memchr(at, 13, static_cast<size_t>(end - text_pos_));
  text_pos_ = cr == nullptr ? end : static_cast<const char*>(cr) - image_.data() + 1;
  return true;
}

void FidoMsgBase::ProcessHeaderLine(const std::string& line) {
  if (options_.debug_dump) LogAppendRaw(options_.debug_dump_file, line);
  std::string_view s = line;  // looked at in place: most lines are plain text
  if (!s.empty() && s[0] == 10) s.remove_prefix(1);
  if (!s.empty() && s[0] == kCtrlA) {
    const std::string rest(s.substr(1));
    ParseIntlLine(rest);
    ParsePointLine(rest);
    if (options_.control_line_hook) options_.control_line_hook(rest);
    flags_mask_ |= ParseFlagsLine(rest);
    return;
  }
  if (first_text_line_) {
    first_text_line_ = false;
    echomail_ = StartsWithNoCase(s, "AREA:");
  }
  if (options_.fido_route_no_kludge && StartsWithKeyword(s, "#ROUTE")) {
    if (options_.control_line_hook) {
      options_.control_line_hook("#ROUTE" + std::string(s.substr(6)));
    }
  }
}

void FidoMsgBase::ParseIntlLine(const std::string& s) {
  if (!StartsWithKeyword(s, "INTL")) return;
  // Exactly the keyword and two addresses; anything else leaves the default zones.
  if (WordCount(s) != 3) return;
  const std::string to = ExtractWord(s, 2);
  const std::string from = ExtractWord(s, 3);
  if (!IsValidAddress3D(to) || !IsValidAddress3D(from)) return;
  // The destination comes first in the line: "INTL 1:234/5 2:5020/1" gives destination zone 1 and
  // origin zone 2. Net and node stay as the header has them.
  orig_.zone = ZoneOf(from);
  dest_.zone = ZoneOf(to);
}

void FidoMsgBase::ParsePointLine(const std::string& s) {
  NetAddress* target = nullptr;
  if (StartsWithKeyword(s, "TOPT")) target = &dest_;
  if (StartsWithKeyword(s, "FMPT")) target = &orig_;
  if (target == nullptr) return;
  int32_t point = 0;
  // A point that is missing, no number or out of range is ignored, and the point stays as it was.
  if (ParseInt(TrimBlanks(ExtractWord(s, 2)), &point) && point >= 0 && point <= kMaxAddressField) {
    target->point = static_cast<uint16_t>(point);
  }
}

bool FidoMsgBase::NextTextByte(uint8_t* c, int* used) {
  // The caller's counter limits how much one line read may take, so a text without any CR still
  // comes in pieces.
  if (*used >= static_cast<int>(kChunk) || text_pos_ >= text_end_ || !msg_open_) return false;
  if (FromImage()) {
    if (text_pos_ < 0 || text_pos_ >= static_cast<int64_t>(image_.size())) {
      // Moving the end here makes EndOfText true, so a reading loop stops instead of trying the
      // same place again.
      text_end_ = text_pos_;
      return false;
    }
    *c = static_cast<uint8_t>(image_[static_cast<size_t>(text_pos_)]);
    ++text_pos_;
    ++*used;
    return true;
  }
  uint32_t got = 0;
  // Seeks for each byte because header reads and writes move the same file's position; text_pos_
  // is the one that counts.
  if (!file_->Seek(static_cast<uint64_t>(text_pos_)) || !file_->Read(c, 1, &got) || got != 1) {
    text_end_ = text_pos_;  // unreadable: the text ends here
    return false;
  }
  ++text_pos_;
  ++*used;
  return true;
}

void FidoMsgBase::ReadLine(int max, std::string* s) {
  if (FromImage()) {
    // The text end never lies beyond the image: only header bytes are ever written into it.
    const int64_t end = std::min<int64_t>(text_end_, static_cast<int64_t>(image_.size()));
    // Works straight on the image, with the same 255-byte limit that NextTextByte keeps for the
    // buffered file.
    ReadLineFromBytes(reinterpret_cast<const uint8_t*>(image_.data()), end, &text_pos_, kChunk,
                      max, &line_continues_, s);
    return;
  }
  // Counts the bytes of this one line; the next call starts again at 0.
  int used = 0;
  LineSource source{[this, &used](uint8_t* c) { return NextTextByte(c, &used); },
                    [this] { return text_pos_; },
                    [this](int64_t p) { text_pos_ = p; }};
  ReadLineFrom(source, max, &line_continues_, s);
}

uint8_t FidoMsgBase::ReadChar() {
  // The end is remembered: after a NUL or a failed read each further call gives 0 until RewindText
  // or another open clears it.
  if (eot_) return 0;
  uint8_t c = 0;
  int used = 0;
  if (!NextTextByte(&c, &used) || c == 0) {
    eot_ = true;
    return 0;
  }
  return c;
}

bool FidoMsgBase::EndOfText() { return eot_ || !msg_open_ || text_pos_ >= text_end_; }
bool FidoMsgBase::LineContinues() { return line_continues_; }

void FidoMsgBase::RewindText() {
  text_pos_ = kFidoHeaderSize;
  eot_ = false;
  line_continues_ = false;
}

// Positions count from the start of the file, so the first byte of text is at 190 and not at 0.
int32_t FidoMsgBase::GetTextPos() { return static_cast<int32_t>(text_pos_); }
void FidoMsgBase::SetTextPos(int32_t p) { text_pos_ = p < 0 ? 0 : p; }

// ---- The current message ----

bool FidoMsgBase::IsDeleted() {
  // Having no current message counts as deleted.
  if (current_ == 0) return true;
  // The message open here is held under its lock: it was there when opened, and is not looked up.
  if (msg_open_ && opened_number_ == current_) return false;
  return !FileExists(MessageFileName(current_));
}
uint16_t FidoMsgBase::PacketAttributes() { return StoredAttributes() & kFtsPacketMask; }

StoredMarks FidoMsgBase::OwnMarks() {
  StoredMarks marks;
  marks.orphan = (StoredAttributes() & kFtsOrphan) != 0;
  return marks;
}

DosDateTime FidoMsgBase::MessageFileDate() {
  if (!msg_open_) return 0;
  // The time the open found, which every header write has put back since.
  if (FromImage() && stamp_time_kept_) return SecondsToLocalDos(stamp_.mtime_seconds);
  DosDateTime d = 0;
  if (!GetFileDate(file_->handle(), &d).ok()) return 0;
  return d;
}

// ---- Walking ----

void FidoMsgBase::GotoMessage(uint32_t n) {
  current_ = n - 1;  // n = 0 wraps, and NextMessage starts over at 0
  NextMessage();
}

void FidoMsgBase::NextMessage() {
  // Added in 32 bits and only then widened: the wrapped value left by GotoMessage(0) becomes 0
  // here, and the search begins at the lowest number.
  int64_t n = static_cast<int64_t>(static_cast<uint32_t>(current_ + 1));
  while (!TestBit(n) && n <= highest_) ++n;
  // Gaps are stepped over: with messages 3 and 7, going on from 3 gives 7, and from 7 gives 0, no
  // message.
  current_ = TestBit(n) ? static_cast<uint32_t>(n) : 0;
}

void FidoMsgBase::PrevMessage() {
  int64_t n = static_cast<int64_t>(current_) - 1;
  while (n >= 1 && !TestBit(n)) --n;
  // From message 1, or from none, the result is 0.
  current_ = n < 0 ? 0 : static_cast<uint32_t>(n);
}

bool FidoMsgBase::HasMessage() { return current_ != 0; }
uint32_t FidoMsgBase::CurrentNumber() { return current_; }
void FidoMsgBase::SetCurrentNumber(uint32_t n) { current_ = n; }

void FidoMsgBase::FindFirstTo(const std::string& name1, const std::string& name2) {
  // Cut and put in upper case just as the stored name is in FindNextTo, so that a long name can
  // still match.
  search1_ = UpperCaseStr(name1.substr(0, kFidoNameMax));
  search2_ = UpperCaseStr(name2.substr(0, kFidoNameMax));
  current_ = 0;
  FindNextTo();
}

void FidoMsgBase::FindNextTo() {
  GotoMessage(current_ + 1);
  while (HasMessage()) {
    // A message that cannot be opened is nobody's to read: the search passes it over.
    if (!OpenMessage().ok()) {
      NextMessage();
      continue;
    }
    const std::string to = UpperCaseStr(ReadHeaderString(kFidoToName, kFidoNameMax));
    if ((StoredAttributes() & kFtsReceived) == 0 && (to == search1_ || to == search2_)) return;
    NextMessage();
  }
}

uint32_t FidoMsgBase::HighestNumber() {
  // highest_ is not lowered by a deletion, so the bits are searched downwards: with 3, 7 and 9,
  // deleting 9 makes this 7.
  for (int64_t n = highest_; n >= 1; --n) {
    if (TestBit(n)) return static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t FidoMsgBase::MessageCount() {
  uint32_t count = 0;
  // Counts the messages in the map, so those left out by PrepareSince are not included.
  for (uint8_t b : map_) count += static_cast<uint32_t>(std::popcount(b));
  return count;
}

Status FidoMsgBase::DeleteMessage() {
  keep_open_ = false;
  CloseMessageFile();
  DropKept(current_);
  if (current_ == 0) return BaseOsError(kErrFileNotFound, "no current message");
  // The name as this base writes it first, without a look at its spellings; another spelling
  // only when that one is not there.
  const std::string name = MessageFileName(current_);
  Status erased = PlatformDeleteExact(name);
  if (erased.code() == kErrFileNotFound) erased = PlatformDelete(name);
  SetBit(current_, false);
  return erased;
}

// Takes effect at the next OpenMessage; addresses already read keep their zone.
void FidoMsgBase::SetDefaultZone(uint16_t zone) { default_zone_ = zone; }

// ---- Renumbering ----

void FidoMsgBase::Renumber() {
  renumbered_ = false;
  uint32_t next = 1;
  FindSearch search;
  for (int r = FindFirstEntry(dir_ + "*.MSG", 0, &search); r == 0 && next <= kFidoHighestNumber;
       r = FindNextEntry(&search)) {
    const uint32_t n = FidoNumberOfName(search.entry.name);
    if (n == 0) continue;
    if (n == next) {
      ++next;
      continue;
    }
    if (n <= kFidoHighestNumber) continue;
    // Numbers already in use are skipped: the rename never replaces a message.
    while (next <= kFidoHighestNumber) {
      const int e = RenameNoReplace(dir_ + search.entry.name, MessageFileName(next)).code();
      if (e == 0) {
        renumbered_ = true;
        ++next;
        break;
      }
      if (e != kErrFileExists) break;
      ++next;
    }
  }
  FindCloseEntry(&search);
  renumber_overflow_ = next > kFidoHighestNumber;
  IgnoreStatus(List(),
               "a folder that cannot be listed now lists nothing: the scan after the renumbering ends at once, the next run sees the files again");
}

// ---- Last read ----

uint32_t FidoMsgBase::GetLastRead(uint32_t user) {
  const std::string name = dir_ + "lastread";
  // The file is a row of 16-bit words, one per user: user 3 needs 8 bytes and has the word at
  // offset 6.
  const int64_t need = 2 * (static_cast<int64_t>(user) + 1);
  int64_t size = 0;
  // A missing file or one too short for this user means nothing has been read yet.
  if (!FileSizeByName(name, &size).ok() || size < need) return 0;
  uint8_t b[2] = {0, 0};
  if (!ReadBlockAt(name, b, 2, need - 2).ok()) return 0;
  return GetLe16(b);
}

Status FidoMsgBase::SetLastRead(uint32_t user, uint32_t n) {
  const std::string name = dir_ + "lastread";
  const int64_t need = 2 * (static_cast<int64_t>(user) + 1);
  int64_t size = 0;  // a missing file is grown from nothing
  IgnoreStatus(FileSizeByName(name, &size), "a missing file is grown from nothing");
  if (size < need) {
    const std::string zeros(static_cast<size_t>(need - size), '\0');
    if (Status grown = WriteBlockAt(name, zeros.data(), zeros.size(), size); !grown.ok()) {
      return grown;
    }
  }
  uint8_t b[2] = {0, 0};
  if (Status read = ReadBlockAt(name, b, 2, need - 2); !read.ok()) return read;
  PutLe16(b, static_cast<uint16_t>(n));
  return WriteBlockAt(name, b, 2, need - 2);
}

}  // namespace korvane
