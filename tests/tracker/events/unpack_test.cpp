// Tests of packet unpacking: NUL-ended fields at the end of a file, packets of none, one and two
// messages, long texts, damaged, echomail and undeletable packets, and unpacks a kill cut short.
#include "tracker/events/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform_disk.h"
#include "msgbase/fido_base.h"
#include "tests/support/bytes_at.h"
#include "tests/support/fault_disk.h"
#include "tests/support/test_support.h"
#include "tracker/routing/control_lines.h"

namespace korvane::test {
namespace {


struct Msg {
  uint16_t orig_node = 5, dest_node = 77, orig_net = 300, dest_net = 301, attr = 0x0001;
  std::string date = "17 Dec 24  10:30:00";
  std::string to = "Jane Roe", from = "John Smith", subject = "Hello";
  std::string text = "\x01INTL 2:301/77 2:300/5\rLine one\rLine two\r";
};

std::string PackedBytes(const Msg& m) {
  std::string b = Le16Bytes(2) + Le16Bytes(m.orig_node) + Le16Bytes(m.dest_node) +
                  Le16Bytes(m.orig_net) + Le16Bytes(m.dest_net) + Le16Bytes(m.attr) + Le16Bytes(0);
  std::string date = m.date;
  date.resize(20, '\0');
  b += date;
  b += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  return b;
}

std::string Packet(const std::vector<Msg>& msgs, bool end_mark = true) {
  std::string p(58, '\0');
  p[18] = 2;
  for (const Msg& m : msgs) p += PackedBytes(m);
  if (end_mark) p += std::string(2, '\0');
  return p;
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitPacketCache(&packet));
    LogSetup(ctx.log, "KVR ", dir / "k.log", kLogLevelsAll);
    MakeDirs(dir / "dyn");
    base.SetDefaultZone(2);
    base.SetPath(dir / "dyn/");
    ASSERT_TRUE(base.Prepare().ok());
    base.SetMode(MessageMode::kNetmail);
  }
  UnpackOutcome Unpack(const std::string& bytes, std::string* out = nullptr) {
    WriteFile(pkt, bytes);
    testing::internal::CaptureStdout();
    UnpackOutcome o = UnpackPacket(ctx, packet, pkt, node, base);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return o;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> names;
    for (const std::string& n : ListDir(dir / "dyn")) {
      if (FidoNumberOfName(n) != 0) names.push_back(ReadFile(dir / ("dyn/" + n)));
    }
    return names;
  }
  // Every name in the packet's directory that is a claim on a packet.
  std::vector<std::string> Claims() {
    std::vector<std::string> out;
    std::string entry;
    uint32_t n = 0;
    for (const std::string& name : ListDir(dir.path())) {
      if (ParseClaimedName(name, &entry, &n)) out.push_back(name);
    }
    return out;
  }
  // What a run killed while unpacking `bytes` leaves: the messages it stored (the first `kept`
  // of them) and its claim, named after the base's highest number before; the claim's entry.
  std::string KilledWhileStoring(const std::string& bytes, size_t kept) {
    base.SetPath(dir / "dyn/");
    EXPECT_TRUE(base.Prepare().ok());
    const uint32_t before = base.HighestNumber();
    const UnpackOutcome o = Unpack(bytes);
    EXPECT_EQ(o.result, UnpackResult::kUnpacked);
    for (uint32_t n = before + 1 + static_cast<uint32_t>(kept); n <= before + o.messages; ++n) {
      EXPECT_TRUE(PlatformDelete(dir / ("dyn/" + std::to_string(n) + ".msg")).ok());
    }
    WriteFile(ClaimedPacketName(pkt, before), bytes);
    return std::filesystem::path(ClaimedPacketName(pkt, before)).filename().string();
  }
  // Undoes the claim `entry`; the screen output, the status in `undone`.
  std::string Undo(const std::string& entry) {
    testing::internal::CaptureStdout();
    undone = UndoInterruptedUnpack(ctx, dir.path(), entry);
    return testing::internal::GetCapturedStdout();
  }
  // A dynamic base of its own in `here`, with FLUSHPACKETS, for a case that needs a fresh one.
  void OpenOwnBase(const TempDir& here, FidoMsgBase* b) {
    MakeDirs(here / "dyn");
    b->SetDefaultZone(2);
    b->SetPath(here / "dyn/");
    EXPECT_TRUE(b->Prepare().ok());
    b->SetMode(MessageMode::kNetmail);
    ctx.settings.FLUSHPACKETS = true;
    ctx.settings.DYNAMICPATH = here / "dyn";
  }
  Status undone;
  TempDir dir;
  RunContext ctx;
  PacketCache packet;
  FidoMsgBase base;
  std::string pkt = dir / "012d004d.cut";
  NetAddress node{2, 301, 77, 0};
};

