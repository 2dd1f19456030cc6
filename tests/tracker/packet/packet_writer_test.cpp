// Packing messages into packets: header fields, dates, the text rewrite (routing, FLAGS, notices,
// trailing empty lines), JAM trace lines, the Via line, the packet's file time and repair.
#include "tracker/packet/packet_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.h"
#include "common/platform.h"
#include "tests/support/fault_disk.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/file_stamp.h"
#include "tests/tracker/fake_message_base.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {
namespace {

// Packs messages from a fake message base into a real packet file in a temporary directory and
// reads the bytes back to compare fields and text. SetUp creates the empty packet first, because
// packing appends to an existing packet. A test then fills base and, where needed, lines, takes a
// Request and calls PackText, which appends one message and returns the text of the last one in
// the file. Tests of crashes and later runs call WritePackedMessage with a cache of their own. The
// base, the cache and the file carry over from one pack to the next within a test.
const NetAddress kOwn{2, 300, 100, 5};
const NetAddress kHop{2, 300, 1, 0};
const NetAddress kOrig{2, 300, 5, 0};
const NetAddress kDest{2, 300, 77, 0};

// GoogleTest builds a new fixture for each test, so a test starts with an empty packet, a fresh
// cache and the same message header, and may change them without a cleanup.
class PacketWriterTest : public ::testing::Test {
 protected:
  // Being a member, it is in force before SetUp creates the packet. It is the same moment as the
  // run start that clock gets there.
  FixedClock fixed_clock_{"1734431400"};  // Tue 17 Dec 2024 10:30:00 UTC
  void SetUp() override {
    // The cache is initialised before CreatePacket uses it, and tz is set before its address goes
    // to the clock.
    ASSERT_TRUE(InitPacketCache(&packet));
    SetTimeZone(tz, "UTC0", 2024);
    clock = PackClockOfRunStart(PackDosDateTime({2024, 12, 17, 10, 30, 0}), &tz);
    base.h.from_name = "John Smith";
    base.h.to_name = "Jane Roe";
    base.h.subject = "Hello";
    base.h.date = "12-17-24";
    base.h.time = "09:15";
    name = dir / "0000000a.out";
    ASSERT_TRUE(CreatePacket(packet, 1, kOwn, kHop, "", "", "", name));
  }

  // The header addresses are kOrig and kDest, while kOwn is the system that packs. The Via line is
  // off so that tests can compare the whole text; those that want it set add_via.
  PackRequest Request() {
    PackRequest r;
    r.source.base = &base;
    r.source.kind = kBaseKindFido;
    // The base's own time has no seconds. These supply them, which is why the expected dates end
    // in 09:15:42.
    r.source.time_with_seconds = "09:15:42";
    r.own_address = kOwn;
    r.packet_file = name;
    r.add_via = false;
    r.packed_origin = kOrig;
    r.packed_destination = kDest;
    return r;
  }

  // Packs and returns the text of the last message in the packet.
  std::string PackText(const PackRequest& r) {
    // The checks here are EXPECT, not ASSERT, because an ASSERT returns without a value and cannot
    // stand in a function that returns a string.
    PackResult result;
    EXPECT_TRUE(WritePackedMessage(packet, r, lines, clock, &result));
    DumpedPacket d = DumpPacket(ReadFile(name));
    EXPECT_TRUE(d.ends_in_mark);
    // Without a message the function leaves before last_result is set, so last_result then still
    // holds the values of an earlier pack.
    if (d.messages.empty()) return "";
    last_result = result;
    return d.messages.back().text;
  }

