// Packet headers byte for byte, the creation of empty packets, and the end check that repairs
// or sets aside a packet left half-written before anything is appended to it.
#include "tracker/packet/packet_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform.h"
#include "tests/tracker/packet_dump.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

class PacketCacheTest : public ::testing::Test {
 protected:
  // CreatePacket is given no time, so the clock is pinned to let the expected header hold a
  // literal date and time.
  FixedClock fixed_clock_{"1734431400"};  // Tue 17 Dec 2024 10:30:00 UTC
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a cache that did
    // not initialise.
    ASSERT_TRUE(InitPacketCache(&packet));
  }

  // Takes ints so that bytes above 127, such as 0xE8, can stand in a braced list without a
  // narrowing error. Appending one by one also keeps zero bytes, which would end a string literal.
  static std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
  }

  TempDir dir;
  PacketCache packet;
};

// The origin has a point and the hub has none, so a header that mixes up the two addresses or
// drops the point differs from the expected bytes.
const NetAddress kPointOrigin{2, 300, 100, 5};
const NetAddress kHub{2, 301, 1, 0};

TEST_F(PacketCacheTest, New2PlusPacketIsTheSixtyBytes) {
  std::string name = dir / "0000000a.out";
  ASSERT_TRUE(CreatePacket(packet, kPacketType2Plus, kPointOrigin, kHub, "", "", "SECRET", name));
  // Words are stored low byte first: 0xE8, 0x07 is 0x07E8 = 2024, and 0x2C, 0x01 is 0x012C = 300.
  // The fixed header takes 58 bytes and the closing zero word two more, which gives the 60 checked
  // below.
  std::string expected = Bytes({100, 0, 1, 0,               // origin node, destination node
                                0xE8, 0x07, 11, 0, 17, 0,   // 2024, December (11), 17
                                10, 0, 30, 0, 0, 0,         // 10:30:00
                                0x60, 0x09, 2, 0,           // baud 2400, version 2
                                0x2C, 0x01, 0x2D, 0x01,     // nets 300 (real net of a point), 301
                                0xFE, 0}) +
                         "SECRET" + Bytes({0, 0,            // password padded to 8
                                           2, 0, 2, 0,      // zones
                                           0, 0,            // auxiliary net
                                           0x00, 0x01,      // capability validation copy
                                           0x00, 50,        // product high byte, revision minor
                                           0x01, 0x00,      // capability word
                                           2, 0, 2, 0,      // zones again
                                           5, 0, 0, 0,      // points
                                           0, 0, 0, 0,      // product data
                                           0, 0});          // end of packet
  EXPECT_EQ(ReadFile(name), expected);
  EXPECT_EQ(expected.size(), 60u);
}

TEST_F(PacketCacheTest, Type20HeaderCarriesNoPointAndCutsThePassword) {
  // The destination has point 7 here, so the zero fill checked below shows that both points are
  // dropped, not just that one was zero. The password is ten characters long for a field of eight.
  PacketHeaderFields f{kPacketType20, kPointOrigin, NetAddress{2, 301, 1, 7}, "", "", "0123456789"};
  DateTimeParts now{2024, 12, 17, 10, 30, 0};
  std::string h = EncodePacketHeader(f, now);
  // Encoding alone gives the 58 header bytes; the two-byte end mark is present only in the file
  // CreatePacket writes.
  ASSERT_EQ(h.size(), 58u);
  EXPECT_EQ(h.substr(26, 8), "01234567");
  EXPECT_EQ(h.substr(38), std::string(20, '\0'));  // fill: no point anywhere
  EXPECT_EQ(WordAt(h, 20), 300);
  EXPECT_EQ(WordAt(h, 34), 2);
  EXPECT_EQ(WordAt(h, 4), 2024);
}

TEST_F(PacketCacheTest, Type22HeaderCarriesBothPointsDomainsAndNoDate) {
  // One domain is shorter than its eight-byte field and one is longer: "fidonet" gets one zero of
  // padding, while "longdomainname" is cut to "longdoma" with no terminator.
  PacketHeaderFields f{kPacketType22, kPointOrigin, NetAddress{2, 301, 1, 7}, "fidonet",
                       "longdomainname", "pw"};
  std::string h = EncodePacketHeader(f, DateTimeParts{2024, 12, 17, 10, 30, 0});
  std::string expected = Bytes({100, 0, 1, 0, 5, 0, 7, 0,  // nodes and points
                                0, 0, 0, 0, 0, 0, 0, 0,    // reserved: no date
                                2, 0, 2, 0,                // sub-version, version
                                0x2C, 0x01, 0x2D, 0x01, 0xFE, 0}) +
                         "pw" + std::string(6, '\0') + Bytes({2, 0, 2, 0}) + "fidonet" +
                         std::string(1, '\0') + "longdoma" + std::string(4, '\0');
  EXPECT_EQ(h, expected);
}

TEST_F(PacketCacheTest, CreateRefusesToOverwriteMail) {
  std::string name = dir / "0000000a.out";
  WriteFile(name, "not empty");
  EXPECT_FALSE(CreatePacket(packet, kPacketType2Plus, kPointOrigin, kHub, "", "", "", name));
  EXPECT_EQ(ReadFile(name), "not empty");
  // An empty file holds no mail to lose, so the same call that was just refused now succeeds.
  WriteFile(name, "");
  EXPECT_TRUE(CreatePacket(packet, kPacketType2Plus, kPointOrigin, kHub, "", "", "", name));
  EXPECT_EQ(ReadFile(name).size(), 60u);
}