TEST(ReadPacketStringTest, FieldsAndTheEndOfTheFile) {
  TempDir dir;
  WriteFile(dir / "f", std::string("abc\0defgh", 9));
  auto f = BufFile::Init(4096);
  ASSERT_TRUE(f->Open(dir / "f", OpenMode::kRead));
  std::string s;
  bool found = false, at_end = false;
  ASSERT_TRUE(ReadPacketString(*f, 254, &s, &found, &at_end));
  EXPECT_EQ(s, "abc");
  EXPECT_TRUE(found);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(f->Position(), 4u);
  ASSERT_TRUE(ReadPacketString(*f, 3, &s, &found, &at_end));  // cut: no NUL within max
  EXPECT_EQ(s, "def");
  EXPECT_FALSE(found);
  EXPECT_FALSE(at_end);
  ASSERT_TRUE(ReadPacketString(*f, 500, &s, &found, &at_end));  // the end acts as the NUL
  EXPECT_EQ(s, "gh");
  EXPECT_TRUE(found);
  EXPECT_TRUE(at_end);
  f->Close();
}

TEST_F(UnpackTest, EmptyPacketGivesNothingAndGoes) {
  std::string out;
  const UnpackOutcome o = Unpack(Packet({}), &out);
  EXPECT_EQ(o.result, UnpackResult::kUnpacked);
  EXPECT_EQ(o.messages, 0u);
  EXPECT_FALSE(Exists(pkt));
  EXPECT_TRUE(Messages().empty());
  EXPECT_NE(out.find("Unpacking " + pkt), std::string::npos);
}

TEST_F(UnpackTest, TwoMessagesWithHeaderTextAndUnpackedFromLine) {
  Msg a, b;
  b.to = "Second";
  b.attr = 0x0012;  // crash, attach
  b.text = "Only line\r";
  ASSERT_EQ(Unpack(Packet({a, b})).result, UnpackResult::kUnpacked);
  EXPECT_FALSE(Exists(pkt));
  const std::vector<std::string> msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  const std::string& m = msgs[0];
  ASSERT_GE(m.size(), 190u);
  EXPECT_EQ(m.substr(0, 11), std::string("John Smith\0", 11));
  EXPECT_EQ(m.substr(36, 9), std::string("Jane Roe\0", 9));
  EXPECT_EQ(m.substr(72, 6), std::string("Hello\0", 6));
  EXPECT_EQ(m.substr(144, 19), "17 Dec 24  10:30:00");
  EXPECT_EQ(WordAt(m, 166), 77);
  EXPECT_EQ(WordAt(m, 168), 5);
  EXPECT_EQ(WordAt(m, 172), 300);
  EXPECT_EQ(WordAt(m, 174), 301);
  EXPECT_EQ(WordAt(m, 186), 0x0001 | 0x0008 | 0x0020 | 0x0080 | 0x0100);
  const std::string line = "\x01" + std::string(kUnpackedFromPrefix) + "2:301/77\r";
  EXPECT_EQ(m.substr(190), line + a.text + std::string(1, '\0'));
  EXPECT_EQ(WordAt(msgs[1], 186), 0x0012 | 0x01A8);
  EXPECT_EQ(msgs[1].substr(190), line + b.text + std::string(1, '\0'));
}