  TempDir dir;
  // Shared by the packs of one test. A test that stands for a later run initialises a second
  // cache, which knows nothing about the file.
  PacketCache packet;
  TimeZone tz;
  PackClock clock;
  FakeMessageBase base;
  // Stands in for what the control-line reader gathers before packing. Packing changes it:
  // route_seen is false afterwards.
  ControlLineState lines;
  PackResult last_result;
  std::string name;
};

TEST_F(PacketWriterTest, FirstMessageStartsAtOffsets57And58) {
  base.text = "Hi Jane!\r";
  base.packet_attributes = 0x0001;
  PackRequest r = Request();
  std::string text = PackText(r);
  std::string bytes = ReadFile(name);
  // Offset 57 is the last byte of the 58-byte header, and the message type word 2 follows it
  // directly.
  EXPECT_EQ(bytes[57], '\0');
  EXPECT_EQ(WordAt(bytes, 58), 2);
  DumpedMessage m = DumpPacket(bytes).messages.at(0);
  EXPECT_EQ(m.offset, 58u);
  EXPECT_EQ(m.orig_node, 5);
  EXPECT_EQ(m.dest_node, 77);
  EXPECT_EQ(m.orig_net, 300);
  EXPECT_EQ(m.dest_net, 300);
  EXPECT_EQ(m.attr, 0x0001);
  EXPECT_EQ(m.cost, 0);
  EXPECT_EQ(m.date, "17 Dec 24  09:15:42");
  EXPECT_EQ(m.to, "Jane Roe");
  EXPECT_EQ(m.from, "John Smith");
  EXPECT_EQ(m.subject, "Hello");
  EXPECT_EQ(text, "Hi Jane!\r");
  // The count includes the NUL that closes the text, hence one more than the characters.
  EXPECT_EQ(last_result.text_bytes, text.size() + 1);
  // Header 58, fixed message words 14, then each string with its NUL: date 20, to 9, from 11,
  // subject 6 and the text. The last 2 bytes are the end mark.
  EXPECT_EQ(bytes.size(), 58 + 14 + 20 + 9 + 11 + 6 + text.size() + 1 + 2);
}

TEST_F(PacketWriterTest, PacketOf59BytesIsRefusedUntouched) {
  // An empty packet takes 60 bytes, 58 of header and 2 of end mark, so this one lacks half of its
  // mark.
  std::string small = ReadFile(name).substr(0, 59);
  WriteFile(name, small);
  SetFileDateByName(name, PackDosDateTime({2020, 1, 1, 0, 0, 0}));
  base.text = "text\r";
  PackResult result;
  // A value left by an earlier call must not survive a refusal, so the result starts with
  // something other than zero.
  result.text_bytes = 99;
  EXPECT_FALSE(WritePackedMessage(packet, Request(), lines, clock, &result));
  EXPECT_EQ(result.text_bytes, 0u);
  EXPECT_EQ(ReadFile(name), small);
  // The old file date shows that the refusal did not touch the file's time either.
  EXPECT_EQ(LocalDateOf(name), PackDosDateTime({2020, 1, 1, 0, 0, 0}));
}

TEST_F(PacketWriterTest, MessageYears) {
  struct Case {
    const char* date;
    int current_year;
    bool new_years_eve;
    int year;
  };
  // Two-digit years split at 80: 80 gives 1980 and 79 gives 2079. A year that lies too far ahead
  // becomes the run's year, as 2026 does on 31 December 2024.
  const Case cases[] = {
      {"12-31-79", 2024, false, 2024},  // 2079 lies beyond the run's year
      {"12-31-79", 1999, false, 2079},  // before 2000 the rule is off
      {"01-01-80", 2024, false, 1980},
      {"01-01-25", 2024, true, 2025},   // on 31 December next year's mail is fine
      {"01-01-26", 2024, true, 2024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    base.h.date = c.date;
    DosDateTime start = PackDosDateTime({c.current_year, 12, c.new_years_eve ? 31 : 17, 10, 0, 0});
    // Only the date is worked out here. The clock is a temporary one built for the case, so the
    // fixture's clock keeps 17 December 2024.
    DateTimeParts parts = PackedMessageDate(Request().source, PackClockOfRunStart(start, &tz));
    EXPECT_EQ(parts.year, c.year);
  }
  base.h.date = "12-31-79";
  PackText(Request());
  // The same rule through a whole pack: only the year is replaced, day and month stay.
  EXPECT_EQ(DumpPacket(ReadFile(name)).messages[0].date, "31 Dec 24  09:15:42");
}

TEST_F(PacketWriterTest, TrailingEmptyLinesAreLeftOutAndTheNextMessageFollows) {
  base.text = "Hello\r\r\r\r\r\r";
  // The first of the six CRs ends the line Hello and stays; the five empty lines after it go.
  EXPECT_EQ(PackText(Request()), "Hello\r");
  base.text = "Second\r";
  base.h.subject = "Two";
  PackText(Request());
  DumpedPacket d = DumpPacket(ReadFile(name));
  // DumpPacket stops at the first zero type word. Two messages are found only if the second one
  // was written over the old end mark and not behind it.
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].text, "Hello\r");
  EXPECT_EQ(d.messages[1].subject, "Two");
  EXPECT_EQ(d.messages[1].text, "Second\r");
  EXPECT_TRUE(d.ends_in_mark);
}

