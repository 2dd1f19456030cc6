// Packets we write are read by an independent tosser: crashmail imports them into a *.MSG
// netmail directory, and the messages that arrive are the ones we packed.
#include <gtest/gtest.h>

#include "common/platform.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"
#include "tests/tracker/fake_message_base.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_writer.h"

namespace korvane::test {
namespace {

// Packs one FIDO and one JAM message into a single type 2+ packet, hands its bytes to crashmail,
// and compares the stored netmail with what went in. The fixture fixes the time and zone first,
// because the Via line carries both and is compared as text. The two messages share one packet,
// one request and one result, so whatever the first leaves in the request reaches the second
// unless it is reset. Packing order also matters: the first message is looked for in 2.msg and the
// second in 3.msg.
class CrashmailTossTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{"1734431400"};
  void SetUp() override {
    crashmail = FindPeerProgram("crashmail");
    KORVANE_REQUIRE_OR_SKIP(!crashmail.empty(),
                            "crashmail is not installed (tools/deps.sh --with-peers installs it): the "
                            "packets we write are not checked against an independent tosser");
    // The zone is filled in before the clock is built, since the clock is computed from it. UTC0
    // is what gives the "UTC +0000" at the end of the expected Via line.
    SetTimeZone(tz, "UTC0", 2024);
    clock = PackClockOfRunStart(PackDosDateTime({2024, 12, 17, 10, 30, 0}), &tz);
  }

  std::string crashmail;
  TempDir dir;
  TimeZone tz;
  PackClock clock;
};

TEST_F(CrashmailTossTest, PackedMessagesArriveAsPacked) {
  const NetAddress own{2, 5020, 1, 3};
  const NetAddress hop{2, 5020, 2, 0};
  std::string packet_name = dir / "0000000a.pkt";
  PacketCache packet;
  ASSERT_TRUE(InitPacketCache(&packet));
  ASSERT_TRUE(CreatePacket(packet, kPacketType2Plus, own, hop, "", "", "", packet_name));

  // A FIDO message keeps its INTL and point lines in its text.
  FakeMessageBase fido;
  fido.h.from_name = "John Smith";
  fido.h.to_name = "Jane Roe";
  fido.h.subject = "Meeting on Friday";
  fido.h.date = "12-16-24";
  // The literal is split after \x01 because F is a hex digit and would otherwise be read as part
  // of the escape.
  fido.text = "\x01INTL 2:5020/2 2:5020/1\r\x01" "FMPT 3\r\x01MSGID: 2:5020/1.3 1a2b3c4d\r"
              "Hello Jane,\r\rsee you on Friday.\r\r\r";
  fido.packet_attributes = 0x0001;
  ControlLineState lines;
  PackRequest r;
  r.source.base = &fido;
  r.source.time_with_seconds = "08:00:00";
  r.own_address = own;
  r.packet_file = packet_name;
  r.packed_origin = own;
  r.packed_destination = hop;
  r.add_via = true;
  PackResult result;
  ASSERT_TRUE(WritePackedMessage(packet, r, lines, clock, &result));

  // A JAM message: the packer writes its addressing lines.
  FakeMessageBase jam;
  jam.h.from_name = "Robot";
  jam.h.to_name = "Sysop Of Node";
  jam.h.subject = "Status";
  jam.text = "\x01MSGID: 1:234/5 00000001\rAll is well.\r";
  // A fresh source drops the FIDO time text, while the own address, packet file and add_via carry
  // over on purpose.
  r.source = MessageSource{};
  r.source.base = &jam;
  r.source.kind = kBaseKindJam;
  // 1734426942 is 09:15:42 UTC on 17 December 2024, earlier than the 10:30 packing time.
  r.source.jam_date_written = 1734426942;
  r.source.jam_control_prefix = "\x01MSGID: 1:234/5 00000001\r";
  r.packed_origin = NetAddress{1, 234, 5, 0};
  r.packed_destination = NetAddress{2, 5020, 2, 0};
  // Control line state belongs to one message, so the second starts with an empty one.
  lines = ControlLineState{};
  r.extra_flags = 1u << kFlagsBitDir;
  ASSERT_TRUE(WritePackedMessage(packet, r, lines, clock, &result));

  // The bytes are read back while the packet object still exists, so both messages must already be
  // in the file. The address given to crashmail is the packet's destination, 2:5020/2.
  const CrashmailToss run =
      TossWithCrashmail({dir.path(), "2:5020/2"}, "0000000a.pkt", ReadFile(packet_name));
  const std::string& log = run.log;
  ASSERT_EQ(run.exit_code, 0) << run.out << log;
  // An exit code of 0 is not enough: a log line starting with an exclamation mark, or a packet set
  // aside as bad, also fails the test.
  EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  EXPECT_EQ(ListDir(dir / "bad"), std::vector<std::string>{});
  EXPECT_FALSE(Exists(dir / "in/0000000a.bad"));

  StoredMsg a = ReadStoredMsg(dir / "netmail/2.msg");
  EXPECT_EQ(a.from, "John Smith");
  EXPECT_EQ(a.to, "Jane Roe");
  EXPECT_EQ(a.subject, "Meeting on Friday");
  EXPECT_EQ(a.orig.net, 5020);
  EXPECT_EQ(a.orig.node, 1);
  EXPECT_EQ(a.dest.node, 2);
  const char* via = "\x01Via Korvane/W32 0.50b 2:5020/1.3, 17 Dec 2024 10:30:00 UTC +0000\r";
  // The text was packed with three closing carriage returns, but just one is expected before the
  // Via line.
  const std::string body = std::string("Hello Jane,\r\rsee you on Friday.\r") + via;
  for (const std::string& part : {std::string("\x01INTL 2:5020/2 2:5020/1\r"),
                                 std::string("\x01" "FMPT 3\r"),
                                 std::string("\x01MSGID: 2:5020/1.3 1a2b3c4d\r"), body}) {
    EXPECT_NE(a.text.find(part), std::string::npos) << "missing " << part << " in " << a.text;
  }

  StoredMsg b = ReadStoredMsg(dir / "netmail/3.msg");
  EXPECT_EQ(b.from, "Robot");
  EXPECT_EQ(b.to, "Sysop Of Node");
  EXPECT_EQ(b.subject, "Status");
  EXPECT_EQ(b.orig.net, 234);
  EXPECT_EQ(b.orig.node, 5);
  // The last part runs from the MSGID through the body into Via, so anything inserted between them
  // fails the match.
  for (const char* part : {"\x01INTL 2:5020/2 1:234/5\r", "\x01" "FLAGS DIR\r",
                           "\x01MSGID: 1:234/5 00000001\rAll is well.\r\x01Via Korvane/W32"}) {
    EXPECT_NE(b.text.find(part), std::string::npos) << "missing " << part << " in " << b.text;
  }
}

}  // namespace
}  // namespace korvane::test
