// A JAM message base: headers (.jhr), texts (.jdt), index (.jdx) and last-read records (.jlr);
// subfields read back as control lines in front of the text, a counted lock on the base.
#include "msgbase/jam_base.h"

#include <algorithm>
#include <cstring>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform_read_at.h"
#include "common/strings.h"
#include "msgbase/jam_crc.h"
#include "msgbase/message_header.h"

namespace korvane {

namespace {

// Longest piece of a subfield's data that WalkSubfields shows as one control line; the stored
// bytes keep their full length, only the line built for readers is cut.
constexpr uint32_t kPrefixLineDataMax = 240;
constexpr uint32_t kAddressTextMax = 128;
constexpr uint32_t kPidMax = 40;
constexpr uint32_t kIdMax = 100;

uint32_t NowLocalUnix() { return static_cast<uint32_t>(PartsToUnix(NowParts())); }

// Ok for 0, else the failure of an OS call with that DOS code.
Status OsStatus(int os_error, const std::string& what) {
  return os_error == 0 ? Status() : BaseOsError(os_error, what);
}

// The rest of a control line after its keyword: leading colons and blanks dropped, trailing
// blanks too.
std::string KeywordRest(const std::string& line, size_t keyword_length) {
  // For "MSGID:  abc " and length 5 the loop skips the colon and both blanks, and "abc" is left.
  // The min below keeps substr from throwing when the line is shorter than the keyword length.
  size_t i = keyword_length;
  while (i < line.size() && (line[i] == ':' || line[i] == ' ')) ++i;
  return TrimRightChar(line.substr(std::min(i, line.size())), ' ');
}

// The keyword stands alone: followed by a blank, a colon or the end of the line.
bool IsKeyword(const std::string& upper, std::string_view keyword) {
  // A text shorter than the keyword already fails this comparison, so indexing at keyword.size()
  // below stays inside the string. "REPLY: x" and "REPLY" match REPLY, "REPLYTO: x" does not and
  // ends up as a general kludge line.
  if (upper.compare(0, keyword.size(), keyword) != 0) return false;
  return upper.size() == keyword.size() || upper[keyword.size()] == ' ' || upper[keyword.size()] == ':';
}

// The FLAGS control lines of a text given piece by piece. A Ctrl-A at the start of a line (the
// text's first byte, or after a CR or LF) begins a control line that runs to the next CR; any
// other Ctrl-A is passed over with the rest of its line up to the CR.
class FlagsLineScan {
 public:
  template <typename Take>
  void Add(const uint8_t* p, size_t n, const Take& take) {
    size_t i = 0;
    while (i < n) {
      if (!in_line_) {
        const void* hit = std::memchr(p + i, '\x01', n - i);
        if (hit == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        line_start_ = at == 0 ? after_break_ : (p[at - 1] == '\r' || p[at - 1] == '\n');
        in_line_ = true;
        bare_.clear();
        i = at + 1;
        continue;
      }
      const void* cr = std::memchr(p + i, '\r', n - i);
      const size_t end = cr == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(cr) - p);
      const size_t keep = std::min(end - i, kPrefixLineDataMax - std::min<size_t>(bare_.size(), kPrefixLineDataMax));
      bare_.append(reinterpret_cast<const char*>(p) + i, keep);
      if (cr == nullptr) break;
      Finish(take);
      i = end;  // the CR starts the search for the next line
    }
    if (n > 0 && !in_line_) after_break_ = p[n - 1] == '\r' || p[n - 1] == '\n';
  }

  // The end of the text ends a control line without its CR.
  template <typename Take>
  void Finish(const Take& take) {
    if (!in_line_) return;
    in_line_ = false;
    if (line_start_ && StartsWithKeyword(bare_, "FLAGS")) take(bare_);
  }

 private:
  bool in_line_ = false;     // inside a line begun by a Ctrl-A
  bool line_start_ = false;  // that Ctrl-A began its line
  bool after_break_ = true;  // the last byte given was a CR or LF, or none was given yet
  std::string bare_;         // the line without its Ctrl-A, its first kPrefixLineDataMax bytes
};

std::string TwoOf(const std::string& s, size_t i) {
  std::string r;
  for (size_t k = i; k < i + 2; ++k) r.push_back(k < s.size() ? s[k] : ' ');
  return r;
}

}  // namespace

JamMsgBase::JamMsgBase(const MessageBaseOptions& options) : options_(options) {}

JamMsgBase::~JamMsgBase() {
  AbandonNewMessage();
  while (lock_count_ > 0) {
    IgnoreStatus(Unlock(),
                 "a base let go without Close: nothing is waiting to be written");
  }
  IgnoreStatus(Close(), "a base let go without Close: nothing is waiting to be written");
}

// ---- Files ----

std::string JamMsgBase::FileName(const char* extension) const { return ResolveCase(path_ + extension); }

// One positioned read (no seek first); a failed one counts as nothing read.
bool JamMsgBase::ReadAt(FileHandle& f, int64_t offset, void* data, size_t size, size_t* got) {
  *got = 0;
  if (!f.IsOpen() || offset < 0) return false;
  const Status read = PlatformReadAt(f, data, size, offset, got);
  if (!read.ok()) {
    *got = 0;
    KeepError(read.code());
    return false;
  }
  // True also for a read that came back short, for example at the end of the file. Callers that
  // need a full record have to compare *got with the size they asked for.
  return true;
}

// One positioned write; what it writes over in the header block is written there too.
bool JamMsgBase::WriteAt(FileHandle& f, int64_t offset, const void* data, size_t size) {
  if (!f.IsOpen() || offset < 0) {
    KeepError(kErrInvalidHandle);
    return false;
  }
  const Status written = WriteAtRetry(f, data, size, offset);
  const int64_t block_end = header_block_start_ + static_cast<int64_t>(header_block_.size());
  const int64_t end = offset + static_cast<int64_t>(size);
  if (&f == &jhr_ && offset < block_end && end > header_block_start_) {
    if (!written.ok()) {
      header_block_.clear();  // some of it may have reached the file
    } else {
      const int64_t from = std::max(offset, header_block_start_);
      const int64_t to = std::min(end, block_end);
      std::copy(static_cast<const uint8_t*>(data) + (from - offset),
                static_cast<const uint8_t*>(data) + (to - offset),
                header_block_.begin() + (from - header_block_start_));
    }
  }
  if (!written.ok()) {
    KeepError(written.code());
    return false;
  }
  return true;
}

bool JamMsgBase::HeaderBytes(int64_t offset, const uint8_t** bytes, size_t* size) {
  constexpr int64_t kWhole = kJamFixedHeaderSize + kJamMaxSubfields;
  const int64_t block_end = header_block_start_ + static_cast<int64_t>(header_block_.size());
  if (offset >= header_block_start_ && offset + kJamFixedHeaderSize <= block_end) {
    const uint8_t* p = header_block_.data() + (offset - header_block_start_);
    const int64_t whole = kJamFixedHeaderSize + std::min<int64_t>(GetLe32(p + 8), kJamMaxSubfields);
    if (offset + whole <= block_end) {
      *bytes = p;
      *size = static_cast<size_t>(std::min(block_end - offset, kWhole));
      return true;
    }
  }
  // Not all of it held (or written by another since): the block starts at this header.
  header_block_.resize(std::max<size_t>(kJamHeaderBlock, kWhole));
  header_block_start_ = offset;
  size_t got = 0;
  const bool read = ReadAt(jhr_, offset, header_block_.data(), header_block_.size(), &got);
  header_block_.resize(got);
  *bytes = header_block_.data();
  *size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(got), kWhole));
  return read;
}