TEST_F(PacketWriterTest, TrailingEmptyLinesBeforeTheViaLineAreLeftOut) {
  base.text = "Hello\r\r\r\r\r\r";
  PackRequest r = Request();
  r.add_via = true;
  std::string text = PackText(r);
  // Seven characters are the five letters, one CR and the \x01 that opens the Via line, so no
  // empty line stands between them.
  EXPECT_EQ(text.substr(0, 7), "Hello\r\x01");
  EXPECT_EQ(last_result.text_bytes, text.size() + 1);
}

// A final CR is added where the base's text has none, so what follows would begin on a line of its
// own.
TEST_F(PacketWriterTest, LastLineWithoutCrGetsOne) {
  base.text = "line one\rlast line";
  EXPECT_EQ(PackText(Request()), "line one\rlast line\r");
}

TEST_F(PacketWriterTest, RoutingLineRewrite) {
  struct Case {
    const char* what;
    bool local;
    bool keep_route;
    std::string expected;
  };
  // The local attribute adds the #ROUTE-PRIM line with the full original list. keep_route adds a
  // #ROUTE line with the addresses behind the current hop, and without it the command disappears.
  // Both are written without the colon of the source line.
  const Case cases[] = {
      {"local, keep route", true, true,
       "\x01#ROUTE-PRIM 2:300/1 2:300/2 2:300/3\r\x01#ROUTE 2:300/2 2:300/3\rBody\r"},
      {"local, no keep route", true, false, "\x01#ROUTE-PRIM 2:300/1 2:300/2 2:300/3\rBody\r"},
      {"transit, keep route", false, true, "\x01#ROUTE 2:300/2 2:300/3\rBody\r"},
      {"transit, no keep route", false, false, "Body\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base.text = "\x01#ROUTE: 2:300/1 2:300/2 2:300/3\rBody\r";
    // The base is shared by the cases, so the attribute is set or cleared in each of them.
    base.h.SetAttribute(Attribute::kLocal, c.local);
    lines = ControlLineState{};
    lines.route_seen = true;
    lines.route_line = "#ROUTE: 2:300/1 2:300/2 2:300/3";
    // Words count from 1 with the keyword as the first. Index 2 is therefore 2:300/1, and the
    // rewritten line begins with 2:300/2.
    lines.route_word_index = 2;
    PackRequest r = Request();
    r.keep_route = c.keep_route;
    EXPECT_EQ(PackText(r), c.expected);
    // The captured command is used up by the pack, so it cannot be applied to the next message by
    // mistake. This is also why each case fills lines anew.
    EXPECT_FALSE(lines.route_seen);
  }
}

TEST_F(PacketWriterTest, OnlyTheCapturedRoutingLineIsRewritten) {
  // The reader refused the first line (a word that is no address) and kept the second.
  base.text = "\x01#ROUTE: somewhere\r\x01#ROUTE 2:300/1 2:300/9\r\x01#ROUTE 2:300/8\rBody\r";
  lines.route_seen = true;
  // The line is kept without its leading \x01. It equals the second line of the text, so that one
  // loses 2:300/1 while the lines before and after it pass unchanged.
  lines.route_line = "#ROUTE 2:300/1 2:300/9";
  lines.route_word_index = 2;
  PackRequest r = Request();
  r.keep_route = true;
  EXPECT_EQ(PackText(r),
            "\x01#ROUTE: somewhere\r\x01#ROUTE 2:300/9\r\x01#ROUTE 2:300/8\rBody\r");
}

TEST_F(PacketWriterTest, FlagsLineMerging) {
  // Turns bit numbers into a mask; for example bit 2 gives 4, which is the code CRA below.
  auto mask = [](std::initializer_list<int> bits) {
    uint32_t m = 0;
    for (int b : bits) m |= 1u << b;
    return m;
  };
  ControlLineState captured;
  captured.flags_seen = true;
  // The literal is split because F is a hex digit: written in one piece, \x01F would be read as a
  // single escape.
  captured.flags_line = "\x01" "FLAGS DIR";
  // DIR is in the captured line and in the mask but appears once. Only the missing IMM is
  // appended, so the existing order of codes stays.
  EXPECT_EQ(MergedFlagsLine(captured, mask({kFlagsBitImm, kFlagsBitDir})), "\x01" "FLAGS DIR IMM");
  EXPECT_EQ(MergedFlagsLine(ControlLineState{}, mask({2})), "\x01" "FLAGS CRA");
  EXPECT_EQ(MergedFlagsLine(ControlLineState{}, 0), "");

  // In the packet the merged line comes first and the text's own FLAGS line is dropped.
  base.text = "\x01MSGID: 2:300/5 12345678\r\x01" "FLAGS DIR\rBody\r";
  base.flags_mask = mask({kFlagsBitDir});
  lines = captured;
  PackRequest r = Request();
  // The mask of the base repeats the DIR of the captured line, and the request adds IMM. The
  // packed line joins all three sources.
  r.extra_flags = mask({kFlagsBitImm});
  EXPECT_EQ(PackText(r), "\x01" "FLAGS DIR IMM\r\x01MSGID: 2:300/5 12345678\rBody\r");
}

TEST_F(PacketWriterTest, TwoNoticesStandBeforeTheFirstTextLine) {
  base.text = "\x01MSGID: 2:300/5 12345678\rHi Jane!\r";
  PackRequest r = Request();
  // Each notice gets an empty line before and after it, so two of them leave two empty lines in
  // between. They come after the control lines, and the address shown is the request's
  // own_address.
  r.notice1 = "first notice";
  r.notice2 = "second notice";
  EXPECT_EQ(PackText(r),
            "\x01MSGID: 2:300/5 12345678\r"
            "\r"
            "Korvane on 2:300/100.5 notifies: first notice\r"
            "\r"
            "\r"
            "Korvane on 2:300/100.5 notifies: second notice\r"
            "\r"
            "Hi Jane!\r");
}

TEST_F(PacketWriterTest, ToAndFromLinesAreCaptured) {
  base.text = "To: Jane Roe \rTO: Somebody Else\rFROM:   John Smith\rText\r";
  PackText(Request());
  // The first To line wins over the later TO line. The keyword is matched in any case, and blanks
  // around the name are cut off.
  EXPECT_EQ(last_result.to_line, "Jane Roe");
  EXPECT_EQ(last_result.from_line, "John Smith");
}

TEST_F(PacketWriterTest, UnpackedFromLinesAreDroppedFromDynamicMail) {
  base.text = "Body\r\x01KVR\xF9Unpacked from 2:300/1\r";
  PackRequest r = Request();
  r.dynamic = true;
  EXPECT_EQ(PackText(r), "Body\r");
  // The same text is packed again into the same packet. PackText returns the last message, so the
  // first one does not disturb the comparison.
  r.dynamic = false;
  EXPECT_EQ(PackText(r), "Body\r\x01KVR\xF9Unpacked from 2:300/1\r");
}

TEST_F(PacketWriterTest, JamMessageGetsAddressLinesAndItsTraceBeforeOurVia) {
  const std::string prefix = "\x01MSGID: 2:300/5.3 1a2b3c4d\r\x01Via 2:5020/1 @20241217.090000\r"
                             "\x01PATH: 5020/1\r";
  base.text = prefix + "Hello\r";
  PackRequest r = Request();
  r.source.kind = kBaseKindJam;
  r.source.jam_date_written = 1734426942;  // 17 Dec 2024 09:15:42
  // The prefix stands here and at the front of the text, yet its lines come out once. MSGID stays
  // on top, while Via and PATH move behind the body to keep the trace in order before our own Via.
  r.source.jam_control_prefix = prefix;
  r.packed_origin = NetAddress{2, 300, 5, 3};
  // INTL names the destination first and carries no points; these go into FMPT 3 for the origin
  // and TOPT 4 for the destination.
  r.packed_destination = NetAddress{1, 100, 2, 4};
  r.add_via = true;
  std::string text = PackText(r);
  EXPECT_EQ(text,
            "\x01INTL 1:100/2 2:300/5\r\x01" "FMPT 3\r\x01TOPT 4\r"
            "\x01MSGID: 2:300/5.3 1a2b3c4d\rHello\r"
            "\x01Via 2:5020/1 @20241217.090000\r\x01PATH: 5020/1\r"
            "\x01Via Korvane/W32 0.50b 2:300/100.5, 17 Dec 2024 10:30:00 UTC +0000\r");
  EXPECT_EQ(DumpPacket(ReadFile(name)).messages[0].date, "17 Dec 24  09:15:42");
}

TEST_F(PacketWriterTest, ViaLineOfTheExample) {
  DosDateTime utc = PackDosDateTime({2024, 12, 17, 10, 30, 0});
  // The last argument is seconds west of UTC, so its sign is the reverse of the printed one:
  // -10800 gives +0300, and 19800 below gives -0530.
  EXPECT_EQ(FormatOwnViaLine(kOwn, "", utc, -3 * 3600),
            "\x01Via Korvane/W32 0.50b 2:300/100.5, 17 Dec 2024 10:30:00 UTC +0300");
  EXPECT_EQ(FormatOwnViaLine(kOwn, "fidonet", utc, 0),
            "\x01Via Korvane/W32 0.50b 2:300/100.5@fidonet, 17 Dec 2024 10:30:00 UTC +0000");
  EXPECT_EQ(FormatOwnViaLine(kOwn, "", utc, 5 * 3600 + 1800),
            "\x01Via Korvane/W32 0.50b 2:300/100.5, 17 Dec 2024 10:30:00 UTC -0530");

  // From the clock: 13:30 local in a zone three hours east of UTC.
  setenv("TZ", "MSK-3", 1);
  PlatformResetTimeZone();
  TimeZone east;
  SetTimeZone(east, "MSK-3", 2024);
  // A copy, so that the fixture's clock keeps its UTC zone.
  PackClock c = clock;
  c.tz = &east;
  EXPECT_EQ(OwnViaLine(kOwn, "", c),
            "\x01Via Korvane/W32 0.50b 2:300/100.5, 17 Dec 2024 10:30:00 UTC +0300");
  // TZ belongs to the whole process. Left at MSK-3 it would reach the tests that run after this
  // one.
  setenv("TZ", "UTC0", 1);
  PlatformResetTimeZone();
}

TEST_F(PacketWriterTest, PacketKeepsTheDateOfItsOldestMessage) {
  base.text = "one\r";
  base.h.date = "12-01-24";
  PackText(Request());
  // DOS times count seconds in steps of two, so the even 42 is kept exactly.
  DosDateTime first = PackDosDateTime({2024, 12, 1, 9, 15, 42});
  EXPECT_EQ(LocalDateOf(name), first);
  base.h.date = "12-10-24";
  PackText(Request());
  // A message of 10 December is newer than the one of 1 December and leaves the file date alone;
  // the one of 30 November moves it back.
  EXPECT_EQ(LocalDateOf(name), first);
  base.h.date = "11-30-24";
  PackText(Request());
  EXPECT_EQ(LocalDateOf(name), PackDosDateTime({2024, 11, 30, 9, 15, 42}));
}

TEST_F(PacketWriterTest, HalfWrittenMessageIsCutOffBeforeAppending) {
  base.text = "complete\r";
  PackText(Request());
  std::string good = ReadFile(name);
  // A crash in the middle of the next message: its header and part of its text, no end.
  PacketCache other;
  ASSERT_TRUE(InitPacketCache(&other));
  // The 2-byte end mark is cut off and replaced by a message start: 4 bytes and 10 zeros make the
  // 14 fixed bytes, then comes a date without its NUL. The length 4 is given because the literal
  // contains NULs.
  WriteFile(name, good.substr(0, good.size() - 2) + std::string("\x02\x00\x05\x00", 4) +
                      std::string(10, '\0') + "17 Dec 24");
  base.text = "next\r";
  PackResult result;
  ASSERT_TRUE(WritePackedMessage(other, Request(), lines, clock, &result));
  EXPECT_TRUE(result.repaired);
  DumpedPacket d = DumpPacket(ReadFile(name));
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].text, "complete\r");
  EXPECT_EQ(d.messages[1].text, "next\r");
  EXPECT_TRUE(d.ends_in_mark);
}