TEST_F(UnpackTest, LongTextCopiedWhole) {
  Msg a;
  a.text.clear();
  for (int i = 0; i < 40; ++i) a.text += "Line " + std::to_string(i) + " of a long text here\r";
  ASSERT_GT(a.text.size(), 3 * 254u);
  ASSERT_EQ(Unpack(Packet({a})).result, UnpackResult::kUnpacked);
  const std::vector<std::string> msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find(a.text + std::string(1, '\0')), std::string::npos);
}

// A damaged packet is all or nothing: no message of it reaches the base, the file stays as it was.
TEST_F(UnpackTest, DamagedPacketsStayUntouched) {
  Msg a;
  std::string bad_type = Packet({a});
  bad_type[58] = 3;
  std::string cut_text = Packet({a}, false);
  cut_text.resize(cut_text.size() - 1);  // the text runs into the end of the file
  std::string not_type_2 = Packet({a});
  not_type_2[18] = 0;  // the header is not of a type-2 packet: its messages are not ours to read
  const std::string cases[] = {
      Packet({a, a}, false),  // the last message has no end mark after it
      bad_type,
      cut_text,
      std::string(59, '\0'),
      not_type_2,
  };
  for (const std::string& bytes : cases) {
    std::string out;
    const UnpackOutcome o = Unpack(bytes, &out);
    EXPECT_EQ(o.result, UnpackResult::kFailed);
    EXPECT_EQ(ReadFile(pkt), bytes);
    EXPECT_TRUE(Messages().empty());
    EXPECT_NE(out.find("Error in " + pkt + "\a\n\n"), std::string::npos) << out;
    EXPECT_TRUE(Claims().empty());
  }
  EXPECT_NE(ReadFile(dir / "k.log").find("Error in " + pkt), std::string::npos);
}

TEST_F(UnpackTest, EchomailIsLeftAlone) {
  Msg net, echo;
  echo.text = "AREA:R50.SYSOP\rHello all\r";
  const std::string bytes = Packet({net, echo});
  EXPECT_EQ(Unpack(bytes).result, UnpackResult::kEchomail);
  EXPECT_EQ(ReadFile(pkt), bytes);
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(IsEchomailText("\x01MSGID: 1 2\rAREA:X\r"));
}

TEST_F(UnpackTest, BaseFailureKeepsThePacket) {
  Msg a;
  const std::string bytes = Packet({a});
  WriteFile(pkt, bytes);
  rmdir((dir / "dyn").c_str());  // the base's directory is gone
  testing::internal::CaptureStdout();
  const UnpackOutcome o = UnpackPacket(ctx, packet, pkt, node, base);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.result, UnpackResult::kBaseError);
  EXPECT_NE(o.base_error, 0u);
  EXPECT_EQ(ReadFile(pkt), bytes);
}

// The base takes the first message (number 31999) but not the second: the first is taken out
// again, so a later run does not unpack it twice.
TEST_F(UnpackTest, HalfStoredPacketIsTakenBackOut) {
  WriteFile(dir / "dyn/31998.msg", std::string(200, '\0'));
  base.SetPath(dir / "dyn/");
  ASSERT_TRUE(base.Prepare().ok());
  Msg a;
  const std::string bytes = Packet({a, a});
  std::string out;
  const UnpackOutcome o = Unpack(bytes, &out);
  EXPECT_EQ(o.result, UnpackResult::kBaseError);
  EXPECT_EQ(o.base_error, kMsgNoFreeNumber);
  EXPECT_EQ(ReadFile(pkt), bytes);
  EXPECT_EQ(ListDir(dir / "dyn"), std::vector<std::string>{"31998.msg"});
  EXPECT_NE(out.find("Error in " + pkt), std::string::npos);
  EXPECT_TRUE(Claims().empty());
}

