// The recovery of interrupted packing: per journal line, the packet looked at where the append
// began, then the message found in its area by number and digest, and marked as the scan would.
#include "tracker/scan/pack_recovery.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buf_file.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_sync.h"
#include "common/strings.h"
#include "msgbase/base_of_kind.h"
#include "tracker/routing/control_lines.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/core/settings.h"
#include "tracker/core/end_run.h"
#include "tracker/core/task_files.h"
#include "tracker/packet/packet_reader.h"

namespace korvane {

namespace {

constexpr char kJournalBase[] = "KORJRNL.";
constexpr uint16_t kPackedMessageType = 2;

// The MSGID text of a message as the control-line reader takes it from a ^A line.
void TakeMsgidLine(const Settings& s, const std::string& line, std::string* msgid) {
  if (line.size() < 2 || line[0] != kCtrlA || !msgid->empty()) return;
  ControlLineState lines;
  ReadControlLine(lines, s, line.substr(1));
  *msgid = lines.msgid_text;
}

uint32_t PackedDigest(const Settings& s, const PackedMessage& m) {
  std::string msgid;
  size_t start = 0;
  while (start < m.text.size() && msgid.empty()) {
    size_t end = m.text.find('\r', start);
    if (end == std::string::npos) end = m.text.size();
    TakeMsgidLine(s, m.text.substr(start, end - start), &msgid);
    start = end + 1;
  }
  return MessageDigest(m.to, m.from, m.subject, msgid);
}

}  // namespace

uint32_t StoredMessageDigest(const Settings& s, MessageBase& b) {
  std::string msgid, line;
  b.RewindText();
  while (!b.EndOfText() && msgid.empty()) {
    b.ReadLine(kMaxLineLength, &line);
    TakeMsgidLine(s, line, &msgid);
  }
  b.RewindText();
  const MessageHeader h = b.Header();
  return MessageDigest(h.to_name, h.from_name, h.subject, msgid);
}

namespace {

AppendFound CheckBoxAppend(const JournalEntry& e) {
  if (FileExists(e.packet)) return AppendFound::kWhole;
  if (FileExists(e.temp)) {
    // Built but never renamed into place: no mailer saw it.
    PlatformDelete(e.temp).code();
    return AppendFound::kCutBack;
  }
  // Renamed into place and taken by the mailer since.
  return AppendFound::kWhole;
}

// The area of a journal line, opened as the scan opens it.
struct OpenArea {
  char kind = 0;
  std::string path;
  std::unique_ptr<MessageBase> base;
};

MessageBase* AreaFor(RunContext& ctx, const JournalEntry& e, OpenArea* area) {
  if (area->base && area->kind == e.kind && area->path == e.area) return area->base.get();
  if (area->base) {
    IgnoreStatus(area->base->Close(),
                 "the area's marks were each checked as written");
  }
  area->kind = e.kind;
  area->path = e.area;
  area->base = MakeMessageBase(BaseKindOfJournal(e.kind));
  area->base->SetDefaultZone(ctx.settings.ADDRESS.empty() ? 0 : ctx.settings.ADDRESS.front().zone);
  area->base->SetPath(e.area);
  if (!area->base->Prepare().ok()) {
    area->base.reset();
    return nullptr;
  }
  area->base->SetMode(MessageMode::kNetmail);
  return area->base.get();
}

// The mark the scan would have made, on the message the line names, if it is still that one.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// *done tells whether a mark was made; a mark that could not be written is the failure.
// The message the line names, opened, when it is still that one and still waits for its mark.
MessageBase* UnmarkedMessage(RunContext& ctx, const JournalEntry& e, OpenArea* area) {
  MessageBase* b = AreaFor(ctx, e, area);
  if (b == nullptr) return nullptr;
  b->SetCurrentNumber(e.number);
  if (!b->HasMessage() || !b->OpenMessage().ok() || b->IsDeleted()) return nullptr;
  if (StoredMessageDigest(ctx.settings, *b) != e.digest) return nullptr;
  // A line whose mark was made already (the journal is emptied lazily) changes nothing.
  if (e.action != kJournalDelete && b->Header().Has(Attribute::kSent)) return nullptr;
  return b;
}

Status FinishMark(RunContext& ctx, const JournalEntry& e, OpenArea* area, bool* done) {
  *done = false;
  MessageBase* b = UnmarkedMessage(ctx, e, area);
  if (b == nullptr) return Status();
  MessageHeader h = b->Header();
  Status marked;
  if (e.action == kJournalDelete) {
    marked = b->DeleteMessage();
  } else {
    if (e.action == kJournalMarkSentKeepOff) h.SetAttribute(Attribute::kKillSent, false);
    b->SetDateProcessed(static_cast<uint32_t>(PartsToUnix(NowParts())));
    h.SetAttribute(Attribute::kSent, true);
    marked = b->WriteHeader(h);
  }
  *done = marked.ok();
  return marked;
}

// A message of the dynamic base that a killed run was still writing stands under a temporary
// name of eight hex digits; no one else writes there, so it goes (its packet was kept).
void RemoveHalfWrittenDynamicMessages(RunContext& ctx) {
  if (ctx.settings.DYNAMICPATH.empty()) return;
  const std::string dir = WithTrailingSlash(ctx.settings.DYNAMICPATH);
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(dir, &entries).ok()) return;
  for (const DirEntryInfo& e : entries) {
    if (!e.info.is_regular || e.name.size() != 8) continue;
    bool hex = true;
    for (char c : e.name) hex &= (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (hex) {
      IgnoreStatus(PlatformDelete(dir + e.name),
                   "a left temporary packet holds no mail that was marked");
    }
  }
}

// A flow or request file given back its length before a line was added.
bool CutNodeFile(const std::string& file, uint64_t length) {
  FileHandle f;
  if (!PlatformOpen(file, OpenMode::kReadWrite, &f).ok()) return false;
  const bool cut = PlatformTruncate(f, static_cast<int64_t>(length)).ok();
  return PlatformClose(&f).ok() && cut;
}

// The longest flow or request line looked for at the place a journal line names.
constexpr size_t kLongestNodeLine = 4096;

// What became of a flow or request line: kWhole with *present when it stands where it was
// added, kWhole without when the file was taken (gone, shorter, another file: the mailer sent
// it), kCutBack when a kill cut it short (the file gets its old end back), else kNotThere (also
// for a file the line was to create that is not there).
AppendFound CheckJournaledLine(const JournalEntry& e, bool* present, uint64_t* line_end) {
  *present = false;
  int64_t size = 0;
  if (!FileSizeByName(e.packet, &size).ok()) {
    // Gone: taken with the line in it, unless the line was to make it (our flag stays until
    // the mark, so the mailer cannot have taken a file made for it).
    return e.length == 0 ? AppendFound::kNotThere : AppendFound::kWhole;
  }
  if (static_cast<uint64_t>(size) < e.length) return AppendFound::kWhole;
  FileIdentity id;
  if (e.packet_id.known() && PlatformIdentityExact(e.packet, &id).ok() && !(id == e.packet_id)) {
    return AppendFound::kWhole;
  }
  if (static_cast<uint64_t>(size) == e.length) return AppendFound::kNotThere;
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(static_cast<uint64_t>(size) - e.length, kLongestNodeLine));
  std::string bytes(want, '\0');
  if (!ReadBlockAt(e.packet, bytes.data(), bytes.size(), static_cast<int64_t>(e.length)).ok()) {
    return AppendFound::kNotThere;
  }
  const size_t end = bytes.find("\r\n");
  if (end != std::string::npos) {
    if (JournalTextCrc(std::string_view(bytes).substr(0, end + 2)) != e.header_crc) {
      return AppendFound::kNotThere;  // someone else's line: left alone
    }
    *present = true;
    *line_end = e.length + end + 2;
    return AppendFound::kWhole;
  }
  if (static_cast<uint64_t>(size) - e.length > kLongestNodeLine) return AppendFound::kNotThere;
  return CutNodeFile(e.packet, e.length) ? AppendFound::kCutBack : AppendFound::kNotThere;
}

}  // namespace