void JamMsgBase::SetPath(const std::string& path) { path_ = path.substr(0, kJamPathMax); }

Status JamMsgBase::Prepare() {
  lock_count_ = 0;
  last_error_ = 0;
  IgnoreStatus(Close(), "a base opened again starts from nothing; the old handles only go");
  last_error_ = 0;
  Status opened = OpenRetry(FileName(".jhr"), OpenMode::kReadWrite, &jhr_);
  if (opened.ok()) opened = OpenRetry(FileName(".jdt"), OpenMode::kReadWrite, &jdt_);
  if (opened.ok()) opened = OpenRetry(FileName(".jdx"), OpenMode::kReadWrite, &jdx_);
  if (!opened.ok()) {
    IgnoreStatus(Close(), "the open failed; its status is the one reported");
    return opened;
  }
  base_header_.fill(0);
  size_t got = 0;
  ReadAt(jhr_, 0, base_header_.data(), kJamBaseHeaderSize, &got);
  const OpenedFileState& index = jdx_.opened();
  index_seen_ = index.known ? index.size / kJamIndexRecordSize : 0;
  window_.clear();
  window_first_ = 0;
  header_block_.clear();
  header_block_start_ = 0;
  text_window_.clear();
  text_window_start_ = 0;
  current_ = static_cast<int64_t>(BaseNumber()) - 1;
  ForgetDamage();
  header_numbers_.clear();
  header_sorted_ = 0;
  return OsStatus(last_error_, "cannot read the base header of " + path_);
}

Status JamMsgBase::Close() {
  index_seen_ = 0;
  kept_.clear();  // a mark not asked for is not made: its packet may not be on the disk
  header_block_.clear();
  Status first;
  for (FileHandle* f : {&jhr_, &jdt_, &jdx_}) {
    if (!f->IsOpen()) continue;
    const Status closed = CloseFile(*f);
    if (first.ok()) first = closed;
  }
  return first;
}

Status JamMsgBase::CreateBase() {
  const SplitPathParts parts = SplitPath(path_);
  if (!parts.directory.empty()) ForceDirectories(parts.directory);
  Status first;
  // A new base numbers its messages from 1 and carries no password; fields not set here, the count
  // of active messages among them, stay 0.
  std::array<uint8_t, kJamBaseHeaderSize> header{};
  PutLe32(header.data(), kJamSignatureWord);
  PutLe32(header.data() + kJamBaseDateCreated, NowLocalUnix());
  PutLe32(header.data() + kJamBasePasswordCrc, kJamNoCrc);
  PutLe32(header.data() + kJamBaseMsgNum, 1);
  for (const char* ext : {".jhr", ".jlr", ".jdt", ".jdx"}) {
    FileHandle f;
    const std::string name = path_ + ext;
    const Status created = CreateRetry(name, &f);
    if (!created.ok()) {
      if (first.ok()) first = created;
      // One file that cannot be made does not stop the others; the caller gets the first failure.
      // Only .jhr receives bytes, the other three start empty.
      continue;
    }
    if (std::string_view(ext) == ".jhr") {
      const Status written = WriteRetry(f, header.data(), header.size());
      if (first.ok()) first = written;
    }
    const Status closed = CloseFile(f);
    if (first.ok()) first = closed;
  }
  return first;
}

bool JamMsgBase::BaseExists() { return FileExists(path_ + ".jhr"); }

uint32_t JamMsgBase::BaseNumber() const { return GetLe32(base_header_.data() + kJamBaseMsgNum); }

// ---- The lock ----

Status JamMsgBase::Lock() {
  if (lock_count_ == 0) {
    if (!jhr_.IsOpen()) return BaseError(kMsgLockFailed, "the base " + path_ + " is not open");
    const int e = LockRegion(jhr_, 0, 1).code();
    if (e != 0) {
      KeepError(e);
      // not counted: a failed lock needs no Unlock
      return Status::OsError(kMsgLockFailed, e, "cannot lock " + path_);
    }
    size_t got = 0;
    std::array<uint8_t, kJamBaseHeaderSize> fresh{};
    if (!ReadAt(jhr_, 0, fresh.data(), kJamBaseHeaderSize, &got)) {
      IgnoreStatus(UnlockRegion(jhr_, 0, 1),
                   "the read failed and is reported; the lock goes with the handle anyway");
      return Status::OsError(kMsgLockFailed, last_error_,
                             "cannot read the base header of " + path_);
    }
    if (got == kJamBaseHeaderSize) base_header_ = fresh;
    changed_ = false;
  }
  ++lock_count_;
  return Status();
}

// The outermost Unlock counts a locked update that changed the base once in the modification
// counter, so that readers caching by it see Sent marks too, and writes the base header while
// the lock still keeps other writers off it.
Status JamMsgBase::Unlock() {
  // An Unlock without a Lock does nothing, and an inner one only lowers the count; header and
  // region are left to the outermost call.
  if (lock_count_ == 0) return Status();
  if (--lock_count_ > 0) return Status();
  if (changed_) {
    PutLe32(base_header_.data() + kJamBaseModCounter, GetLe32(base_header_.data() + kJamBaseModCounter) + 1);
    changed_ = false;
  }
  // The result is kept aside so that the region is released even when the write fails. The count
  // is already 0 here, so after an error the caller must not call Unlock again. If both steps
  // fail, the unlock error is the one returned.
  const bool written = WriteAt(jhr_, 0, base_header_.data(), kJamBaseHeaderSize);
  const int e = UnlockRegion(jhr_, 0, 1).code();
  if (e != 0) {
    KeepError(e);
    return BaseOsError(e, "cannot unlock " + path_);
  }
  if (!written) {
    return BaseOsError(last_error_ ? last_error_ : kErrWriteFault,
                       "cannot write the base header of " + path_);
  }
  return Status();
}

// ---- The index ----

int64_t JamMsgBase::IndexCount() {
  int64_t size = 0;
  if (!jdx_.IsOpen() || !FileSizeOf(jdx_, &size).ok()) {
    index_seen_ = 0;
    return 0;
  }
  // The division drops a cut-off record at the end of .jdx. Besides returning the count this
  // refreshes index_seen_, on which IndexHolds and NextMessage rely.
  index_seen_ = size / kJamIndexRecordSize;
  return index_seen_;
}

bool JamMsgBase::IndexHolds(int64_t r) {
  // Records below the count last seen are there (an index only grows while it is open); the
  // size is asked only for a record beyond that.
  return r < index_seen_ || r < IndexCount();
}

// Decides what the walks and the search skip. A record that is not marked empty counts as a
// message at once. One marked empty is checked against its header: it still counts as a message if
// the header can be read, has its signature and lacks the deleted bit.
bool JamMsgBase::RecordEmpty(int64_t number) {
  const JamIndexRecord rec = IndexRecord(number);
  if (!rec.Empty()) return false;
  // As a signed number 0xFFFFFFFF, the offset DeleteMessage stores, is -1, so a deleted message is
  // recognised without reading .jhr. FinishMessage stores no header beyond 0x7FFFFFFF, which keeps
  // real offsets out of this range.
  if (static_cast<int32_t>(rec.header_offset) < 0) return true;
  uint8_t fixed[kJamFixedHeaderSize];
  size_t got = 0;
  if (!ReadAt(jhr_, rec.header_offset, fixed, sizeof fixed, &got) || got < kJamFixedHeaderSize ||
      !HasJamSignature(fixed)) {
    return true;
  }
  return (DecodeJamHeader(fixed).attribute & kJamDeleted) != 0;
}