TEST_F(PacketWriterTest, PacketsBeyondTheBufferGrowMessageByMessage) {
  std::string body;
  for (int i = 0; i < 8; ++i) {
    body += "A line of text that fills the packet a little more. " + std::to_string(i) + "\r";
  }
  const int count = 300;  // about 140 KB: more than two buffers
  for (int i = 0; i < count; ++i) {
    // Three CRs make two empty lines to trim in each message, wherever it falls relative to the
    // buffer.
    base.text = body + "Number " + std::to_string(i) + "\r\r\r";
    PackResult result;
    // Messages 99, 199 and 299 go through a new cache. The next pack through the old cache must
    // then find the end of a packet that has grown without it.
    if (i % 100 == 99) {
      // A packet from an earlier run: read through before it is extended.
      PacketCache fresh;
      ASSERT_TRUE(InitPacketCache(&fresh));
      ASSERT_TRUE(WritePackedMessage(fresh, Request(), lines, clock, &result));
      EXPECT_FALSE(result.repaired);
    } else {
      ASSERT_TRUE(WritePackedMessage(packet, Request(), lines, clock, &result));
    }
  }
  std::string bytes = ReadFile(name);
  // Guards the test itself: a smaller file would not reach past two buffers.
  ASSERT_GT(bytes.size(), 2u * kPacketBufferSize);
  DumpedPacket d = DumpPacket(bytes);
  ASSERT_EQ(d.messages.size(), static_cast<size_t>(count));
  EXPECT_TRUE(d.ends_in_mark);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(d.messages[i].text, body + "Number " + std::to_string(i) + "\r") << i;
  }
}

