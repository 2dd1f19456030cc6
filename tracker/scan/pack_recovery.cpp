// The recovery of interrupted packing: per journal line, the packet looked at where the append
// began, then the message found in its area by number and digest, and marked as the scan would.
#include "tracker/scan/pack_recovery.h"

#include <memory>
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
#include "msgbase/fido_base.h"
#include "msgbase/jam_base.h"
#include "tracker/routing/control_lines.h"
#include "tracker/events/events.h"
#include "tracker/scan/packet_file.h"
#include "tracker/config/settings.h"
#include "tracker/run/exit_run.h"
#include "tracker/events/unpack.h"
#include "tracker/run/exit_run.h"

namespace korvane {

namespace {

constexpr char kJournalBase[] = "KORJRNL.";
constexpr uint16_t kPackedMessageType = 2;

// The MSGID text of a message as the control-line reader takes it from a ^A line.
void TakeMsgidLine(const Settings& s, const std::string& line, std::string* msgid) {
  if (line.size() < 2 || line[0] != kCtrlA || !msgid->empty()) return;
  ControlLineState lines;
  ReadControlLine(lines, s, line.substr(1));
  *msgid = lines.MsgidText;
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

uint32_t BaseDigest(const Settings& s, MessageBase& b) {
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

AppendFound CheckBoxAppend(const JournalEntry& e) {
  if (FileExists(e.packet)) return AppendFound::kWhole;
  if (FileExists(e.temp)) {
    // Built but never renamed into place: no mailer saw it.
    EraseFile(e.temp).code();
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
  JamMsgBase* jam = nullptr;
};

MessageBase* AreaFor(RunContext& ctx, const JournalEntry& e, OpenArea* area) {
  if (area->base && area->kind == e.kind && area->path == e.area) return area->base.get();
  if (area->base) {
    IgnoreStatus(area->base->Close(),
                 "the area's marks were each checked as written");
  }
  area->base.reset();
  area->jam = nullptr;
  area->kind = e.kind;
  area->path = e.area;
  if (e.kind == kJournalJam) {
    auto jam = std::make_unique<JamMsgBase>();
    area->jam = jam.get();
    area->base = std::move(jam);
  } else {
    auto fido = std::make_unique<FidoMsgBase>();
    fido->SetDefaultZone(ctx.settings.ADDRESS.empty() ? 0 : ctx.settings.ADDRESS.front().zone);
    area->base = std::move(fido);
  }
  area->base->Open(e.area);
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
Status FinishMark(RunContext& ctx, const JournalEntry& e, OpenArea* area, bool* done) {
  *done = false;
  MessageBase* b = AreaFor(ctx, e, area);
  if (b == nullptr) return Status();
  b->SetCurrentNumber(e.number);
  if (!b->HasMessage() || !b->OpenMessage().ok() || b->IsDeleted()) return Status();
  if (BaseDigest(ctx.settings, *b) != e.digest) return Status();
  // A line whose mark was made already (the journal is emptied lazily) changes nothing.
  MessageHeader h = b->Header();
  if (e.action != kJournalDelete && h.Has(Attribute::kSent)) return Status();
  Status marked;
  if (e.action == kJournalDelete) {
    marked = b->DeleteMessage();
  } else {
    if (e.action == kJournalMarkSentKeepOff) h.SetAttribute(Attribute::kKillSent, false);
    if (area->jam != nullptr) {
      area->jam->SetDateProcessed(static_cast<uint32_t>(PartsToUnix(NowParts())));
    }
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
  const std::string dir = AddBackslash(ctx.settings.DYNAMICPATH);
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(dir, &entries).ok()) return;
  for (const DirEntryInfo& e : entries) {
    if (!e.info.is_regular || e.name.size() != 8) continue;
    bool hex = true;
    for (char c : e.name) hex &= (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (hex) {
      IgnoreStatus(EraseFile(dir + e.name),
                   "a left temporary packet holds no mail that was marked");
    }
  }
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
  for (const JournalEntry& e : entries) {
    const AppendFound found = CheckJournaledAppend(ctx, e);
    if (found == AppendFound::kCutBack) {
      const std::string text = "Packet " + e.packet + " ended in a half-written message: cut back";
      ConsoleWriteLine(text);
      LogLine(ctx.log, '!', text);
    }
    if (found != AppendFound::kWhole) continue;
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
                                 "Can't flush finished marks to disk: " + synced.message() + ": " +
                                     ErrorText(synced.code()));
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
    IgnoreStatus(EraseFile(path), "every line is done: a journal left is read again, harmlessly");
  }
  return Status();
}

std::string JournalPath(const RunContext& ctx) {
  return ctx.state.HomeDir + kJournalBase + TaskExt(ctx.settings.TASKNUMBER);
}

}  // namespace korvane