// With base number 1 and 5 records this is 5. An empty index gives one less than the base number,
// which is -1 when the base number is 0; HighestNumber turns that into 0.
int64_t JamMsgBase::Highest() { return static_cast<int64_t>(BaseNumber()) + IndexCount() - 1; }

JamIndexRecord JamMsgBase::IndexRecord(int64_t number) {
  const int64_t r = number - static_cast<int64_t>(BaseNumber());
  if (r < 0 || !IndexHolds(r)) return {};
  if (r < window_first_ || r >= window_first_ + static_cast<int64_t>(window_.size())) {
    // The window starts 30 records early so that walking backwards stays in memory for a while: a
    // miss at record 100 loads from 70 on, and the next reload going back comes at 69.
    window_first_ = std::max<int64_t>(0, r - 30);
    std::vector<uint8_t> bytes(static_cast<size_t>(kJamIndexWindow) * kJamIndexRecordSize);
    size_t got = 0;
    window_.clear();
    if (!ReadAt(jdx_, window_first_ * kJamIndexRecordSize, bytes.data(), bytes.size(), &got)) return {};
    // Takes whole records only; near the end of the index the read is short and the window is
    // smaller than kJamIndexWindow.
    for (size_t i = 0; i + kJamIndexRecordSize <= got; i += kJamIndexRecordSize) {
      window_.push_back(DecodeJamIndex(bytes.data() + i));
    }
    if (r >= window_first_ + static_cast<int64_t>(window_.size())) return {};
  }
  return window_[static_cast<size_t>(r - window_first_)];
}

bool JamMsgBase::WriteIndexRecord(int64_t number, const JamIndexRecord& rec) {
  const int64_t r = number - static_cast<int64_t>(BaseNumber());
  if (r < 0) return false;
  const std::string bytes = EncodeJamIndex(rec);
  if (!WriteAt(jdx_, r * kJamIndexRecordSize, bytes.data(), bytes.size())) return false;
  // An appended record has to be counted here, otherwise the index size would be asked again for a
  // record just written. The window is patched in place when it covers the record and dropped
  // otherwise, so later lookups cannot return the old contents.
  index_seen_ = std::max(index_seen_, r + 1);
  if (r >= window_first_ && r < window_first_ + static_cast<int64_t>(window_.size())) {
    window_[static_cast<size_t>(r - window_first_)] = rec;
  } else {
    window_.clear();
  }
  return true;
}

// ---- Walking ----

void JamMsgBase::NextMessage() {
  // "current_ <= Highest()", with the index size asked only where the walk passes the count
  // last seen, and then once: the end of the walk is that size, as when it is asked first.
  const int64_t base = static_cast<int64_t>(BaseNumber());
  bool asked = false;
  const auto within = [&](int64_t number) {
    const int64_t r = number - base;
    if (r < index_seen_ || asked) return r < index_seen_;
    asked = true;
    return r < IndexCount();
  };
  if (within(current_)) ++current_;
  while (within(current_) && (RecordEmpty(current_) || RepeatsAHeader(current_))) ++current_;
}

bool JamMsgBase::RepeatsAHeader(int64_t number) {
  // A damaged index may list one header under many numbers: the message is the first of them.
  const uint32_t offset = IndexRecord(number).header_offset;
  const HeaderSeen* seen = HeaderWalked(offset);
  if (seen == nullptr) {
    // Headers are mostly walked in the order of their offsets: then the table stays sorted.
    const bool in_order = header_sorted_ == header_numbers_.size() &&
                          (header_numbers_.empty() || header_numbers_.back().offset < offset);
    header_numbers_.push_back({offset, number});
    constexpr size_t kUnsortedMost = 256;
    if (in_order) {
      header_sorted_ = header_numbers_.size();
    } else if (header_numbers_.size() - header_sorted_ >= kUnsortedMost) {
      const auto by_offset = [](const HeaderSeen& x, const HeaderSeen& y) {
        return x.offset < y.offset;
      };
      const auto middle = header_numbers_.begin() + static_cast<std::ptrdiff_t>(header_sorted_);
      std::sort(middle, header_numbers_.end(), by_offset);
      std::inplace_merge(header_numbers_.begin(), middle, header_numbers_.end(), by_offset);
      header_sorted_ = header_numbers_.size();
    }
    return false;
  }
  if (seen->number == number) return false;
  NoteDamage(static_cast<uint32_t>(number),
             "its index entry repeats the header of message " + std::to_string(seen->number));
  return true;
}

const JamMsgBase::HeaderSeen* JamMsgBase::HeaderWalked(uint32_t offset) const {
  const auto sorted_end = header_numbers_.begin() + static_cast<std::ptrdiff_t>(header_sorted_);
  const auto at = std::lower_bound(
      header_numbers_.begin(), sorted_end, offset,
      [](const HeaderSeen& seen, uint32_t key) { return seen.offset < key; });
  if (at != sorted_end && at->offset == offset) return &*at;
  for (auto it = sorted_end; it != header_numbers_.end(); ++it) {
    if (it->offset == offset) return &*it;
  }
  return nullptr;
}

void JamMsgBase::PrevMessage() {
  // The floor is one before the first message. Reaching it means that no message lies further
  // back, and a following NextMessage starts from the beginning.
  const int64_t floor = static_cast<int64_t>(BaseNumber()) - 1;
  if (current_ > floor) --current_;
  while (current_ > floor && RecordEmpty(current_)) --current_;
}

void JamMsgBase::GotoMessage(uint32_t n) {
  // Steps to just before n and lets NextMessage do the rest, so the result is n itself or, if n is
  // empty, the next message that is not. Any n below the base number, 0 included, leads to the
  // first message.
  current_ = std::max<int64_t>(static_cast<int64_t>(n) - 1, static_cast<int64_t>(BaseNumber()) - 1);
  NextMessage();
}

// Says only that the index has a record at this position. After SetCurrentNumber, which checks
// nothing, that may be the record of a deleted message.
bool JamMsgBase::HasMessage() {
  const int64_t base = static_cast<int64_t>(BaseNumber());
  return current_ >= base && IndexHolds(current_ - base);
}

uint32_t JamMsgBase::HighestNumber() {
  const int64_t h = Highest();
  return h < 0 ? 0 : static_cast<uint32_t>(h);
}

uint32_t JamMsgBase::CurrentNumber() {
  return HasMessage() ? static_cast<uint32_t>(current_) : 0;
}

void JamMsgBase::SetCurrentNumber(uint32_t n) { current_ = n; }
uint32_t JamMsgBase::MessageCount() { return GetLe32(base_header_.data() + kJamBaseActiveMsgs); }

void JamMsgBase::FindFirstTo(const std::string& name1, const std::string& name2) {
  search1_ = UpperCaseStr(name1.substr(0, 35));
  search2_ = UpperCaseStr(name2.substr(0, 35));
  search_crc1_ = JamCrc(search1_);
  search_crc2_ = JamCrc(search2_);
  current_ = static_cast<int64_t>(BaseNumber()) - 1;
  FindNextTo();
}