TEST_F(PacketWriterTest, PacketCutAnywhereIsMendedBeforeTheNextMessage) {
  for (const char* t : {"one\r", "two\r\x01MSGID: 2:300/5 00000000\r"}) {
    base.text = t;
    PackText(Request());
  }
  const std::string whole = ReadFile(name);
  // The first message is 65 bytes long with its text, so the second begins at 123. Cuts start
  // there and leave the first one whole.
  const size_t second = DumpPacket(whole).messages[1].offset;
  base.text = "three\r";
  for (size_t cut = second; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteFile(name, whole.substr(0, cut));
    PacketCache fresh;  // as in the next run after a crash
    ASSERT_TRUE(InitPacketCache(&fresh));
    PackResult result;
    ASSERT_TRUE(WritePackedMessage(fresh, Request(), lines, clock, &result));
    DumpedPacket d = DumpPacket(ReadFile(name));
    ASSERT_TRUE(d.ends_in_mark);
    // A cut of one or two bytes harms only the end mark, so the second message is kept. Any
    // earlier cut loses part of it and the repair drops it.
    const bool second_complete = cut >= whole.size() - 2;
    // The loop ends before the full size, so a repair is expected at each cut.
    EXPECT_EQ(result.repaired, cut != whole.size());
    ASSERT_EQ(d.messages.size(), second_complete ? 3u : 2u);
    EXPECT_EQ(d.messages.front().text, "one\r");
    EXPECT_EQ(d.messages.back().text, "three\r");
  }
}

