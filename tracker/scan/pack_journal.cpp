// The packing journal's lines and file: one line per message, written whole by one call, with a
// check sum so that a line a kill cut short is known for what it is.
#include "tracker/scan/pack_journal.h"

#include <string_view>

#include "common/crc32.h"
#include "common/files.h"
#include "common/strings.h"

namespace korvane {

namespace {

// Lines of the earlier forms lack the packet's file identity (KJ1) and what the line stands for
// (KJ1, KJ2: a packet); all are read.
constexpr char kTagFirst[] = "KJ1";
constexpr char kTagSecond[] = "KJ2";
constexpr char kTag[] = "KJ3";
// The field count and the tag together tell the forms apart: field 10 is the check sum in a KJ1
// line but the identity in the later ones, and field 11 is the check sum in KJ2 but the target in
// KJ3.
constexpr size_t kFieldCountFirst = 11;   // the tag, nine fields, the check sum
constexpr size_t kFieldCountSecond = 12;  // and the identity
constexpr size_t kFieldCount = 13;        // and what the line stands for

// Begins with all bits set and inverts the result, the same way the recovery sums a packet header.
// Another start value would make lines already on the disk fail their check.
uint32_t TextCrc(std::string_view s) { return Crc32UpdateText(s, 0xFFFFFFFFu) ^ 0xFFFFFFFFu; }

// Filled from the last digit back, so zeros stand in front: 0x1a2b gives "00001a2b". The digits
// are lower case because ParseNumber takes no others.
std::string Hex8(uint32_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

// Takes digits only: an empty text, a sign, a blank or a capital hex letter is refused, and *v is
// then left alone. In base 16 "1f" gives 1, then 1 * 16 + 15 = 31.
bool ParseNumber(const std::string& s, int base, uint64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t r = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    r = r * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *v = r;
  return true;
}

// Empty fields are kept, so "a", two tabs and "b" give three fields. An entry without a temporary
// name depends on this, as its field count must not change.
std::vector<std::string> SplitTabs(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = s.find('\t', start);
    out.emplace_back(s.substr(start, tab == std::string_view::npos ? s.npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

uint32_t JournalTextCrc(std::string_view text) { return TextCrc(text); }

// The cuts let a message read from its base, with longer names, give the same digest as its copy
// in a packet. The zero bytes keep the fields apart, so that "ab" with "c" differs from "a" with
// "bc".
uint32_t MessageDigest(const std::string& to, const std::string& from, const std::string& subject,
                       const std::string& msgid) {
  std::string all;
  all.reserve(35 + 35 + 71 + 3 + msgid.size());
  all += std::string_view(to).substr(0, 35);
  all += '\0';
  all += std::string_view(from).substr(0, 35);
  all += '\0';
  all += std::string_view(subject).substr(0, 71);
  all += '\0';
  all += msgid;
  return TextCrc(all);
}

// DecodeJournalEntry finds the fields by position, so a change of their order or number needs a
// new tag there too.
std::string EncodeJournalEntry(const JournalEntry& e) {
  std::string line;
  line.reserve(96 + e.area.size() + e.packet.size() + e.temp.size());
  line += kTag;
  auto field = [&line](std::string_view text) {
    line += '\t';
    line += text;
  };
  field(std::string_view(&e.kind, 1));
  field(std::string_view(&e.action, 1));
  field(std::to_string(e.number));
  field(std::to_string(e.length));
  field(Hex8(e.header_crc));
  field(Hex8(e.digest));
  field(e.area);
  field(e.packet);
  field(e.temp);
  field(std::to_string(e.packet_id.device));
  line += ':';
  line += std::to_string(e.packet_id.inode);
  field(std::string_view(&e.target, 1));
  // The sum is taken before field() adds its tab, so it covers the tag through the target and not
  // the tab before the sum itself.
  field(Hex8(TextCrc(line)));
  line += '\n';
  return line;
}

// The line must still have its line end. On false *e may be partly filled and must not be used.
bool DecodeJournalEntry(const std::string& line, JournalEntry* e) {
  if (line.empty() || line.back() != '\n') return false;
  const std::string body = line.substr(0, line.size() - 1);
  const size_t last_tab = body.rfind('\t');
  if (last_tab == std::string::npos) return false;
  uint64_t crc = 0;
  if (!ParseNumber(body.substr(last_tab + 1), 16, &crc) ||
      crc != TextCrc(std::string_view(body).substr(0, last_tab))) {
    return false;
  }
  const std::vector<std::string> f = SplitTabs(body);
  const bool first = f.size() == kFieldCountFirst && f[0] == kTagFirst;
  const bool second = f.size() == kFieldCountSecond && f[0] == kTagSecond;
  const bool third = f.size() == kFieldCount && f[0] == kTag;
  if ((!first && !second && !third) || f[1].size() != 1 || f[2].size() != 1) return false;
  // Set for the older forms, which lack these fields. An unknown identity makes the recovery skip
  // its comparison of files.
  e->packet_id = FileIdentity();
  e->target = kJournalPacket;
  if (third) {
    if (f[11] != std::string(1, kJournalPacket) && f[11] != std::string(1, kJournalFlowLine)) {
      return false;
    }
    e->target = f[11][0];
  }
  if (!first) {
    const size_t colon = f[10].find(':');
    uint64_t device = 0, inode = 0;
    if (colon == std::string::npos || !ParseNumber(f[10].substr(0, colon), 10, &device) ||
        !ParseNumber(f[10].substr(colon + 1), 10, &inode)) {
      return false;
    }
    e->packet_id.device = device;
    e->packet_id.inode = inode;
  }
  uint64_t number = 0, length = 0, header = 0, digest = 0;
  if (!ParseNumber(f[3], 10, &number) || !ParseNumber(f[4], 10, &length) ||
      !ParseNumber(f[5], 16, &header) || !ParseNumber(f[6], 16, &digest)) {
    return false;
  }
  // Unknown letters are refused here because later code has no check: BaseKindOfJournal takes all
  // but 'J' for Fido, and FinishMark marks as sent whatever is not a delete.
  e->kind = f[1][0];
  e->action = f[2][0];
  if ((e->kind != kJournalFido && e->kind != kJournalJam) ||
      (e->action != kJournalMarkSent && e->action != kJournalMarkSentKeepOff &&
       e->action != kJournalDelete)) {
    return false;
  }
  e->number = static_cast<uint32_t>(number);
  e->length = length;
  e->header_crc = static_cast<uint32_t>(header);
  e->digest = static_cast<uint32_t>(digest);
  e->area = f[7];
  e->packet = f[8];
  e->temp = f[9];
  return !e->area.empty() && !e->packet.empty();
}

// A missing, empty or unreadable file gives no entries. A bad line is skipped alone and those
// after it are still read. The order of the file is kept, since the recovery groups neighbouring
// lines and works from the last back.
std::vector<JournalEntry> ReadJournalFile(const std::string& path) {
  std::vector<JournalEntry> out;
  int64_t size = 0;
  if (!FileSizeByName(path, &size).ok() || size == 0) return out;
  std::string text(static_cast<size_t>(size), '\0');
  if (!ReadBlockAt(path, text.data(), text.size(), 0).ok()) return out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    JournalEntry e;
    if (DecodeJournalEntry(text.substr(start, end - start), &e)) out.push_back(e);
    start = end;
  }
  return out;
}

bool OpenJournal(PackJournal& journal, const std::string& path, Status* why) {
  CloseJournal(journal);
  journal.path = path;
  const OpenMode mode = FileExists(path) ? OpenMode::kReadWrite : OpenMode::kCreate;
  Status opened = PlatformOpen(path, mode, &journal.file);
  int64_t size = 0;
  if (opened.ok()) opened = PlatformFileSize(journal.file, &size);
  if (opened.ok()) opened = PlatformSeek(journal.file, size);
  if (why != nullptr) *why = opened;
  if (!opened.ok() && journal.file.IsOpen()) {
    IgnoreStatus(PlatformClose(&journal.file), "the failure before it is the one reported");
  }
  if (!opened.ok()) return false;
  journal.usable = true;
  journal.size = size;
  journal.last_start = size;
  // Lines left from an earlier run count as done, but the pending sync keeps AddJournalEntry from
  // emptying the file while they may still be needed.
  journal.all_done = true;
  journal.marks_pending_sync = size != 0;
  return journal.usable;
}

bool AddJournalEntry(PackJournal& journal, const JournalEntry& e) {
  if (!journal.usable) return false;
  if (journal.all_done && journal.size != 0 && !journal.marks_pending_sync) {
    if (!PlatformTruncate(journal.file, 0).ok() || !PlatformSeek(journal.file, 0).ok()) {
      return false;
    }
    journal.size = 0;
  }
  const std::string line = EncodeJournalEntry(e);
  // Noted before the write, so that a failed write or a failed append can be cut back to exactly
  // this place.
  journal.last_start = journal.size;
  if (!PlatformWrite(journal.file, line.data(), line.size()).ok()) {
    // What part of it went out is unknown: the line is cut back off.
    DropLastJournalEntry(journal);
    return false;
  }
  journal.size += static_cast<int64_t>(line.size());
  journal.all_done = false;
  return true;
}

// Reaches one entry back only: with size 300 and last_start 180 the file ends at 180 again, and a
// second call cuts at the same place.
void DropLastJournalEntry(PackJournal& journal) {
  if (!journal.usable) return;
  if (PlatformTruncate(journal.file, journal.last_start).ok() &&
      PlatformSeek(journal.file, journal.last_start).ok()) {
    journal.size = journal.last_start;
  }
  if (journal.size == 0) journal.all_done = true;
}

// Only sets the flag; the lines stay in the file until the next AddJournalEntry or EmptyJournal
// removes them.
void JournalEntriesDone(PackJournal& journal) { journal.all_done = true; }

// Does not look at all_done or the pending sync: the caller must have the marks on the disk first,
// or a kill would leave them without their lines.
void EmptyJournal(PackJournal& journal) {
  if (!journal.usable || journal.size == 0) return;
  if (PlatformTruncate(journal.file, 0).ok() && PlatformSeek(journal.file, 0).ok()) {
    journal.size = 0;
    journal.last_start = 0;
    journal.all_done = true;
  }
}

// Leaves the lines in the file. Afterwards AddJournalEntry fails, and dropping or emptying does
// nothing, until OpenJournal succeeds again.
void CloseJournal(PackJournal& journal) {
  if (journal.file.IsOpen()) {
    IgnoreStatus(PlatformClose(&journal.file),
                 "every line was synced when written; the close adds nothing");
  }
  journal.usable = false;
}

}  // namespace korvane