void JamMsgBase::FindNextTo() {
  const int64_t highest = Highest();
  for (int64_t n = std::max<int64_t>(current_ + 1, BaseNumber()); n <= highest; ++n) {
    const JamIndexRecord rec = IndexRecord(n);
    if ((rec.to_crc != search_crc1_ && rec.to_crc != search_crc2_) || RecordEmpty(n)) continue;
    current_ = n;
    // A message that cannot be opened is nobody's to read: the search passes it over.
    if (!OpenMessage().ok() || Has(kJamRead)) continue;
    const std::string to = UpperCaseStr(to_.substr(0, kJamNameMax));
    if (to == search1_ || to == search2_) return;
  }
  current_ = highest + 1;
}

// ---- Reading a message ----

void JamMsgBase::TakeControlLine(const std::string& bare) {
  if (options_.control_line_hook) options_.control_line_hook(bare);
  flags_mask_ |= ParseFlagsLine(bare);
}

void JamMsgBase::AddPrefixLine(std::string_view keyword, std::string_view data) {
  // The hook and the FLAGS parser see the line without its Ctrl-A; the prefix holds it with
  // the Ctrl-A and a CR, as far as it has room.
  std::string bare;
  bare.reserve(keyword.size() + data.size());
  bare.append(keyword).append(data);
  TakeControlLine(bare);
  if (prefix_.size() >= kJamMaxSubfields) return;
  prefix_.push_back(kCtrlA);
  prefix_.append(bare, 0, std::min<size_t>(bare.size(), kJamMaxSubfields - prefix_.size()));
  if (prefix_.size() < kJamMaxSubfields) prefix_.push_back('\r');
}

void JamMsgBase::WalkSubfields(std::string_view area) {
  // Every step advances by at least the 8 bytes of a subfield head; a subfield whose data runs
  // past the end of the area is dropped and ends the walk.
  const uint64_t limit = area.size();
  uint64_t pos = 0;
  while (pos + 8 <= limit) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(area.data()) + pos;
    const uint16_t lo_id = GetLe16(p);
    const uint64_t length = GetLe32(p + 4);
    const uint64_t next = pos + 8 + length;
    if (next > limit) break;
    const std::string_view data = area.substr(pos + 8, length);
    const std::string_view line_data = data.substr(0, kPrefixLineDataMax);
    NetAddress a;
    switch (lo_id) {
      case kJamSfOAddress:
        if (ParseAddress(data.substr(0, kAddressTextMax), ZeroAddress, &a)) orig_ = a;
        break;
      case kJamSfDAddress:
        if (ParseAddress(data.substr(0, kAddressTextMax), ZeroAddress, &a)) dest_ = a;
        break;
      case kJamSfSenderName: from_ = data.substr(0, kJamNameMax); break;
      case kJamSfReceiverName: to_ = data.substr(0, kJamNameMax); break;
      case kJamSfMsgid: AddPrefixLine("MSGID: ", line_data); break;
      case kJamSfReplyId: AddPrefixLine("REPLY: ", line_data); break;
      case kJamSfSubject: subject_ = data.substr(0, kJamSubjectMax); break;
      case kJamSfPid: AddPrefixLine("PID: ", line_data); break;
      case kJamSfTrace: AddPrefixLine("Via ", line_data); break;
      case kJamSfEnclosedFile:
        if (Has(kJamFileAttach)) subject_ = data.substr(0, kJamSubjectMax);
        break;
      case kJamSfEnclosedFreq:
        if (Has(kJamFileRequest)) subject_ = data.substr(0, kJamSubjectMax);
        break;
      case kJamSfFtsKludge: AddPrefixLine("", line_data); break;
      case kJamSfSeenBy: AddPrefixLine("SEEN-BY: ", line_data); break;
      case kJamSfPath: AddPrefixLine("PATH: ", line_data); break;
      case kJamSfFlags: AddPrefixLine("FLAGS: ", line_data); break;
      default: break;
    }
    pos = next;
  }
}

Status JamMsgBase::OpenMessage() {
  AbandonNewMessage();
  from_.clear();
  to_.clear();
  subject_.clear();
  prefix_.clear();
  dest_ = NetAddress{};
  orig_ = NetAddress{};
  flags_mask_ = 0;
  line_continues_ = false;
  header_ = JamMessageHeader{};
  subfields_.clear();
  header_offset_ = -1;
  opened_number_ = -1;
  read_opened_ = false;
  date_.clear();
  time_.clear();
  text_start_ = 0;
  text_end_ = -1;
  text_pos_ = 0;
  if (!HasMessage()) return Status();
  const JamIndexRecord rec = IndexRecord(current_);
  if (RecordEmpty(current_)) {
    RewindText();
    return OsStatus(last_error_, "cannot read the index of " + path_);
  }
  const uint8_t* bytes = nullptr;
  size_t got = 0;
  if (!HeaderBytes(rec.header_offset, &bytes, &got)) {
    RewindText();
    return OsStatus(last_error_, "cannot read a header of " + path_);
  }
  // A header cut short or without its signature leaves the message empty.
  if (got < kJamFixedHeaderSize || !HasJamSignature(bytes)) {
    NoteDamage(static_cast<uint32_t>(current_),
               "no message header at offset " + std::to_string(rec.header_offset) + " of .jhr");
    RewindText();
    return Status();
  }
  header_ = DecodeJamHeader(bytes);
  header_offset_ = rec.header_offset;
  opened_number_ = current_;
  read_opened_ = true;
  const uint64_t area = std::min<uint64_t>({header_.subfield_len, got - kJamFixedHeaderSize, kJamMaxSubfields});

  const DateTimeParts written = UnixToParts(static_cast<UnixTime>(header_.date_written));
  date_ = FormatDateTime(written, "MM-DD-YY");
  time_ = FormatDateTime(written, "HH:II");
  // The subfields are walked where they were read: nothing reads .jhr meanwhile.
  WalkSubfields(std::string_view(reinterpret_cast<const char*>(bytes) + kJamFixedHeaderSize, area));

  // The text must lie inside .jdt; what lies outside is not text. A text read whole lies inside;
  // the size of .jdt is asked only for one that is not (or too long to be read at once).
  int64_t start = header_.text_offset;
  int64_t length = header_.text_length;
  text_start_ = start;
  text_end_ = start + length - 1;
  bool inside = length == 0;
  if (length > 0 && length <= static_cast<int64_t>(kJamTextInOneRead)) {
    LoadText();
    inside = TextHeld();
  }
  if (!inside) {
    int64_t jdt_size = 0;  // 0 when the size cannot be had
    IgnoreStatus(FileSizeOf(jdt_, &jdt_size),
                 "0 when the size cannot be had: the text is then cut to nothing");
    if (start > jdt_size) length = 0;
    if (start + length > jdt_size) length = std::max<int64_t>(0, jdt_size - start);
    if (length != static_cast<int64_t>(header_.text_length) && last_error_ == 0) {
      NoteDamage(static_cast<uint32_t>(current_), "its text runs past the end of .jdt");
    }
    text_end_ = start + length - 1;
    text_window_.clear();
    LoadText();
  }
  TakeFlagsLinesOfText();
  RewindText();
  return OsStatus(last_error_, "cannot read a message of " + path_);
}