// The append as the scan makes it: the packet held from its check (or its making) to the end of
// the append is opened once and written once per step, the journal's header comes from the same
// descriptor, and the bytes and the file time are those of the plain calls.
TEST_F(PacketWriterTest, AHeldPacketIsOpenedOnceAndGivesTheSameBytes) {
  base.text = "Held\r";
  const std::string plain = dir / "plain.out";
  PacketCache other;
  ASSERT_TRUE(InitPacketCache(&other));
  // The reference packet is made and filled by the plain calls through a cache of its own, so the
  // two ways share no open file.
  ASSERT_TRUE(CreatePacket(other, 1, kOwn, kHop, "", "", "", plain));
  PackRequest r = Request();
  r.packet_file = plain;
  PackResult result;
  ASSERT_TRUE(WritePackedMessage(other, r, lines, clock, &result));

  const std::string held = dir / "held.out";
  FaultDisk counter;
  {
    DiskScope scope(counter);
    ASSERT_EQ(OpenPacketForAppend(packet, held, nullptr), PacketState::kMissing);
    ASSERT_TRUE(CreatePacketForAppend(packet, 1, kOwn, kHop, "", "", "", held));
    EXPECT_EQ(AppendingPacketHeader(packet), ReadFile(plain).substr(0, kPacketHeaderSize));
    r.packet_file = held;
    ASSERT_TRUE(WritePackedMessage(packet, r, lines, clock, &result));
  }
  EXPECT_EQ(counter.Count(DiskCall::kOpen), 2);   // the miss, the exclusive making
  EXPECT_EQ(counter.Count(DiskCall::kWrite), 2);  // the header, the message
  // The append ends the hold: a descriptor left open would still belong to this packet when the
  // next one is handled.
  EXPECT_FALSE(packet.appending.file.IsOpen());
  EXPECT_EQ(ReadFile(held), ReadFile(plain));
  EXPECT_EQ(LocalDateOf(held), LocalDateOf(plain));

  base.text = "Again\r";
  r.packet_file = plain;
  ASSERT_TRUE(WritePackedMessage(other, r, lines, clock, &result));
  FaultDisk again;
  {
    DiskScope scope(again);
    ASSERT_EQ(OpenPacketForAppend(packet, held, nullptr), PacketState::kReady);
    EXPECT_EQ(AppendingPacketHeader(packet), ReadFile(plain).substr(0, kPacketHeaderSize));
    r.packet_file = held;
    ASSERT_TRUE(WritePackedMessage(packet, r, lines, clock, &result));
  }
  // Reading the header back needs no second open, since it comes from the packet already held.
  EXPECT_EQ(again.Count(DiskCall::kOpen), 1);
  EXPECT_EQ(again.Count(DiskCall::kWrite), 1);
  EXPECT_FALSE(packet.appending.file.IsOpen());
  EXPECT_EQ(ReadFile(held), ReadFile(plain));
  EXPECT_EQ(LocalDateOf(held), LocalDateOf(plain));
}

TEST_F(PacketWriterTest, NoPacketNoFile) {
  PackRequest r = Request();
  r.packet_file = dir / "absent.out";
  PackResult result;
  // Packing does not create a packet. A caller that has none must make it first, as SetUp does.
  EXPECT_FALSE(WritePackedMessage(packet, r, lines, clock, &result));
  EXPECT_FALSE(Exists(r.packet_file));
}

}  // namespace
}  // namespace korvane::test
