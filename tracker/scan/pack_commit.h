// Exactly once from pack to mark: the journal line before each append, the marks of packed
// messages held back until their packets are on the disk (FLUSHPACKETS), one flush for many.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tracker/scan/pack_journal.h"

namespace korvane {

struct RunContext;
struct ScanSession;
struct ScannedArea;
struct ScannedMessage;
struct Settings;

// A flush comes at the latest after this many held marks or bytes of packet data.
constexpr size_t kFlushEveryMessages = 1024;
constexpr uint64_t kFlushEveryBytes = 32u << 20;

// A packed message whose mark waits for the flush of its packet.
struct HeldMark {
  uint32_t number = 0;
  char action = kJournalMarkSent;
};

struct PackCommit {
  PackJournal journal;
  bool flush_packets = true;           // FLUSHPACKETS
  std::vector<HeldMark> held;          // of the area being scanned
  // Packets written since the last flush, with the file system each lies on (0: not known).
  std::map<std::string, uint64_t> dirty_files;
  std::set<std::string> dirty_dirs;    // directories where a packet was made or renamed
  uint64_t dirty_bytes = 0;
  // The packet of the append under way; and, for each packet appended to while its node's
  // flag has been kept (forgotten when the flags go), its header check sum, which file it is
  // and the length it was left at (0: not known).
  std::string last_packet;
  struct KnownPacket {
    uint64_t end = 0;
    uint32_t header_crc = 0;
    FileIdentity id;
  };
  std::unordered_map<std::string, KnownPacket> known_packets;
  bool made_new = false;  // the append under way goes into a packet made for it
  bool keep_journal = false;  // a mark failed: the journal stays for the next run
  bool commit_failed = false;  // a commit's sync failed: no more mail is packed in this run
  // The folders of areas whose marks were made since the last commit: synced with the next one,
  // and before the journal that covers them is emptied.
  std::set<std::string> unsynced_marks;
};

// The journal of this task opened in home_dir (KORJRNL.nnn) and FLUSHPACKETS taken over. A journal
// that cannot be had is reported (the file, the reason and the user) and is the failure, with
// exit code 32: the run ends before anything is packed.
Status StartPackCommit(RunContext& ctx, ScanSession& session);

// True when the message is deleted once packed, false when it is marked sent.
bool KillAfterPacking(const Settings& settings, const ScannedArea& scan, const ScannedMessage& m);

// One message's way through the commit, made by the message step and driven by it in order:
// the journal line before each append to a packet or line added to a flow or request file, the
// word after it, then the mark. It holds whether a journal line stands for the message.
class MessageCommit {
 public:
  MessageCommit(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m)
      : ctx_(ctx), session_(session), scan_(scan), m_(m) {}

  // Before the message is appended to `packet` (for a file box: `packet` its final name, `temp`
  // the name it is built under): the journal line. False when the line could not be written:
  // the message must not be packed now.
  bool BeforeAppend(const std::string& packet, const std::string& temp);
  // After the append (a file box: after its rename): `ok` false takes the line back (the packet
  // is as it was, or gone); true notes the packet (and, for a new one, its directory) for the
  // flush.
  void AfterAppend(bool ok, const std::string& file);

  // Before a line of the message is added to a flow or request file `file` (with CR LF): its
  // journal line. False when it could not be written: the line must not be added now.
  bool BeforeLine(const std::string& file, const std::string& line);
  // After the line: noted for the flush when `ok`; a failed one keeps its journal line
  // (whatever part of it reached the file is cut back by the next run, with the message's other
  // lines).
  void AfterLine(bool ok, const std::string& file, bool made_new);

  // The mark of the message (the KillSent bit cleared already): deleted or marked sent. A
  // journaled message under FLUSHPACKETS waits for the flush; the flush comes when enough wait.
  void Mark(bool kill);

 private:
  RunContext& ctx_;
  ScanSession& session_;
  ScannedArea& scan_;
  const ScannedMessage& m_;
  bool journaled_ = false;  // a journal line stands for the message until its mark
};

// The packets written so far (and the marks of the commit before) to the disk, then the held
// marks of the area, then the busy flags kept for the area touched afresh. A failed sync makes no marks:
// said, exit 32, the journal kept for the next run, and no more packing in this run. The
// current message of the base stays current.
void FlushHeldMarks(RunContext& ctx, ScanSession& session, ScannedArea& scan);

// After an area's base is closed: its marks are in the files and (with FLUSHPACKETS) on the
// disk, then the journal is emptied.
void EndAreaCommit(RunContext& ctx, ScanSession& session);

// Gives back the busy flags kept for the area (after its commit, or when they are too many; and
// a repack's, after its group's commit), their packets kept open closed first, and forgets what
// was known of their packets: once a flag is gone, a packet may change hands.
void ReleaseAreaFlags(ScanSession& session);

}  // namespace korvane