AppendFound CheckJournaledAppend(RunContext& ctx, const JournalEntry& e) {
  if (!e.temp.empty()) return CheckBoxAppend(e);
  int64_t size = 0;
  const bool there = FileSizeByName(e.packet, &size).ok();
  // The busy flag was given back only after a whole append: a packet that is gone, shorter or
  // another one was taken by the mailer with the message in it.
  if (!there || static_cast<uint64_t>(size) < e.length || e.length < kEmptyPacketSize) {
    return AppendFound::kWhole;
  }
  // Another file under the packet's name: ours went with the mailer, the message in it.
  FileIdentity id;
  if (e.packet_id.known() && PlatformIdentityExact(e.packet, &id).ok() && !(id == e.packet_id)) {
    return AppendFound::kWhole;
  }
  BufFile f(kPacketBufferSize);
  if (!f.Open(e.packet, OpenMode::kReadWrite)) return AppendFound::kNotThere;
  uint8_t header[kPacketHeaderSize];
  const bool header_read = ReadExact(f, header, kPacketHeaderSize);
  const uint32_t crc =
      Crc32UpdateText(std::string_view(reinterpret_cast<const char*>(header), kPacketHeaderSize),
                      0xFFFFFFFFu) ^
      0xFFFFFFFFu;
  if (!header_read || crc != e.header_crc) {
    f.Close();
    return AppendFound::kWhole;
  }
  const uint64_t start = e.length - 2;  // the old end mark: the message's type word goes there
  const PacketLayout layout = ReadPacketLayout(f, static_cast<uint64_t>(size));
  AppendFound found = AppendFound::kNotThere;
  if (layout.header_ok && !layout.malformed && layout.mark_offset > start) {
    // A whole message begins where the append began: it is this one if the digest says so.
    PackedMessage m;
    uint8_t type[2] = {0, 0};
    if (f.Seek(start) && ReadExact(f, type, 2) && GetLe16(type) == kPackedMessageType &&
        ReadPackedMessage(f, &m) && PackedDigest(ctx.settings, m) == e.digest) {
      found = AppendFound::kWhole;
    }
  } else if (layout.header_ok && !layout.malformed && layout.mark_offset == start &&
             (!layout.well_formed || static_cast<uint64_t>(size) != e.length)) {
    // The append stopped half-way: the packet gets its old end back.
    if (RepairPacketEnd(f, layout)) found = AppendFound::kCutBack;
  }
  f.Close();
  return found;
}