TEST(ClaimedNameTest, Table) {
  EXPECT_EQ(ClaimedPacketName("/o/out/012d004d.cut", 57), "/o/out/.012d004d.cut.57.unpacking");
  const struct {
    const char* entry;
    bool claim;
    const char* packet;
    uint32_t highest;
  } cases[] = {
      {".012d004d.cut.57.unpacking", true, "012d004d.cut", 57},
      {".012D004D.OUT.0.unpacking", true, "012D004D.OUT", 0},
      {".012d004d.cut.31999.unpacking", true, "012d004d.cut", 31999},
      {".012d004d.cut.32000.unpacking", false, "", 0},  // no message is ever numbered so
      {".012d004d.cut.unpacking", false, "", 0},
      {".012d004d.cut.5x.unpacking", false, "", 0},
      {"012d004d.cut.57.unpacking", false, "", 0},
      {".012d004d.cut.57.unpack", false, "", 0},
      {"..57.unpacking", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string packet;
    uint32_t highest = 99;
    EXPECT_EQ(ParseClaimedName(c.entry, &packet, &highest), c.claim) << c.entry;
    if (!c.claim) continue;
    EXPECT_EQ(packet, c.packet);
    EXPECT_EQ(highest, c.highest);
  }
}

// A run killed while it stored the messages of a packet claimed at number 3: the messages it
// stored (above 3) go, the older ones and those beyond 31999 stay, the packet is back as it was.
TEST_F(UnpackTest, InterruptedUnpackIsUndone) {
  ctx.settings.DYNAMICPATH = dir / "dyn/";
  Msg a, b = a, c = a;
  b.text = "Second\r";
  c.subject = "Third";
  const std::string bytes = Packet({a, b, c});
  for (const char* n : {"1.msg", "2.msg", "3.msg", "32001.msg"}) {
    WriteFile(dir / ("dyn/" + std::string(n)), std::string(200, '\0'));
  }
  EXPECT_EQ(KilledWhileStoring(bytes, 2), ".012d004d.cut.3.unpacking");
  EXPECT_EQ(ListDir(dir / "dyn").size(), 6u);
  const std::string out = Undo(".012d004d.cut.3.unpacking");
  EXPECT_EQ(ReadFile(pkt), bytes);
  EXPECT_TRUE(Claims().empty());
  std::vector<std::string> left = ListDir(dir / "dyn");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "32001.msg"}));
  EXPECT_NE(out.find("Interrupted unpacking of " + pkt + " undone"), std::string::npos) << out;
  const std::string log = ReadFile(dir / "k.log");
  const size_t at = log.find("Interrupted unpacking of " + pkt + " undone");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t line = log.rfind('\n', at);
  EXPECT_EQ(log[line == std::string::npos ? 0 : line + 1], '*') << log;

  // Once undone, the packet unpacks whole again, and its claim leaves nothing behind.
  base.SetPath(dir / "dyn/");
  ASSERT_TRUE(base.Prepare().ok());
  testing::internal::CaptureStdout();
  const UnpackOutcome o = UnpackPacket(ctx, packet, pkt, node, base);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.result, UnpackResult::kUnpacked);
  EXPECT_EQ(o.messages, 3u);
  EXPECT_FALSE(Exists(pkt));
  EXPECT_TRUE(Claims().empty());
}