void JamMsgBase::TakeFlagsLinesOfText() {
  const int64_t length = text_end_ - text_start_ + 1;
  if (length <= 0) return;
  FlagsLineScan scan;
  const auto take = [this](const std::string& bare) { TakeControlLine(bare); };
  if (TextHeld()) {
    const uint8_t* text = text_window_.data() + (text_start_ - text_window_start_);
    scan.Add(text, static_cast<size_t>(length), take);
    scan.Finish(take);
    return;
  }
  if (length <= static_cast<int64_t>(kJamTextInOneRead)) return;  // its read failed
  // Too long to be held: looked through in windows, none of which stays.
  const int kept_error = last_error_;
  std::vector<uint8_t> window(kJamTextBlock);
  for (int64_t at = text_start_; at <= text_end_;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(window.size(), text_end_ + 1 - at));
    size_t got = 0;
    if (!ReadAt(jdt_, at, window.data(), want, &got) || got == 0) break;
    scan.Add(window.data(), got, take);
    at += static_cast<int64_t>(got);
  }
  last_error_ = kept_error;  // what could not be looked at is read, or not, with the lines
  scan.Finish(take);
}

bool JamMsgBase::TextHeld() const {
  return text_start_ >= text_window_start_ &&
         text_end_ < text_window_start_ + static_cast<int64_t>(text_window_.size());
}

void JamMsgBase::LoadText() {
  // The whole text in one read, with the texts after it up to a block, so that the next
  // messages' texts are at hand; the lines are then taken from this copy. A text too long for
  // that, or a read that fails, is read window by window as the lines ask for it.
  const int64_t length = text_end_ - text_start_ + 1;
  if (length <= 0 || length > static_cast<int64_t>(kJamTextInOneRead) || TextHeld()) return;
  const int kept_error = last_error_;
  text_window_start_ = text_start_;
  text_window_.resize(std::max<size_t>(kJamTextBlock, static_cast<size_t>(length)));
  size_t got = 0;
  if (!ReadAt(jdt_, text_start_, text_window_.data(), text_window_.size(), &got)) {
    last_error_ = kept_error;
    got = 0;
  }
  text_window_.resize(got);
}

void JamMsgBase::RewindText() {
  line_continues_ = false;
  // Positions below 0 lie in the control lines and positions from text_start_ on are offsets in
  // .jdt. With a prefix of 20 bytes reading starts at -20, -1 is its last byte, and ReadChar then
  // jumps to text_start_ instead of 0.
  text_pos_ = prefix_.empty() ? text_start_ : -static_cast<int64_t>(prefix_.size());
}

bool JamMsgBase::EndOfText() { return text_pos_ >= 0 && (text_pos_ < text_start_ || text_pos_ > text_end_); }

uint8_t JamMsgBase::ReadChar() {
  // A position set through SetTextPos may not suit this message: without control lines a negative
  // one moves to the text, and one before the first control line is raised to it.
  if (text_pos_ < 0 && prefix_.empty()) text_pos_ = text_start_;
  if (text_pos_ < 0) {
    const int64_t size = static_cast<int64_t>(prefix_.size());
    if (-text_pos_ > size) text_pos_ = -size;
    const uint8_t c = static_cast<uint8_t>(prefix_[static_cast<size_t>(size + text_pos_)]);
    if (++text_pos_ == 0) text_pos_ = text_start_;
    return c;
  }
  // The 0 returned at the end looks the same as a NUL byte in the text; EndOfText tells them
  // apart.
  if (EndOfText()) return 0;
  if (text_pos_ < text_window_start_ ||
      text_pos_ >= text_window_start_ + static_cast<int64_t>(text_window_.size())) {
    // Begins 80 bytes before the wanted position, so that a short step back, as line reading may
    // need, does not cause another read.
    text_window_start_ = std::max<int64_t>(0, text_pos_ - 80);
    text_window_.assign(kJamTextWindow, 0);
    size_t got = 0;
    ReadAt(jdt_, text_window_start_, text_window_.data(), text_window_.size(), &got);
    text_window_.resize(got);
    if (text_pos_ >= text_window_start_ + static_cast<int64_t>(got)) {
      text_end_ = text_pos_ - 1;  // the file ends early: so does the text
      return 0;
    }
  }
  const uint8_t c = text_window_[static_cast<size_t>(text_pos_ - text_window_start_)];
  ++text_pos_;
  return c;
}

void JamMsgBase::ReadLine(int max, std::string* s) {
  const int64_t window_end = text_window_start_ + static_cast<int64_t>(text_window_.size());
  // The quick way needs the position inside the text and a window that reaches the text's last
  // byte. Control lines have negative positions and so go through the character source below.
  if (text_pos_ >= text_start_ && text_pos_ <= text_end_ && text_pos_ >= text_window_start_ &&
      text_end_ < window_end) {
    // The rest of the text is in memory: the line is taken from there.
    int64_t pos = text_pos_ - text_window_start_;
    // The window may hold bytes that follow this text in .jdt; the limit keeps them out of the
    // line.
    const int64_t end = text_end_ + 1 - text_window_start_;
    ReadLineFromBytes(text_window_.data(), end, &pos, end - pos, max, &line_continues_, s);
    text_pos_ = text_window_start_ + pos;
    return;
  }
  LineSource source{[this](uint8_t* c) {
                      if (EndOfText()) return false;
                      *c = ReadChar();
                      return true;
                    },
                    [this] { return text_pos_; }, [this](int64_t p) { text_pos_ = p; }};
  ReadLineFrom(source, max, &line_continues_, s);
}

bool JamMsgBase::LineContinues() { return line_continues_; }
int32_t JamMsgBase::GetTextPos() { return static_cast<int32_t>(text_pos_); }
void JamMsgBase::SetTextPos(int32_t p) { text_pos_ = p; }

// ---- Header of the current message ----

MessageHeader JamMsgBase::Header() {
  MessageHeader h;
  h.from_name = from_;
  h.to_name = to_;
  h.subject = subject_;
  h.date = date_;
  h.time = time_;
  h.origin = orig_;
  h.destination = dest_;
  for (int i = 0; i < kAttributeCount; ++i) {
    const Attribute a = static_cast<Attribute>(i);
    const uint32_t bit = AttributeBits(a).jam;
    // Attributes without a JAM bit are not touched, so they keep the state of a new MessageHeader.
    if (bit != 0) h.SetAttribute(a, Has(bit));
  }
  h.flags_mask = FlagsMask();
  // Only the low 16 bits are shown: a stored 70000 appears as 4464. WriteHeader compares with this
  // same value, so handing 4464 back leaves the 70000 in place.
  h.cost = static_cast<uint16_t>(header_.cost);
  h.reply_to = header_.reply_to;
  h.first_reply = header_.first_reply;
  h.next_reply = header_.next_reply;
  h.number = CurrentNumber();
  return h;
}

bool JamMsgBase::IsDeleted() { return Has(kJamDeleted); }

StoredMarks JamMsgBase::OwnMarks() {
  StoredMarks marks;
  marks.locked = (header_.attribute & kJamLocked) != 0;
  marks.kill_file = (header_.attribute & kJamKillFile) != 0;
  marks.truncate_file = (header_.attribute & kJamTruncFile) != 0;
  marks.orphan = (header_.attribute & kJamOrphan) != 0;
  marks.netmail_type = (header_.attribute & kJamTypeNet) != 0;
  return marks;
}

