// The journal line before an append, and the marks after it: at once, or held until the
// packets they depend on are synced (FLUSHPACKETS), so that one flush covers many messages.
#include "tracker/scan/pack_commit.h"

#include <string>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_signals.h"
#include "common/platform_sync.h"
#include "common/crc32.h"
#include "tracker/outbound/outbound.h"
#include "tracker/core/end_run.h"
#include "tracker/scan/pack_recovery.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/scan/scan.h"
#include "tracker/scan/scan_message.h"

namespace korvane {

namespace {


std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The CRC-32 of a packet's 58 header bytes: which packet a journal line speaks of. The packet
// held open for the append is read through its own descriptor; 0 when the bytes cannot be had.
uint32_t HeaderCrc(PacketCache& packets, const std::string& packet) {
  std::string header(kPacketHeaderSize, '\0');
  if (IsAppendingTo(packets, packet)) {
    header = AppendingPacketHeader(packets);
    if (header.size() != kPacketHeaderSize) return 0;
  } else if (!ReadBlockAt(packet, header.data(), header.size(), 0).ok()) {
    return 0;
  }
  return Crc32UpdateText(header, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

char ActionOf(const Settings& s, const ScannedArea& scan, const ScannedMessage& m) {
  if (KillAfterPacking(s, scan, m)) return kJournalDelete;
  return m.scan.kill_sent ? kJournalMarkSentKeepOff : kJournalMarkSent;
}

// The outcome of a Sent mark: false, said and made the exit code, when it failed.
bool MarkWritten(RunContext& ctx, ScannedArea& scan, uint32_t number, const Status& written) {
  if (written.ok()) return true;
  ShowAndLog(ctx, '!', "Can't mark msg #" + IntToStr(number) + " sent" +
                                OsReasonSuffix(written, MessageFileOf(scan, number)));
  RaiseExitFloor(ctx, kExitMailUnwritten);
  return false;
}

// The mark itself, on the base's current message `number`. False when it could not be made: the
// message is packed, so its journal line must stay for the next run to mark it.
bool ApplyMark(RunContext& ctx, ScannedArea& scan, uint32_t number, char action) {
  MessageBase& b = *scan.base;
  if (action == kJournalDelete) {
    const Status deleted = b.DeleteMessage();
    if (!deleted.ok()) {
      // It is packed and would go again with the next run: the run must say so.
      ShowAndLog(ctx, '!', "Can't delete msg #" + IntToStr(number) +
                                    OsReasonSuffix(deleted, MessageFileOf(scan, number)));
      RaiseExitFloor(ctx, kExitMailUnwritten);
      return false;
    }
    return true;
  }
  b.SetDateProcessed(static_cast<uint32_t>(PartsToUnix(NowParts())));
  MessageHeader h = b.Header();
  h.SetAttribute(Attribute::kSent, true);
  return MarkWritten(ctx, scan, number, b.WriteHeader(h));
}

}  // namespace

Status StartPackCommit(RunContext& ctx, ScanSession& session) {
  PackCommit& c = session.commit;
  c.flush_packets = ctx.settings.FLUSHPACKETS;
  const std::string path = JournalPath(ctx);
  Status why;
  if (!OpenJournal(c.journal, path, &why)) {
    // Without the journal a kill could pack a message twice: nothing is packed.
    const std::string text = "Can't open packing journal " + path + " (" + why.message() +
                             ", user " + PlatformUserName() + "): nothing is packed";
    ConsoleWriteLine(text + "\a");
    LogLine(ctx.log, '!', text);
    return Status::OsError(kExitMailUnwritten, why.os_error(), text);
  }
  // A run that got through its areas leaves no journal behind; one that stopped inside an area
  // leaves its lines for the next run.
  ctx.exit_cleanups.push_back([&c]() {
    const bool empty = c.journal.size == 0;
    CloseJournal(c.journal);
    if (empty) {
      IgnoreStatus(PlatformDelete(c.journal.path),
                   "an empty journal left behind covers nothing");
    }
  });
  return Status();
}

bool KillAfterPacking(const Settings& s, const ScannedArea& scan, const ScannedMessage& m) {
  return m.kill_bounced || scan.dynamic ||
         (!m.bounced && ((m.scan.in_transit && s.KILLINTRANSIT) || (m.scan.kill_sent && m.local)));
}

bool MessageCommit::BeforeAppend(const std::string& packet, const std::string& temp) {
  RunContext& ctx = ctx_;
  ScanSession& session = session_;
  ScannedArea& scan = scan_;
  const ScannedMessage& m = m_;
  PackCommit& c = session.commit;
  journaled_ = false;
  if (!c.journal.usable) return true;  // reported at the start: packing goes on without it
  MessageBase& b = *scan.base;
  JournalEntry e;
  e.kind = JournalKindOf(b.Kind());
  e.action = ActionOf(ctx.settings, scan, m);
  e.number = m.number;
  e.area = scan.area->path;
  e.packet = packet;
  e.temp = temp;
  const MessageHeader h = b.Header();
  e.digest = MessageDigest(h.to_name, h.from_name, h.subject, session.lines.msgid_text);
  if (temp.empty()) {
    int64_t size = 0;  // a missing packet counts as empty
    if (IsAppendingTo(session.packet, packet)) {
      size = session.packet.appending.size;
    } else {
      IgnoreStatus(FileSizeByName(packet, &size), "a missing packet counts as empty");
    }
    e.length = static_cast<uint64_t>(size);
    PackCommit::KnownPacket& known = c.known_packets[packet];
    if (known.end != 0 && e.length == known.end && known.header_crc != 0) {
      e.header_crc = known.header_crc;
      e.packet_id = known.id;
    } else {
      e.header_crc = HeaderCrc(session.packet, packet);
      // Which file it is: a packet of the same name made after the mailer took this one is
      // another file, whatever its header says. A packet just made for the append says so itself.
      const AppendingPacket& held = session.packet.appending;
      if (IsAppendingTo(session.packet, packet) && held.made_id.known()) {
        e.packet_id = held.made_id;
      } else if (!PlatformIdentityExact(packet, &e.packet_id).ok()) {
        e.packet_id = FileIdentity();
      }
    }
    known = PackCommit::KnownPacket{0, e.header_crc, e.packet_id};
    c.last_packet = packet;
  }
  // A packet made for this message (or a file box's new one) needs its directory synced too.
  c.made_new = !temp.empty() || e.length <= kEmptyPacketSize;
  if (!AddJournalEntry(c.journal, e)) {
    ShowAndLog(ctx, '!', "Can't write packing journal " + c.journal.path);
    RaiseExitFloor(ctx, kExitMailUnwritten);  // the message stays unsent: the run must say so
    return false;
  }
  journaled_ = true;
  // From here until the append is whole, a second signal leaves the busy flags in place.
  HoldSignalCleanup(true);
  return true;
}

bool MessageCommit::BeforeLine(const std::string& file, const std::string& line) {
  RunContext& ctx = ctx_;
  ScannedArea& scan = scan_;
  const ScannedMessage& m = m_;
  PackCommit& c = session_.commit;
  if (!c.journal.usable) return true;  // reported at the start
  MessageBase& b = *scan.base;
  JournalEntry e;
  e.kind = JournalKindOf(b.Kind());
  e.action = ActionOf(ctx.settings, scan, m);
  e.target = kJournalFlowLine;
  e.number = m.number;
  e.area = scan.area->path;
  e.packet = file;
  // Its text is not read for a local attach or request: the MSGID is looked up in it.
  e.digest = StoredMessageDigest(ctx.settings, b);
  e.header_crc = JournalTextCrc(line + "\r\n");
  int64_t size = 0;  // a missing file counts as empty
  if (FileSizeByName(file, &size).ok() && !PlatformIdentityExact(file, &e.packet_id).ok()) {
    e.packet_id = FileIdentity();
  }
  e.length = static_cast<uint64_t>(size);
  c.last_packet.clear();
  if (!AddJournalEntry(c.journal, e)) {
    ShowAndLog(ctx, '!', "Can't write packing journal " + c.journal.path);
    RaiseExitFloor(ctx, kExitMailUnwritten);
    return false;
  }
  journaled_ = true;
  HoldSignalCleanup(true);  // until the line is whole, a second signal leaves the flags
  return true;
}

void MessageCommit::AfterLine(bool ok, const std::string& file, bool made_new) {
  if (!journaled_) return;
  HoldSignalCleanup(false);
  PackCommit& c = session_.commit;
  if (!ok) {
    c.keep_journal = true;
    return;
  }
  c.dirty_files.emplace(file, 0);
  if (made_new) c.dirty_dirs.insert(DirectoryOf(file));
}

void MessageCommit::AfterAppend(bool ok, const std::string& file) {
  if (!journaled_) return;
  HoldSignalCleanup(false);
  ScanSession& session = session_;
  PackCommit& c = session.commit;
  if (!ok) {
    DropLastJournalEntry(c.journal);
    journaled_ = false;
    c.known_packets.erase(c.last_packet);
    c.last_packet.clear();
    return;
  }
  // The packet's file system as the journal line's look saw it, for the group's sync.
  auto entry = c.last_packet == file ? c.known_packets.find(file) : c.known_packets.end();
  c.dirty_files.emplace(file, entry != c.known_packets.end() ? entry->second.id.device : 0);
  if (c.made_new) c.dirty_dirs.insert(DirectoryOf(file));
  c.dirty_bytes += m_.packed.text_bytes;
  if (entry != c.known_packets.end()) {
    auto known = session.packet.known_ends.find(file);
    entry->second.end = known != session.packet.known_ends.end() ? known->second : 0;
  }
}

void MessageCommit::Mark(bool kill) {
  RunContext& ctx = ctx_;
  ScanSession& session = session_;
  ScannedArea& scan = scan_;
  PackCommit& c = session.commit;
  const char action = kill ? kJournalDelete : kJournalMarkSent;
  if (!journaled_ || !c.flush_packets) {
    if (!ApplyMark(ctx, scan, m_.number, action)) c.keep_journal = true;
    if (journaled_ && !c.keep_journal) JournalEntriesDone(c.journal);
    return;
  }
  c.held.push_back(HeldMark{m_.number, action});
  if (action != kJournalDelete) scan.base->KeepForSentMark();  // marked without reading it again
  if (c.held.size() >= kFlushEveryMessages || c.dirty_bytes >= kFlushEveryBytes) {
    FlushHeldMarks(ctx, session, scan);
  }
}

namespace {

// The marks made since the packets' last commit, to the disk with the next one (or before the
// journal that covers them is emptied): the folders of their areas, by their file systems.
// The packets written are files of their folders: their file systems are those of the folders.
Status SyncMarks(PackCommit& c, const std::vector<WrittenFile>& files = {},
                 std::vector<std::string> names = {}) {
  names.insert(names.end(), c.unsynced_marks.begin(), c.unsynced_marks.end());
  Status synced;
  if (c.unsynced_marks.empty() && files.size() + names.size() <= kSyncOneByOneAtMost) {
    std::vector<std::string> all;
    for (const WrittenFile& f : files) all.push_back(f.name);
    all.insert(all.end(), names.begin(), names.end());
    synced = PlatformSyncAll(all);  // a few: each by itself
  } else {
    synced = PlatformSyncWrittenFilesOn(files, names);
  }
  if (synced.ok()) {
    c.unsynced_marks.clear();
    c.journal.marks_pending_sync = false;
  }
  return synced;
}

// A commit that failed: said on the screen and in the log, the run ends with 32, and what the
// lines of the journal cover is left for the next run.
void CommitFailed(RunContext& ctx, PackCommit& c, const Status& synced, size_t unmarked) {
  WritePendingBlankLine(ctx);
  std::string text = "Can't flush packets to disk" + ReasonSuffix(synced);
  if (unmarked != 0) {
    text += ": " + IntToStr(static_cast<int64_t>(unmarked)) +
            " packed messages left unmarked for the next run";
  }
  ConsoleWriteLine(text);
  LogLine(ctx.log, '!', text);
  RaiseExitFloor(ctx, kExitMailUnwritten);
  c.keep_journal = true;
  c.commit_failed = true;
}

}  // namespace

void FlushHeldMarks(RunContext& ctx, ScanSession& session, ScannedArea& scan) {
  PackCommit& c = session.commit;
  if (c.flush_packets && (!c.dirty_files.empty() || !c.dirty_dirs.empty() || !c.held.empty())) {
    // One commit of the file system covers mail to many nodes (and the marks of the commit
    // before); a packet the mailer took meanwhile is on its way and passed over.
    std::vector<WrittenFile> files;
    files.reserve(c.dirty_files.size());
    for (const auto& [name, device] : c.dirty_files) files.push_back(WrittenFile{name, device});
    const Status synced = SyncMarks(c, files, {c.dirty_dirs.begin(), c.dirty_dirs.end()});
    if (!synced.ok()) {
      // Not on the disk: not marked. The packets stay as they are, the journal's lines for them
      // stay, and the next run finds each message in its packet and marks it then.
      CommitFailed(ctx, c, synced, c.held.size());
      c.held.clear();
    }
  }
  c.dirty_files.clear();
  c.dirty_dirs.clear();
  c.dirty_bytes = 0;
  if (!c.held.empty()) {
    MessageBase& b = *scan.base;
    const uint32_t current = b.CurrentNumber();
    for (const HeldMark& mark : c.held) {
      b.SetCurrentNumber(mark.number);
      Status kept;
      if (mark.action != kJournalDelete && b.MarkKeptSent(mark.number, &kept)) {
        if (!MarkWritten(ctx, scan, mark.number, kept)) c.keep_journal = true;
        continue;
      }
      if (mark.action != kJournalDelete) {
        // Packed, but not to be marked now: the next run marks it, and this one says so.
        if (!MarkWritten(ctx, scan, mark.number, b.OpenMessage())) {
          c.keep_journal = true;
          continue;
        }
      }
      if (!ApplyMark(ctx, scan, mark.number, mark.action)) c.keep_journal = true;
    }
    c.held.clear();
    if (current != 0) b.SetCurrentNumber(current);
    if (c.flush_packets) {
      // The marks go to the disk with the next commit; until then the journal keeps the lines.
      c.unsynced_marks.insert(DirectoryOf(scan.area->path));
      c.journal.marks_pending_sync = true;
    }
    if (!c.keep_journal) JournalEntriesDone(c.journal);
  }
  // The flags kept for the area stay until it ends (or they are too many), with a fresh time.
  session.outbound.flags.RefreshKept();
}

void ReleaseAreaFlags(ScanSession& session) {
  CloseKeptPackets(session.packet);  // their times set while their flags are still ours
  session.outbound.flags.ReleaseKept();
  session.commit.known_packets.clear();
}

void EndAreaCommit(RunContext& ctx, ScanSession& session) {
  PackCommit& c = session.commit;
  // A mark that failed leaves every line of the run for the next one (lines already finished
  // are finished again without a change). The marks reach the disk before their lines go.
  if (c.keep_journal || c.journal.size == 0) return;
  if (!c.unsynced_marks.empty()) {
    const Status synced = SyncMarks(c);
    if (!synced.ok()) {
      CommitFailed(ctx, c, synced, 0);
      return;
    }
  }
  EmptyJournal(c.journal);
}

}  // namespace korvane