// A packet with two complete messages, as the tests below cut it.
std::string TwoMessagePacket() {
  // A bare type-2 header: the type word lies at offset 18, low byte first, and the remaining bytes
  // are zero.
  std::string header(58, '\0');
  header[18] = 2;
  // Layout of a message: 2 type bytes, 12 filler bytes, 20 for the date with its zero, then To
  // (3), From (5), Subj (5) and the text, each ended by a zero. The terminators are added as chars
  // because a "\0" literal would append nothing. The first message takes 54 bytes and so the
  // second starts at 58 + 54 = 112.
  auto message = [](const std::string& text) {
    std::string m = std::string("\x02\x00", 2) + std::string(12, '\x01');
    m += std::string("17 Dec 24  10:30:00") + '\0' + "To" + '\0' + "From" + '\0' + "Subj" + '\0';
    return m + text + '\0';
  };
  return header + message("first\r") + message("second\r") + std::string(2, '\0');
}

TEST_F(PacketCacheTest, EndCheckTable) {
  const std::string good = TwoMessagePacket();
  // The cuts below are counted from this offset: adding 14 + 20 + 3 + 5 passes the fixed fields,
  // date, To and From and lands on the first byte of the subject.
  const size_t second_start = DumpPacket(good).messages[1].offset;
  struct Case {
    const char* what;
    std::string content;
    PacketState state;
    size_t messages_after;  // complete messages left when the file is kept
  };
  // Cutting 2 bytes removes just the end mark, so both messages survive. Cutting 6 also takes the
  // text's zero and its last three characters, leaving "seco" with no terminator, so the second
  // message has to go and one remains.
  const Case cases[] = {
      {"well formed", good, PacketState::kReady, 2},
      {"mark missing", good.substr(0, good.size() - 2), PacketState::kRepaired, 2},
      {"cut in the second text", good.substr(0, good.size() - 6), PacketState::kRepaired, 1},
      {"cut in the second header (zeros at the end)", good.substr(0, second_start + 14),
       PacketState::kRepaired, 1},
      {"junk after the mark", good + "xyz", PacketState::kRepaired, 2},
      {"header only, no mark", good.substr(0, 58), PacketState::kRepaired, 0},
      // Not what an interrupted append leaves: kept whole under another name.
      {"unknown message type",
       good.substr(0, second_start) + "\x07" + good.substr(second_start + 1),
       PacketState::kSetAside, 0},
      {"subject without its end", good.substr(0, second_start + 14 + 20 + 3 + 5) +
                                      std::string(100, 's') + std::string(3, '\0'),
       PacketState::kSetAside, 0},
      {"short header", good.substr(0, 30), PacketState::kSetAside, 0},
      {"not a type-2 packet", std::string(60, 'x'), PacketState::kSetAside, 0},
      {"empty", "", PacketState::kEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = dir / "00000001.out";
    WriteFile(name, c.content);
    std::string aside;
    EXPECT_EQ(CheckPacketForAppend(packet, name, &aside), c.state);
    if (c.state == PacketState::kSetAside) {
      EXPECT_FALSE(Exists(name));
      EXPECT_EQ(aside, dir / ".00000001.out.bad");
      EXPECT_EQ(ReadFile(aside), c.content);  // kept as it was, for the sysop
      // The next set-aside row expects the same name; with this file still there it would get a
      // numbered one instead.
      std::remove(aside.c_str());
    } else if (c.state != PacketState::kEmpty) {
      // The file is read back from disk, so a repair has to be written out, not merely reported.
      // Ready packets pass through the same check.
      DumpedPacket d = DumpPacket(ReadFile(name));
      EXPECT_TRUE(d.ends_in_mark);
      EXPECT_EQ(d.messages.size(), c.messages_after);
    }
    std::remove(name.c_str());
  }
  EXPECT_EQ(CheckPacketForAppend(packet, dir / "missing.out", nullptr), PacketState::kMissing);
}

TEST_F(PacketCacheTest, SetAsideNeverReplacesAnEarlierOne) {
  std::string name = dir / "00000001.out";
  WriteFile(dir / ".00000001.out.bad", "earlier");
  // Six bytes cannot hold a 58-byte header, so this goes the set-aside way.
  WriteFile(name, "broken");
  std::string aside;
  EXPECT_EQ(CheckPacketForAppend(packet, name, &aside), PacketState::kSetAside);
  EXPECT_EQ(aside, dir / ".00000001.out.1.bad");
  EXPECT_EQ(ReadFile(dir / ".00000001.out.bad"), "earlier");
}

TEST_F(PacketCacheTest, FileBoxPacketIsPublishedWithoutReplacing) {
  std::string final_name = dir / "box/675f1a28.pkt";
  // The temporary name lies in the same directory as the final one, so publishing need not cross
  // file systems.
  std::string temp = PacketTempName(final_name);
  EXPECT_EQ(temp, dir / "box/.675f1a28.pkt.tmp");
  MakeDirs(dir / "box");
  ASSERT_TRUE(CreatePacket(packet, kPacketType2Plus, kPointOrigin, kHub, "", "", "", temp));
  WriteFile(final_name, "a packet the mailer has not sent yet");
  // Zero means success here, unlike the bool of CreatePacket.
  EXPECT_NE(PublishPacket(packet, temp, final_name), 0);
  EXPECT_EQ(ReadFile(final_name), "a packet the mailer has not sent yet");
  std::remove(final_name.c_str());
  // This second attempt uses the same temporary file, so the refused one must have left it in
  // place and whole.
  EXPECT_EQ(PublishPacket(packet, temp, final_name), 0);
  EXPECT_EQ(ReadFile(final_name).size(), 60u);
  EXPECT_FALSE(Exists(temp));
}

}  // namespace
}  // namespace korvane::test