uint16_t JamMsgBase::PacketAttributes() {
  uint16_t a = 0;
  if (Has(kJamPrivate)) a |= kFtsPrivate;
  if (Has(kJamHold)) a |= kFtsHoldForPickup;
  if (Has(kJamCrash)) a |= kFtsCrash;
  if (Has(kJamFileRequest)) a |= kFtsFileRequest;
  if (Has(kJamFileAttach)) a |= kFtsFileAttach;
  if (Has(kJamReceiptRequest)) a |= kFtsReturnReceiptRequest;
  if (Has(kJamConfirmRequest)) a |= kFtsAuditRequest;
  return a;
}

uint32_t JamMsgBase::FlagsMask() const {
  uint32_t m = flags_mask_;
  // These three are bits of the JAM attribute word; they are joined with what the FLAGS control
  // lines gave while the message was opened.
  if (Has(kJamImmediate)) m |= 1u << kFlagsBitImm;
  if (Has(kJamDirect)) m |= 1u << kFlagsBitDir;
  if (Has(kJamGate)) m |= 1u << kFlagsBitZon;
  return m;
}

// ---- Writing the header ----

void JamMsgBase::SetAttribute(uint32_t bit, bool on) {
  header_.attribute = on ? (header_.attribute | bit) : (header_.attribute & ~bit);
}

// Only what differs is changed: a stored cost above 65535 stays, and so does every attribute bit
// no attribute names. The fixed header of the opened message is written even when nothing
// changed, so that the processed date and the modification counter follow each update.
Status JamMsgBase::WriteHeader(const MessageHeader& h) {
  // The state before the change, against which each field is compared. For a stored message only
  // the fixed header goes to the file: names, subject, addresses and the date text change in
  // memory alone, since the subfields are not rewritten.
  const MessageHeader now = Header();
  if (!(h.origin == now.origin)) orig_ = h.origin;
  if (!(h.destination == now.destination)) dest_ = h.destination;
  if (h.from_name != now.from_name) from_ = h.from_name.substr(0, kJamNameMax);
  if (h.to_name != now.to_name) to_ = h.to_name.substr(0, kJamNameMax);
  if (h.subject != now.subject) subject_ = h.subject.substr(0, kJamSubjectMax);
  if (h.cost != now.cost) header_.cost = h.cost;
  if (h.reply_to != now.reply_to) header_.reply_to = h.reply_to;
  if (h.first_reply != now.first_reply) header_.first_reply = h.first_reply;
  if (h.next_reply != now.next_reply) header_.next_reply = h.next_reply;
  if (h.date != now.date) date_ = h.date.substr(0, 8);
  if (h.time != now.time) time_ = h.time.substr(0, 5);
  for (int i = 0; i < kAttributeCount; ++i) {
    const Attribute a = static_cast<Attribute>(i);
    const uint32_t bit = AttributeBits(a).jam;
    if (bit != 0 && h.Has(a) != now.Has(a)) SetAttribute(bit, h.Has(a));
  }
  // The values of a new message wait in memory for FinishMessage. If the position has moved since
  // OpenMessage, header_ belongs to another message and must not be written.
  if (new_open_ || header_offset_ < 0 || opened_number_ != current_) return Status();
  if (Status locked = Lock(); !locked.ok()) return locked;
  const bool saved = SaveFixedHeader();
  if (saved) changed_ = true;
  // Called whether or not the save worked, so that a failed write does not leave the base locked.
  const bool unlocked = Unlock().ok();
  if (saved && unlocked) return Status();
  return BaseOsError(last_error_ ? last_error_ : kErrWriteFault,
                     "cannot write a header of " + path_);
}

// ---- Writing a message ----

Status JamMsgBase::CreateMessage() {
  // Nothing reaches the base files before FinishMessage. Until then the text is collected in
  // new_text_ and, when it grows, in a temporary file; WriteHeader and WriteControlLine fill the
  // members reset here.
  AbandonNewMessage();
  new_text_.clear();
  text_written_ = 0;
  text_moved_ = 0;
  header_ = JamMessageHeader{};
  // The value for "no id"; WriteControlLine replaces it when a MSGID or REPLY line arrives.
  header_.msgid_crc = kJamNoCrc;
  header_.reply_crc = kJamNoCrc;
  header_.password_crc = kJamNoCrc;
  subfields_.clear();
  prefix_.clear();
  flags_mask_ = 0;
  from_.clear();
  to_.clear();
  subject_.clear();
  dest_ = NetAddress{};
  orig_ = NetAddress{};
  const DosDateTime now = NowDos();
  date_ = DosDateText(now);
  time_ = DosTimeText(now).substr(0, 5);
  line_continues_ = false;
  new_open_ = true;
  return Status();
}

void JamMsgBase::AbandonNewMessage() {
  if (!new_open_) return;
  new_open_ = false;
  new_text_.clear();
  if (temp_.IsOpen()) IgnoreStatus(CloseFile(temp_), "the abandoned text is not kept");
  if (!temp_name_.empty()) {
    IgnoreStatus(PlatformDelete(temp_name_),
                 "a left temporary file holds no message and is named as no message");
  }
  temp_name_.clear();
}

void JamMsgBase::MoveTextToFile() {
  if (!temp_.IsOpen()) {
    const std::string name = UniqueFileName(SplitPath(path_).directory);
    if (name.empty() || !CreateExclusive(name).ok()) return;  // the text stays in memory
    if (!OpenRetry(name, OpenMode::kReadWrite, &temp_).ok()) {
      IgnoreStatus(PlatformDelete(name),
                   "a left temporary file holds no message and is named as no message");
      return;
    }
    temp_name_ = name;
  }
  if (!SeekFile(temp_, static_cast<int64_t>(text_moved_)).ok() ||
      !WriteRetry(temp_, new_text_.data(), new_text_.size()).ok()) {
    return;  // kept in memory; FinishMessage appends it after what did reach the file
  }
  text_moved_ += new_text_.size();
  new_text_.clear();
}

void JamMsgBase::WriteChar(char c) {
  if (!new_open_) return;
  new_text_.push_back(c);
  ++text_written_;
  if (c == '\r') {
    // Only '\r' ends a line; '\n' changes nothing, so after "\r\n" the line still counts as ended.
    // FinishMessage uses this to close a last line left open.
    line_continues_ = false;
  } else if (c != '\n') {
    line_continues_ = true;
  }
  // If moving the text failed, the buffer keeps growing. The remainder test then tries again once
  // per kJamTextBuffer bytes and not with each character.
  if (new_text_.size() >= kJamTextBuffer && new_text_.size() % kJamTextBuffer == 0) MoveTextToFile();
}

void JamMsgBase::AddSubfield(uint16_t lo_id, const std::string& data) {
  // The 8 is the size of the subfield head in front of the data.
  if (subfields_.size() + 8 + data.size() > kJamMaxSubfields) return;  // does not fit: dropped
  subfields_ += EncodeJamSubfield(lo_id, data);
}