// The packet's name was taken meanwhile: the stored messages still go, and the claim is parked
// so that it owns no messages; mail written later survives, and once the name is free the
// packet gets it back.
TEST_F(UnpackTest, InterruptedUnpackWhoseNameIsTakenIsParked) {
  ctx.settings.DYNAMICPATH = dir / "dyn/";
  Msg a;
  const std::string bytes = Packet({a});
  WriteFile(dir / "dyn/1.msg", "old");
  KilledWhileStoring(bytes, 1);
  WriteFile(pkt, "someone else's");
  std::string out = Undo(".012d004d.cut.1.unpacking");
  EXPECT_EQ(ReadFile(pkt), "someone else's");
  EXPECT_EQ(Claims(), std::vector<std::string>{".012d004d.cut.31999.unpacking"});
  EXPECT_EQ(ListDir(dir / "dyn"), std::vector<std::string>{"1.msg"});
  EXPECT_NE(out.find("Can't restore " + pkt + ", kept as "), std::string::npos) << out;

  WriteFile(dir / "dyn/2.msg", "written by a later run");
  Undo(".012d004d.cut.31999.unpacking");  // still taken: stays parked
  EXPECT_EQ(Claims().size(), 1u);
  IgnoreStatus(PlatformDelete(pkt), "the test goes on the same whether the file was there");
  out = Undo(".012d004d.cut.31999.unpacking");
  EXPECT_EQ(ReadFile(pkt), bytes);
  EXPECT_TRUE(Claims().empty());
  EXPECT_EQ(ReadFile(dir / "dyn/2.msg"), "written by a later run");
  EXPECT_NE(out.find("undone"), std::string::npos);
}

// A name that only looks like a claim takes nothing from the dynamic base: mail waiting there
// (stored by an earlier unpack, or written for a busy node) stays whatever the planted name
// says, and only a message stored just so from the claimed packet would go.
TEST_F(UnpackTest, PlantedClaimTakesNothingThatItDidNotStore) {
  ctx.settings.DYNAMICPATH = dir / "dyn/";
  Msg a, b = a;
  b.subject = "Another";
  const std::string waiting = Packet({a, b});
  KilledWhileStoring(waiting, 2);  // 1.msg and 2.msg, as stored from a packet
  IgnoreStatus(PlatformDelete(ClaimedPacketName(pkt, 0)), "only the stored mail is wanted");
  IgnoreStatus(PlatformDelete(pkt), "only the stored mail is wanted");
  Msg other = a;
  other.text = "Not the text that was stored\r";
  struct Case {
    const char* name;
    std::string claim;  // the planted file's content
  } cases[] = {
      {"an empty file", ""},
      {"no packet at all", "garbage"},
      {"a packet of no messages", Packet({})},
      {"a packet whose messages are not those stored", Packet({other, b})},
      {"the stored packet's messages in another order", Packet({b, a})},
      {"a packet cut short", waiting.substr(0, waiting.size() - 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ClaimedPacketName(pkt, 0), c.claim);
    Undo(".012d004d.cut.0.unpacking");
    EXPECT_TRUE(undone.ok()) << undone.ToString();
    EXPECT_EQ(ListDir(dir / "dyn").size(), 2u);
    IgnoreStatus(PlatformDelete(pkt), "the name given back, for the next case");
  }
}

// Neither the packet's name nor the parked claim's name is free: the claim stays as it is, and
// the run is to end (16) before anything is packed twice.
TEST_F(UnpackTest, InterruptedUnpackThatCannotBeParkedEndsTheRun) {
  ctx.settings.DYNAMICPATH = dir / "dyn/";
  Msg a;
  WriteFile(dir / "dyn/1.msg", "old");
  KilledWhileStoring(Packet({a}), 1);
  WriteFile(pkt, "someone else's");
  WriteFile(ClaimedPacketName(pkt, 31999), "an older parked claim");
  const std::string claim = ClaimedPacketName(pkt, 1);
  const std::string out = Undo(".012d004d.cut.1.unpacking");
  EXPECT_EQ(undone.code(), 16) << undone.ToString();
  EXPECT_EQ(ReadFile(pkt), "someone else's");
  EXPECT_TRUE(Exists(claim));
  EXPECT_FALSE(Exists(dir / "dyn/2.msg"));
  EXPECT_NE(out.find("Can't restore " + pkt + " from " + claim), std::string::npos) << out;
  EXPECT_NE(ReadFile(dir / "k.log").find("Can't restore " + pkt + " from " + claim),
            std::string::npos);

  // A claim that is undone says so with an ok status.
  IgnoreStatus(PlatformDelete(pkt), "the test goes on the same whether the file was there");
  Undo(".012d004d.cut.1.unpacking");
  EXPECT_TRUE(undone.ok()) << undone.ToString();
  EXPECT_TRUE(Exists(pkt));
}

// A packet that cannot be deleted keeps its mail, so the messages are taken back out of the base:
// the mail exists once, not twice.
TEST_F(UnpackTest, UndeletablePacketLeavesNoDuplicates) {
  MakeDirs(dir / "ro");
  const std::string name = dir / "ro/012d004d.cut";
  Msg a;
  WriteFile(name, Packet({a}));
  // The packet's folder refuses deletes (as a read-only folder does, for root as well).
  FaultDisk disk;
  disk.path_filter = dir / "ro/";
  disk.FailFrom(DiskCall::kUnlink, 1, EACCES);
  std::string out;
  testing::internal::CaptureStdout();
  UnpackOutcome o;
  {
    DiskScope scope(disk);
    o = UnpackPacket(ctx, packet, name, node, base);
  }
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.result, UnpackResult::kNotDeleted);
  EXPECT_TRUE(Exists(name));
  EXPECT_TRUE(Messages().empty());
  // The line names the packet, then why it stays: the OS reason and the file that refused.
  EXPECT_NE(out.find("Can't delete " + name + " (access denied: "), std::string::npos) << out;
}

