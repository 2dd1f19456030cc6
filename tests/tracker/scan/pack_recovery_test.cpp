// Tests of the packing journal and its recovery: lines a kill cut short, and what the next run
// makes of an append in each state a kill can leave it in.
#include "tracker/scan/pack_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/files.h"
#include "tests/support/test_support.h"
#include "tracker/scan/pack_journal.h"

namespace korvane::test {
namespace {

TEST(PackJournalTest, LinesRoundTripAndCutLinesAreNoEntries) {
  JournalEntry e;
  e.kind = kJournalJam;
  e.action = kJournalMarkSentKeepOff;
  e.number = 31999;
  e.length = 123456789012ull;
  e.header_crc = 0xdeadbeef;
  e.digest = 0x01020304;
  e.area = "/var/mail/net mail";
  e.packet = "/out/139c0001.out";
  const std::string line = EncodeJournalEntry(e);
  JournalEntry back;
  ASSERT_TRUE(DecodeJournalEntry(line, &back));
  EXPECT_EQ(EncodeJournalEntry(back), line);
  for (size_t cut = 0; cut < line.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalEntry(line.substr(0, cut), &back)) << cut;
  }
  std::string flipped = line;
  flipped[10] ^= 1;
  EXPECT_FALSE(DecodeJournalEntry(flipped, &back));

  // The journal is read by the next run, when this one's handle is gone.
  TempDir dir;
  const std::string path = dir / "KORJRNL.000";
  PackJournal j;
  ASSERT_TRUE(OpenJournal(j, path));
  ASSERT_TRUE(AddJournalEntry(j, e));
  ASSERT_TRUE(AddJournalEntry(j, e));
  DropLastJournalEntry(j);  // its append failed
  CloseJournal(j);
  EXPECT_EQ(ReadJournalFile(path).size(), 1u);
  ASSERT_TRUE(OpenJournal(j, path));  // a line left by the recovery stays until a commit
  EXPECT_EQ(j.size, static_cast<int64_t>(line.size()));
  EXPECT_TRUE(j.marks_pending_sync);
  ASSERT_TRUE(AddJournalEntry(j, e));
  EXPECT_EQ(j.size, static_cast<int64_t>(2 * line.size()));
  j.marks_pending_sync = false;  // the marks on the disk: done lines may go now
  JournalEntriesDone(j);
  ASSERT_TRUE(AddJournalEntry(j, e));
  ASSERT_TRUE(AddJournalEntry(j, e));
  JournalEntriesDone(j);
  ASSERT_TRUE(AddJournalEntry(j, e));  // the done lines go first
  CloseJournal(j);
  EXPECT_EQ(ReadJournalFile(path).size(), 1u);
  WriteFile(path, ReadFile(path) + line.substr(0, 20));  // a line a kill cut short
  EXPECT_EQ(ReadJournalFile(path).size(), 1u);
}

std::string PacketHeader() {
  std::string h(58, '\0');
  h[18] = 2;  // packet version
  h[0] = 7;
  return h;
}

std::string PackedMessage(const std::string& subject, const std::string& msgid) {
  std::string b = Le16Bytes(2) + std::string(12, '\0');
  b += std::string("14 Nov 23  21:00:00").append(1, '\0');
  b += std::string("Jane Roe") + '\0' + "John Smith" + '\0' + subject + '\0';
  b += "\x01MSGID: " + msgid + "\rHello\r" + '\0';
  return b;
}

uint32_t Crc(const std::string& s) { return Crc32UpdateText(s, 0xFFFFFFFFu) ^ 0xFFFFFFFFu; }

// The packet as the append found it (header, one message, end mark) and what a kill left.
// The journal line of message "two" appended to a packet that held `before`.
JournalEntry AppendOfMessageTwo(const TempDir& dir, const std::string& packet,
                                const std::string& before) {
  JournalEntry e;
  e.area = dir / "netmail";
  e.packet = packet;
  e.length = before.size();
  e.header_crc = Crc(before.substr(0, 58));
  e.digest = MessageDigest("Jane Roe", "John Smith", "two", "2:5020/100 2");
  return e;
}

TEST(PackRecoveryTest, EachStateOfAnAppendIsFinishedOrCutBack) {
  const std::string before = PacketHeader() + PackedMessage("one", "2:5020/100 1") + '\0' + '\0';
  const std::string ours = PackedMessage("two", "2:5020/100 2");
  const std::string body = before.substr(0, before.size() - 2);
  struct Case {
    const char* name;
    std::string after;  // "" : the packet is gone
    AppendFound found;
    std::string left;   // the packet after the check
  };
  std::string other_header = PacketHeader();
  other_header[0] = 8;
  const std::vector<Case> cases = {
      {"nothing written yet", before, AppendFound::kNotThere, before},
      {"half the message", body + ours.substr(0, ours.size() / 2), AppendFound::kCutBack, before},
      {"message without the end mark", body + ours, AppendFound::kWhole, body + ours},
      {"whole with the end mark", body + ours + '\0' + '\0', AppendFound::kWhole,
       body + ours + '\0' + '\0'},
      {"another message where ours was to be",
       body + PackedMessage("three", "2:5020/100 3") + '\0' + '\0', AppendFound::kNotThere,
       body + PackedMessage("three", "2:5020/100 3") + '\0' + '\0'},
      {"taken by the mailer", "", AppendFound::kWhole, ""},
      {"taken, and a new packet begun", other_header + '\0' + '\0', AppendFound::kWhole,
       other_header + '\0' + '\0'},
      {"taken, and a longer new packet", other_header + PackedMessage("x", "y") + PackedMessage("z", "w") + '\0' + '\0',
       AppendFound::kWhole, other_header + PackedMessage("x", "y") + PackedMessage("z", "w") + '\0' + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string packet = dir / "139c0001.out";
    if (!c.after.empty()) WriteFile(packet, c.after);
    RunContext ctx;
    JournalEntry e = AppendOfMessageTwo(dir, packet, before);
    EXPECT_EQ(CheckJournaledAppend(ctx, e), c.found);
    EXPECT_EQ(Exists(packet) ? ReadFile(packet) : "", c.left);
  }
}

// The mailer took our packet while its marks waited, and a packet of the same name began again
// in the same second (the same header): another message stands where ours began. The file's
// identity in the line tells it is another packet: ours went, the message in it.
TEST(PackRecoveryTest, APacketOfTheSameNameMadeAfterOursWasTakenIsAnotherFile) {
  const std::string before = PacketHeader() + PackedMessage("one", "2:5020/100 1") + '\0' + '\0';
  const std::string body = before.substr(0, before.size() - 2);
  TempDir dir;
  const std::string packet = dir / "139c0001.out";
  WriteFile(packet, before);
  JournalEntry e = AppendOfMessageTwo(dir, packet, before);
  ASSERT_TRUE(PlatformIdentityExact(packet, &e.packet_id).ok());
  // What the mailer took stays somewhere (its inode is not free for the new packet).
  ASSERT_EQ(::rename(packet.c_str(), (dir / "sent.pkt").c_str()), 0);
  const std::string again = body + PackedMessage("three", "2:5020/100 3") + '\0' + '\0';
  WriteFile(packet, again);
  RunContext ctx;
  EXPECT_EQ(CheckJournaledAppend(ctx, e), AppendFound::kWhole);
  EXPECT_EQ(ReadFile(packet), again);
  e.packet_id = FileIdentity();  // a line of the earlier form: the header alone decides
  EXPECT_EQ(CheckJournaledAppend(ctx, e), AppendFound::kNotThere);
}

}  // namespace
}  // namespace korvane::test
