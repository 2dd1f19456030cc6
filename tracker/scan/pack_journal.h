// The packing journal: before a message is appended to a packet, a line saying which message goes
// where is added to KORJRNL.nnn, so that a run killed between "packed" and "marked" is finished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "msgbase/message_base.h"

namespace korvane {

// What is to happen to the message once it is in its packet.
constexpr char kJournalMarkSent = 'S';          // the Sent mark (JAM: with the date processed)
constexpr char kJournalMarkSentKeepOff = 'K';   // as 'S', and KillSent cleared first
constexpr char kJournalDelete = 'D';            // the message is deleted

// What the line stands for: an append to a packet, or a line added to a flow or request file.
constexpr char kJournalPacket = 'P';
constexpr char kJournalFlowLine = 'L';

constexpr char kJournalFido = 'F';
constexpr char kJournalJam = 'J';

// The letter of a base kind in a journal line, and back.
inline char JournalKindOf(BaseKind kind) { return kind == BaseKind::kJam ? kJournalJam : kJournalFido; }
inline BaseKind BaseKindOfJournal(char kind) {
  return kind == kJournalJam ? BaseKind::kJam : BaseKind::kFido;
}

// One message on its way into a packet.
struct JournalEntry {
  char kind = kJournalFido;      // the area's base kind
  char action = kJournalMarkSent;
  char target = kJournalPacket;
  uint32_t number = 0;           // the message's number in its area
  uint64_t length = 0;           // the file's length before the append (0: not made yet)
  uint32_t header_crc = 0;       // CRC-32 of the packet's 58 header bytes (0: not made yet); of
                                 // a flow or request line: CRC-32 of the line with its CR LF
  uint32_t digest = 0;           // MessageDigest of the message
  FileIdentity packet_id;        // the packet file appended to (unknown: 0), beside its length
  std::string area;              // the area's path as configured
  std::string packet;            // the packet (for a file box: its final name), or the flow or
                                 // request file
  std::string temp;              // a file box's temporary name while it is built, else ""
};

// A digest that tells one message from another: the packed header's names and subject (cut as
// the packet holds them) and the MSGID text.
uint32_t MessageDigest(const std::string& to, const std::string& from, const std::string& subject,
                       const std::string& msgid);

// The CRC-32 the journal keeps of a text (a flow or request line with its CR LF).
uint32_t JournalTextCrc(std::string_view text);

// One journal line (with its own check sum and the line end), and back. A line that is cut
// short or fails its check sum is no entry.
std::string EncodeJournalEntry(const JournalEntry& e);
bool DecodeJournalEntry(const std::string& line, JournalEntry* e);

// Every entry of a journal file ("" or missing: none).
std::vector<JournalEntry> ReadJournalFile(const std::string& path);

// The open journal of a run. Entries are added with one write each; once the marks of every
// entry are done, the next entry empties the file first (a done entry finished again changes
// nothing, so a kill in between does no harm).
struct PackJournal {
  std::string path;
  FileHandle file;
  bool usable = false;
  bool all_done = true;   // every entry written so far has had its mark
  int64_t size = 0;       // the file's length as we left it
  int64_t last_start = 0; // where the last entry began
  // Marks of done entries are not on the disk yet: the file is not emptied until they are.
  bool marks_pending_sync = false;
};

// Opens (creates) the journal at `path`, keeping the lines a recovery could not finish for
// good (they are done again, harmlessly, should this run be killed too); false when it cannot
// be had (packing then stops). *why, when given, gets the failure.
bool OpenJournal(PackJournal& journal, const std::string& path, Status* why = nullptr);
// Adds an entry, after emptying the file when every earlier entry is done. False on a failure.
bool AddJournalEntry(PackJournal& journal, const JournalEntry& e);
// Takes back the last entry (its append failed and left the packet as it was).
void DropLastJournalEntry(PackJournal& journal);
// Every entry written so far had its mark.
void JournalEntriesDone(PackJournal& journal);
// Empties the file now (the end of an area, the end of the run).
void EmptyJournal(PackJournal& journal);
void CloseJournal(PackJournal& journal);

}  // namespace korvane