// Stored messages whose sync fails are not known to be on the disk: the packet stays, they are
// taken out again (or, when that fails too, the claim stays for the next run to take them out),
// the line names the reason, and a later unpack stores them once.
TEST_F(UnpackTest, FailedSyncKeepsThePacketAndStoresNothingTwice) {
  struct Case {
    const char* name;
    bool removal_fails;  // the messages cannot be taken out again either
  };
  for (const Case c : {Case{"sync fails", false}, Case{"sync and removal fail", true}}) {
    SCOPED_TRACE(c.name);
    TempDir here;
    FidoMsgBase b;
    OpenOwnBase(here, &b);
    const std::string name = here / "012d004d.cut";
    Msg one, two;
    two.subject = "Second";
    const std::string bytes = Packet({one, two});
    WriteFile(name, bytes);
    FaultDisk disk;
    disk.FailFrom(DiskCall::kFsync, 1, EIO);
    if (c.removal_fails) {
      disk.path_filter = here / "dyn/";
      disk.FailFrom(DiskCall::kUnlink, 1, EIO);
    }
    testing::internal::CaptureStdout();
    UnpackOutcome o;
    {
      DiskScope scope(disk);
      o = UnpackPacket(ctx, packet, name, node, b);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.result, UnpackResult::kBaseError);
    EXPECT_NE(o.base_error, 0u);
    EXPECT_NE(out.find("(I/O error: "), std::string::npos) << out;
    std::vector<std::string> numbered;
    for (const std::string& n : ListDir(here / "dyn")) {
      if (FidoNumberOfName(n) != 0) numbered.push_back(n);
    }
    std::string claim;
    for (const std::string& n : ListDir(here.path())) {
      std::string entry;
      uint32_t highest = 0;
      if (ParseClaimedName(n, &entry, &highest)) claim = n;
    }
    if (!c.removal_fails) {
      EXPECT_EQ(ReadFile(name), bytes);  // the packet is back as it was
      EXPECT_TRUE(numbered.empty());
      EXPECT_TRUE(claim.empty());
    } else {
      // The claim names the messages above its number; undoing it takes them out.
      ASSERT_FALSE(claim.empty()) << out;
      EXPECT_FALSE(Exists(name));
      testing::internal::CaptureStdout();
      const Status undo = UndoInterruptedUnpack(ctx, here.path(), claim);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(undo.ok()) << undo.ToString();
      EXPECT_EQ(ReadFile(name), bytes);
    }
    // On a good disk the packet goes and each message is stored once.
    ASSERT_TRUE(b.Prepare().ok());
    testing::internal::CaptureStdout();
    const UnpackOutcome again = UnpackPacket(ctx, packet, name, node, b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.result, UnpackResult::kUnpacked);
    EXPECT_FALSE(Exists(name));
    int stored = 0;
    for (const std::string& n : ListDir(here / "dyn")) stored += FidoNumberOfName(n) != 0;
    EXPECT_EQ(stored, 2);
  }
}