void JamMsgBase::WriteControlLine(const std::string& line) {
  if (!new_open_) return;
  const std::string s = (!line.empty() && line[0] == kCtrlA) ? line.substr(1) : line;
  // Upper case serves the comparison only; what is stored comes from s with its letters unchanged.
  const std::string upper = UpperCaseStr(s);
  if (IsKeyword(upper, "PID")) {
    AddSubfield(kJamSfPid, KeywordRest(s, 3).substr(0, kPidMax));
  } else if (IsKeyword(upper, "MSGID")) {
    const std::string id = KeywordRest(s, 5).substr(0, kIdMax);
    AddSubfield(kJamSfMsgid, id);
    // Computed from the shortened id, so that the CRC in the header agrees with the subfield.
    header_.msgid_crc = JamCrc(id);
  } else if (IsKeyword(upper, "INTL") || IsKeyword(upper, "TOPT") || IsKeyword(upper, "FMPT")) {
    // the address subfields carry these
  } else if (IsKeyword(upper, "REPLY")) {
    const std::string id = KeywordRest(s, 5).substr(0, kIdMax);
    AddSubfield(kJamSfReplyId, id);
    header_.reply_crc = JamCrc(id);
  } else if (IsKeyword(upper, "PATH")) {
    AddSubfield(kJamSfPath, KeywordRest(s, 4));
  } else if (IsKeyword(upper, "FLAGS")) {
    AddSubfield(kJamSfFlags, KeywordRest(s, 5));
  } else {
    // All other lines are kept whole, keyword included. "Via ..." is stored this way too, and
    // WalkSubfields gives it back with a Ctrl-A in front.
    AddSubfield(kJamSfFtsKludge, TrimBlanks(s));
  }
}

Status JamMsgBase::FinishMessage() {
  if (!new_open_) return BaseError(kMsgNoNewMessage, "no new message to store");
  if (line_continues_) {
    WriteChar('\r');
    WriteChar('\n');
  }
  header_.signature = kJamSignatureWord;
  header_.revision = 1;
  if (Mode() == MessageMode::kLocal) header_.attribute |= kJamTypeLocal;
  if (Mode() == MessageMode::kEchomail) header_.attribute |= kJamTypeEcho;
  if (Mode() == MessageMode::kNetmail) header_.attribute |= kJamTypeNet;
  header_.date_processed = NowLocalUnix();
  DateTimeParts when;
  const int yy = StrToIntOrZero(TwoOf(date_, 6));
  when.year = yy < 80 ? 2000 + yy : 1900 + yy;
  when.month = StrToIntOrZero(TwoOf(date_, 0));
  when.day = StrToIntOrZero(TwoOf(date_, 3));
  when.hour = StrToIntOrZero(TwoOf(time_, 0));
  when.minute = StrToIntOrZero(TwoOf(time_, 3));
  when.second = 0;
  header_.date_written = static_cast<uint32_t>(PartsToUnix(when));

  last_error_ = 0;
  if (Status locked = Lock(); !locked.ok()) return locked;

  int64_t jdt_size = 0;
  int64_t jhr_size = 0;
  const bool jdt_sized = FileSizeOf(jdt_, &jdt_size).ok();
  const bool jhr_sized = FileSizeOf(jhr_, &jhr_size).ok();
  const int64_t number = Highest() + 1;
  bool ok = jdt_sized && jhr_sized && text_written_ <= 0xFFFFFFFFu &&
            jdt_size + static_cast<int64_t>(text_written_) <= 0xFFFFFFFFll && jhr_size <= 0x7FFFFFFFll;
  if (!ok) KeepError(kErrWriteFault);
  header_.text_offset = static_cast<uint32_t>(std::max<int64_t>(jdt_size, 0));
  header_.text_length = static_cast<uint32_t>(text_written_);
  header_.message_number = static_cast<uint32_t>(number);

  // The text: what went to the temporary file first, then the rest.
  int64_t at = jdt_size;
  if (ok && temp_.IsOpen() && text_moved_ > 0) {
    std::vector<uint8_t> block(kJamTextWindow);
    uint64_t copied = 0;
    ok = SeekFile(temp_, 0).ok();
    while (ok && copied < text_moved_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), text_moved_ - copied));
      size_t got = 0;
      if (!ReadAt(temp_, static_cast<int64_t>(copied), block.data(), want, &got) || got != want) {
        ok = false;
        KeepError(kErrReadFault);
        break;
      }
      ok = WriteAt(jdt_, at, block.data(), got);
      at += static_cast<int64_t>(got);
      copied += got;
    }
  }
  if (ok && !new_text_.empty()) ok = WriteAt(jdt_, at, new_text_.data(), new_text_.size());

  if (ok) {
    if (!to_.empty()) AddSubfield(kJamSfReceiverName, to_);
    if (!from_.empty()) AddSubfield(kJamSfSenderName, from_);
    if (!subject_.empty()) AddSubfield(Has(kJamFileRequest) ? kJamSfEnclosedFreq : kJamSfSubject, subject_);
    if (!(dest_ == ZeroAddress)) AddSubfield(kJamSfDAddress, FormatAddress(dest_));
    if (!(orig_ == ZeroAddress)) AddSubfield(kJamSfOAddress, FormatAddress(orig_));
    header_.subfield_len = static_cast<uint32_t>(subfields_.size());
    const std::string bytes = EncodeJamHeader(header_) + subfields_;
    ok = WriteAt(jhr_, jhr_size, bytes.data(), bytes.size());
  }
  // The index record last, so that it never points at a header that is not there.
  if (ok) ok = WriteIndexRecord(number, JamIndexRecord{JamCrc(to_), static_cast<uint32_t>(jhr_size)});
  if (ok) {
    PutLe32(base_header_.data() + kJamBaseActiveMsgs, GetLe32(base_header_.data() + kJamBaseActiveMsgs) + 1);
    changed_ = true;
  }
  IgnoreStatus(Unlock(),
               "the message is in the index already; only the header's counters would be stale");

  new_open_ = false;
  new_text_.clear();
  if (temp_.IsOpen()) IgnoreStatus(CloseFile(temp_), "the copied text is not needed any more");
  if (!temp_name_.empty()) {
    IgnoreStatus(PlatformDelete(temp_name_),
                 "a left temporary file holds no message and is named as no message");
  }
  temp_name_.clear();
  if (ok) {
    current_ = number;
    opened_number_ = number;
    read_opened_ = false;
    header_offset_ = jhr_size;
    text_start_ = header_.text_offset;
    text_end_ = text_start_ + header_.text_length - 1;
    text_window_.clear();
    RewindText();
  }
  if (ok) return Status();
  return BaseOsError(last_error_ ? last_error_ : kErrWriteFault,
                     "cannot store a message in " + path_);
}

bool JamMsgBase::SaveFixedHeader() {
  if (header_offset_ < 0) return false;
  const std::string bytes = EncodeJamHeader(header_);
  // Overwrites the fixed part in place and leaves the subfields behind it alone. Callers hold the
  // lock around this.
  return WriteAt(jhr_, header_offset_, bytes.data(), bytes.size());
}

// ---- Sent marks of kept messages ----

void JamMsgBase::KeepForSentMark() {
  if (new_open_ || !read_opened_ || header_offset_ < 0 || opened_number_ != current_ || current_ <= 0 ||
      current_ > 0xFFFFFFFFll || kept_.size() >= kJamKeptMax) {
    return;
  }
  KeptMark k;
  k.number = static_cast<uint32_t>(current_);
  k.offset = header_offset_;
  k.message_number = header_.message_number;
  k.text_offset = header_.text_offset;
  kept_[static_cast<uint32_t>(current_)] = k;
}