Status RecoverInterruptedPacking(RunContext& ctx) {
  const std::string path = JournalPath(ctx);
  const std::vector<JournalEntry> entries = ReadJournalFile(path);
  RemoveHalfWrittenDynamicMessages(ctx);
  OpenArea area;
  std::vector<std::string> marked_in;  // the folders of the areas marked: synced before the lines go
  Status unmarked;
  // The lines of one message stand together: its packet append, or its flow and request lines.
  // They are finished last first, so that a file is cut back from its end.
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t first = 0; first < entries.size();) {
    size_t last = first + 1;
    while (last < entries.size() && entries[last].target == kJournalFlowLine &&
           entries[first].target == kJournalFlowLine && entries[last].number == entries[first].number &&
           entries[last].kind == entries[first].kind && entries[last].area == entries[first].area) {
      ++last;
    }
    groups.emplace_back(first, last);
    first = last;
  }
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    const size_t first = group->first, last = group->second;
    const JournalEntry& e = entries[first];
    bool all_whole = true;
    bool taken = false;  // a flow or request file went with the mailer, our line in it
    std::vector<std::pair<size_t, uint64_t>> present;  // lines that stand, with their ends
    for (size_t i = first; i < last; ++i) {
      const JournalEntry& one = entries[i];
      AppendFound found;
      if (one.target == kJournalFlowLine) {
        bool there = false;
        uint64_t end = 0;
        found = CheckJournaledLine(one, &there, &end);
        if (there) present.emplace_back(i, end);
        taken |= found == AppendFound::kWhole && !there;
      } else {
        found = CheckJournaledAppend(ctx, one);
      }
      if (found == AppendFound::kCutBack) {
        const std::string text = (one.target == kJournalFlowLine ? "File " : "Packet ") +
                                 one.packet + " ended in a half-written " +
                                 (one.target == kJournalFlowLine ? "line" : "message") +
                                 ": cut back";
        ConsoleWriteLine(text);
        LogLine(ctx.log, '!', text);
      }
      all_whole &= found == AppendFound::kWhole;
    }
    // The lines of a message that the journal holds may not be all it has (a kill as the next
    // line was journaled): unless a file went with the mailer, the message goes again with the
    // next scan, every line of it, and those that stand are taken back (last first, each only
    // while it still ends its file), so that none stands twice.
    if (e.target == kJournalFlowLine && !taken) {
      all_whole = false;
      if (UnmarkedMessage(ctx, e, &area) == nullptr) continue;  // marked already: they stay
    }
    if (!all_whole) {
      for (auto it = present.rbegin(); it != present.rend(); ++it) {
        const JournalEntry& one = entries[it->first];
        int64_t size = 0;
        if (FileSizeByName(one.packet, &size).ok() && static_cast<uint64_t>(size) == it->second &&
            CutNodeFile(one.packet, one.length)) {
          LogLine(ctx.log, ' ', "Line of msg #" + IntToStr(one.number) + " taken back from " +
                                    one.packet);
        }
      }
      continue;
    }
    bool done = false;
    const Status marked = FinishMark(ctx, e, &area, &done);
    if (!marked.ok() && unmarked.ok()) {
      unmarked = Status::OsError(kExitMailUnwritten, marked.os_error(),
                                 "Can't finish interrupted packing of msg #" +
                                     IntToStr(e.number) + " of " + e.area +
                                     ReasonSuffix(marked));
    }
    if (done) {
      marked_in.push_back(FolderOf(e.area));
      LogLine(ctx.log, ' ', "Interrupted packing of msg #" + IntToStr(e.number) + " of " +
                                e.area + " finished");
    }
  }
  // The marks are in their files once the area is closed; the lines are done with.
  if (area.base) {
    const Status closed = area.base->Close();
    if (!closed.ok() && unmarked.ok()) {
      unmarked = Status::OsError(kExitMailUnwritten, closed.os_error(),
                                 "Can't finish interrupted packing in " + area.path +
                                     ReasonSuffix(closed));
    }
  }
  area.base.reset();
  if (unmarked.ok() && !marked_in.empty()) {
    // The marks reach the disk before the lines that cover them go.
    const Status synced = PlatformSyncFileSystems(marked_in);
    if (!synced.ok()) {
      unmarked = Status::OsError(kExitMailUnwritten, synced.os_error(),
                                 "Can't flush finished marks to disk" + ReasonSuffix(synced));
    }
  }
  if (!unmarked.ok()) {
    // The journal stays for the next run; this one packs nothing, or the message goes twice.
    ConsoleWriteLine(unmarked.message() + "\a");
    LogLine(ctx.log, '!', unmarked.message());
    return unmarked;
  }
  int64_t size = 0;
  if (FileSizeByName(path, &size).ok() && size > 0) {
    IgnoreStatus(PlatformDelete(path),
                 "every line is done: a journal left is read again, harmlessly");
  }
  return Status();
}

std::string JournalPath(const RunContext& ctx) {
  return ctx.state.home_dir + kJournalBase + TaskExt(ctx.settings.TASKNUMBER);
}

}  // namespace korvane