// Packets unpacked into a group stay claimed until one sync covers the messages of them all:
// a run killed before it leaves claims that give every packet back whole; the commit makes one
// sync and lets every claim go; a failed sync gives every packet back and stores nothing.
TEST_F(UnpackTest, GroupedPacketsStayClaimedUntilOneSyncCoversThem) {
  enum class End { kKilled, kCommitted, kSyncFails };
  for (const End end : {End::kKilled, End::kCommitted, End::kSyncFails}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir here;
    FidoMsgBase b;
    OpenOwnBase(here, &b);
    Msg one, two, three;
    two.subject = "Second";
    three.text = "Third\r";
    const std::vector<std::pair<std::string, std::string>> packets = {
        {here / "012d004d.cut", Packet({one, two})},
        {here / "012d004e.out", Packet({three})},
        {here / "012d004f.out", Packet({two, three, one})},
    };
    FaultDisk disk;
    if (end == End::kSyncFails) disk.FailFrom(DiskCall::kFsync, 1, EIO);
    UnpackGroup group;
    std::string out;
    testing::internal::CaptureStdout();
    {
      DiskScope scope(disk);
      for (const auto& [name, bytes] : packets) {
        WriteFile(name, bytes);
        const UnpackOutcome o = UnpackPacket(ctx, packet, name, node, b, &group);
        EXPECT_EQ(o.result, UnpackResult::kUnpacked);
        EXPECT_TRUE(o.pending);
        EXPECT_FALSE(Exists(name));
      }
      EXPECT_EQ(disk.Count(DiskCall::kFsync), 0);
      EXPECT_EQ(group.packets.size(), 3u);
      EXPECT_EQ(group.messages, 6u);
      if (end != End::kKilled) {
        const UnpackCommit commit = CommitUnpackGroup(ctx, packet, b, group);
        EXPECT_EQ(disk.Count(DiskCall::kFsync), 1);
        EXPECT_EQ(commit.unpacked, end == End::kCommitted ? 3u : 0u);
        EXPECT_EQ(commit.base_error != 0, end == End::kSyncFails);
        EXPECT_TRUE(group.packets.empty());
      }
    }
    out = testing::internal::GetCapturedStdout();
    std::vector<std::string> claims;
    for (const std::string& n : ListDir(here.path())) {
      std::string entry;
      uint32_t highest = 0;
      if (ParseClaimedName(n, &entry, &highest)) claims.push_back(n);
    }
    if (end == End::kKilled) {
      EXPECT_EQ(claims.size(), 3u);
      testing::internal::CaptureStdout();
      for (auto c = claims.rbegin(); c != claims.rend(); ++c) {
        EXPECT_TRUE(UndoInterruptedUnpack(ctx, here.path(), *c).ok());
      }
      testing::internal::GetCapturedStdout();
      claims.clear();
    }
    EXPECT_TRUE(claims.empty());
    int stored = 0;
    for (const std::string& n : ListDir(here / "dyn")) stored += FidoNumberOfName(n) != 0;
    EXPECT_EQ(stored, end == End::kCommitted ? 6 : 0);
    for (const auto& [name, bytes] : packets) {
      if (end == End::kCommitted) {
        EXPECT_FALSE(Exists(name));
      } else {
        EXPECT_EQ(ReadFile(name), bytes);
      }
      if (end == End::kSyncFails) {
        EXPECT_NE(out.find("Error in " + name + " (I/O error: "), std::string::npos) << out;
      }
    }
  }
}

}  // namespace
}  // namespace korvane::test