bool JamMsgBase::MarkKeptSent(uint32_t n, Status* result) {
  *result = Status();
  auto it = kept_.find(n);
  if (it == kept_.end()) return false;
  if (!it->second.written) WriteKeptMarks();
  const bool marked = !it->second.passed;
  if (marked) *result = it->second.result;
  kept_.erase(it);
  return marked;
}

void JamMsgBase::WriteKeptMarks() {
  // By offset, so that headers close together in the file come together; kept_ is in number
  // order, the order the marks are asked in, and the sort keeps it for equal offsets.
  std::vector<std::pair<int64_t, KeptMark*>> waiting;
  for (auto& [number, k] : kept_) {
    if (!k.written) waiting.emplace_back(k.offset, &k);
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& w : waiting) w.second->written = true;
  last_error_ = 0;
  if (Status locked = Lock(); !locked.ok()) {
    for (auto& w : waiting) w.second->result = locked;
    return;
  }
  const uint32_t now = NowLocalUnix();
  std::vector<uint8_t> piece;
  uint32_t marks = 0;
  std::vector<KeptMark*> in_piece;
  for (size_t first = 0; first < waiting.size();) {
    // A piece: headers close together, read again under the lock and written back at once.
    const int64_t start = waiting[first].first;
    int64_t end = start + kJamFixedHeaderSize;
    size_t last = first + 1;
    while (last < waiting.size() && waiting[last].first - end <= kJamMarkGap &&
           waiting[last].first + kJamFixedHeaderSize - start <= kJamMarkSpan) {
      end = std::max<int64_t>(end, waiting[last].first + kJamFixedHeaderSize);
      ++last;
    }
    piece.resize(static_cast<size_t>(end - start));
    size_t got = 0;
    const int kept_error = last_error_;
    if (!ReadAt(jhr_, start, piece.data(), piece.size(), &got)) last_error_ = kept_error;
    // Marked in the order they are asked in: where headers overlap (a damaged base), the last
    // one written wins, as when each is an update of its own.
    std::vector<KeptMark*> order;
    for (size_t i = first; i < last; ++i) order.push_back(waiting[i].second);
    std::sort(order.begin(), order.end(), [](const KeptMark* a, const KeptMark* b) {
      return a->number < b->number;
    });
    in_piece.clear();
    int64_t write_from = end, write_to = start;
    for (KeptMark* kept : order) {
      KeptMark& k = *kept;
      const size_t at = static_cast<size_t>(k.offset - start);
      JamMessageHeader h;
      if (at + kJamFixedHeaderSize <= got && HasJamSignature(piece.data() + at)) {
        h = DecodeJamHeader(piece.data() + at);
      }
      if (h.signature != kJamSignatureWord || h.message_number != k.message_number ||
          h.text_offset != k.text_offset || (h.attribute & kJamDeleted) != 0) {
        k.passed = true;  // not the header kept, or deleted since: its caller opens it again
        continue;
      }
      h.attribute |= AttributeBits(Attribute::kSent).jam;
      h.date_processed = now;
      const std::string bytes = EncodeJamHeader(h);
      std::copy(bytes.begin(), bytes.end(), piece.begin() + static_cast<std::ptrdiff_t>(at));
      write_from = std::min(write_from, k.offset);
      write_to = std::max(write_to, k.offset + static_cast<int64_t>(kJamFixedHeaderSize));
      in_piece.push_back(&k);
    }
    if (!in_piece.empty()) {
      const bool saved = WriteAt(jhr_, write_from, piece.data() + (write_from - start),
                                 static_cast<size_t>(write_to - write_from));
      if (saved) marks += static_cast<uint32_t>(in_piece.size());
      for (KeptMark* k : in_piece) {
        if (!saved) {
          k->result = BaseOsError(last_error_ ? last_error_ : kErrWriteFault,
                                  "cannot write a header of " + path_);
        }
      }
    }
    first = last;
  }
  // Each mark counts once in the modification counter, as an update of its own would.
  if (marks > 0) {
    changed_ = true;
    PutLe32(base_header_.data() + kJamBaseModCounter,
            GetLe32(base_header_.data() + kJamBaseModCounter) + marks - 1);
  }
  if (!Unlock().ok()) {
    const Status failed = BaseOsError(last_error_ ? last_error_ : kErrWriteFault,
                                      "cannot write a header of " + path_);
    for (auto& w : waiting) {
      if (!w.second->passed) w.second->result = failed;
    }
  }
}

Status JamMsgBase::DeleteMessage() {
  if (!HasMessage()) return Status();
  if (opened_number_ != current_) {
    if (Status opened = OpenMessage(); !opened.ok()) return opened;
  }
  if (header_offset_ < 0 || IsDeleted()) return Status();
  last_error_ = 0;
  if (Status locked = Lock(); !locked.ok()) return locked;
  SetAttribute(kJamDeleted, true);
  const uint32_t active = GetLe32(base_header_.data() + kJamBaseActiveMsgs);
  if (active > 0) PutLe32(base_header_.data() + kJamBaseActiveMsgs, active - 1);
  SaveFixedHeader();
  changed_ = true;
  WriteIndexRecord(current_, JamIndexRecord{kJamNoCrc, 0xFFFFFFFFu});
  const Status unlocked = Unlock();
  if (last_error_ == 0) return unlocked;
  return OsStatus(last_error_, "cannot delete a message of " + path_);
}

// ---- Last read ----

uint32_t JamMsgBase::GetLastRead(uint32_t user) {
  const std::string name = FileName(".jlr");
  int64_t size = 0;  // a missing file holds no records
  IgnoreStatus(FileSizeByName(name, &size), "a missing file holds no records");
  std::vector<uint8_t> block(100 * kJamLastReadRecordSize);
  for (int64_t at = 0; at + kJamLastReadRecordSize <= size; at += static_cast<int64_t>(block.size())) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(block.size(), size - at));
    if (!ReadBlockAt(name, block.data(), want, at).ok()) return 0;
    for (size_t i = 0; i + kJamLastReadRecordSize <= want; i += kJamLastReadRecordSize) {
      const JamLastRead r = DecodeJamLastRead(block.data() + i);
      if (r.user_id == user) return r.high_read;
    }
  }
  return 0;
}

Status JamMsgBase::SetLastRead(uint32_t user, uint32_t n) {
  const std::string name = FileName(".jlr");
  int64_t size = 0;  // a missing file holds no records
  IgnoreStatus(FileSizeByName(name, &size), "a missing file holds no records");
  std::vector<uint8_t> record(kJamLastReadRecordSize);
  int64_t at = 0;
  for (; at + kJamLastReadRecordSize <= size; at += kJamLastReadRecordSize) {
    if (Status read = ReadBlockAt(name, record.data(), record.size(), at); !read.ok()) return read;
    JamLastRead r = DecodeJamLastRead(record.data());
    if (r.user_id == user) {
      r.last_read = n;
      r.high_read = n;
      const std::string bytes = EncodeJamLastRead(r);
      return WriteBlockAt(name, bytes.data(), bytes.size(), at);
    }
  }
  const std::string bytes = EncodeJamLastRead(JamLastRead{user, user, n, n});
  return WriteBlockAt(name, bytes.data(), bytes.size(), at);
}

}  // namespace korvane
