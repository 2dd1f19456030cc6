// The JAM base: its four files byte by byte, round trips, subfields as control lines before
// the text, the keyword table of WriteControlLine, long texts, deletion, the index walk, blocks
// read ahead against later writes, and the Sent marks of kept messages made in one pass.
#include "msgbase/jam_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform.h"
#include "msgbase/jam_crc.h"
#include "tests/support/bytes_at.h"
#include "tests/support/counted_sleep.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr const char* kNow = "1797595200";  // 2026-12-18 12:00:00 UTC
constexpr uint32_t kNowUnix = 1797595200u;
constexpr size_t kAttributeAt = 52;  // in a fixed header
constexpr size_t kProcessedAt = 44;
constexpr size_t kNumberAt = 48;

class JamBaseTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{kNow};
  // path_ carries no extension. The base is opened by this stem, and the tests append .jhr, .jdt,
  // .jdx or .jlr to look at the raw files.
  void SetUp() override {
    path_ = tmp_ / "bases/netmail";
  }

  std::unique_ptr<JamMsgBase> OpenBase(bool create = false) { return OpenBaseAt(path_, create); }
  std::unique_ptr<JamMsgBase> OpenBaseAt(const std::string& path, bool create = false) {
    MessageBaseOptions options;
    options.control_line_hook = [this](const std::string& l) { seen_.push_back(l); };
    auto base = std::make_unique<JamMsgBase>(options);
    base->SetPath(path);
    if (create) {
      EXPECT_TRUE(base->CreateBase().ok());
    }
    EXPECT_TRUE(base->Prepare().ok());
    base->SetMode(MessageMode::kNetmail);
    return base;
  }

  // Messages with subfields of the given sizes (a PID that long) and one line of text each.
  void MakeBase(const std::string& path, const std::vector<size_t>& pid_sizes) {
    JamMsgBase writer;
    writer.SetPath(path);
    ASSERT_TRUE(writer.CreateBase().ok());
    ASSERT_TRUE(writer.Prepare().ok());
    writer.SetMode(MessageMode::kNetmail);
    for (size_t i = 0; i < pid_sizes.size(); ++i) {
      ASSERT_TRUE(writer.CreateMessage().ok());
      MessageHeader h = writer.Header();
      h.to_name = "To " + std::to_string(i + 1);
      h.from_name = "From";
      h.destination = {2, 5020, static_cast<uint16_t>(i + 1), 0};
      EXPECT_TRUE(writer.WriteHeader(h).ok());
      writer.WriteControlLine("\x01MSGID: 2:5020/9999 " + std::to_string(1000 + i));
      writer.WriteControlLine("\x01PID: " + std::string(pid_sizes[i], 'p'));
      writer.WriteLine("text " + std::to_string(i + 1));
      ASSERT_TRUE(writer.FinishMessage().ok());
    }
  }

  // The offset of message n's fixed header (from the index).
  uint32_t HeaderOffset(const std::string& path, uint32_t n) {
    return LongAt(ReadFile(path + ".jdx"), (n - 1) * 8 + 4);
  }

  // The base's lock taken as another program takes it (a byte-range lock on the first byte of
  // .jhr, without a share lock on the file): its descriptor, -1 when it could not be had.
  int LockElsewhere(const std::string& path) {
    const int fd = open((path + ".jhr").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Message n of `base` opened and kept for its Sent mark.
  void OpenAndKeep(JamMsgBase& base, uint32_t n) {
    base.GotoMessage(n);
    ASSERT_TRUE(base.OpenMessage().ok());
    base.KeepForSentMark();
  }

  // Rewinds first, so it works wherever an earlier read stopped, and leaves the base at the end of
  // its text. Control lines are included, with their leading \x01. A line longer than the limit of
  // 254 would come back in pieces.
  std::vector<std::string> Lines(MessageBase& base) {
    std::vector<std::string> lines;
    std::string s;
    base.RewindText();
    while (!base.EndOfText()) {
      base.ReadLine(254, &s);
      lines.push_back(s);
    }
    return lines;
  }

  TempDir tmp_;
  std::string path_;
  std::vector<std::string> seen_;
};

TEST_F(JamBaseTest, FourFilesByteByByte) {
  auto base = OpenBase(true);
  EXPECT_EQ(ListDir(tmp_ / "bases"),
            (std::vector<std::string>{"netmail.jdt", "netmail.jdx", "netmail.jhr", "netmail.jlr"}));
  ASSERT_TRUE(base->CreateMessage().ok());
  MessageHeader header = base->Header();
  header.origin = {2, 5020, 1, 3};
  // Point 0 is left out when the address is stored: this one becomes 1:234/5, while the origin
  // with point 3 becomes 2:5020/1.3.
  header.destination = {1, 234, 5, 0};
  header.from_name = "Ann";
  header.to_name = "Bob";
  header.subject = "Hi";
  header.date = "12-18-26";
  header.time = "11:30";
  header.SetAttribute(Attribute::kPrivate, true);
  EXPECT_TRUE(base->WriteHeader(header).ok());
  base->WriteControlLine("\x01MSGID: 2:5020/1.3 0badf00d");
  // INTL leaves no subfield of its own. The line names 2:5020/1, yet the stored OADDRESS is
  // 2:5020/1.3, with the point given in the header.
  base->WriteControlLine("INTL 1:234/5 2:5020/1");
  base->WriteText("text");  // no final CR
  ASSERT_TRUE(base->FinishMessage().ok());
  EXPECT_EQ(base->CurrentNumber(), 1u);
  base.reset();

  const std::string jhr = ReadFile(path_ + ".jhr");
  const std::string jdt = ReadFile(path_ + ".jdt");
  const std::string jdx = ReadFile(path_ + ".jdx");
  EXPECT_EQ(ReadFile(path_ + ".jlr"), "");
  // The text ended without a CR, so finishing the message added \r\n: 4 + 2 = 6 bytes, the text
  // length checked below. A text that already ends in CR is stored unchanged, as the long text
  // test shows.
  EXPECT_EQ(jdt, "text\r\n");
  // 1024 bytes of file header and 76 of fixed message header. The assertion stops the test before
  // the substr and LongAt calls below could run past the end of a short file.
  ASSERT_GE(jhr.size(), 1024u + 76u);
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(LongAt(jhr, 4), kNowUnix);     // date created
  // Creating the base leaves the counter at 0; the one finished message makes it 1.
  EXPECT_EQ(LongAt(jhr, 8), 1u);           // modification counter
  EXPECT_EQ(LongAt(jhr, 12), 1u);          // active messages
  EXPECT_EQ(LongAt(jhr, 16), 0xFFFFFFFFu); // password checksum
  EXPECT_EQ(LongAt(jhr, 20), 1u);          // base message number
  EXPECT_EQ(jhr.substr(24, 1000), std::string(1000, '\0'));
  // From here on offsets count from the start of the first message header, not from the start of
  // the file.
  const std::string h = jhr.substr(1024);
  // Each subfield: LoID, HiID 0, DatLen, the data.
  static constexpr char kSubfields[] =
      "\x04\x00\x00\x00\x13\x00\x00\x00" "2:5020/1.3 0badf00d"  // MSGID
      "\x03\x00\x00\x00\x03\x00\x00\x00" "Bob"                  // RECEIVERNAME
      "\x02\x00\x00\x00\x03\x00\x00\x00" "Ann"                  // SENDERNAME
      "\x06\x00\x00\x00\x02\x00\x00\x00" "Hi"                   // SUBJECT
      "\x01\x00\x00\x00\x07\x00\x00\x00" "1:234/5"              // DADDRESS
      "\x00\x00\x00\x00\x0a\x00\x00\x00" "2:5020/1.3";          // OADDRESS
  // The data holds zero bytes, so the length comes from sizeof, less the closing zero, and not
  // from a C string scan. The literals above are split after each length because a hex escape
  // would otherwise swallow digits that follow it, such as the 2 of 2:5020. MSGID stands first
  // although WriteHeader was called before it: the header's own subfields are stored behind the
  // control lines.
  const std::string subfields(kSubfields, sizeof kSubfields - 1);
  EXPECT_EQ(h.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(GetLe16(h.data() + 4), 1);                      // revision
  EXPECT_EQ(LongAt(h, 8), subfields.size());                  // SubfieldLen
  // The checksum covers the value alone, without the \x01 and the keyword.
  EXPECT_EQ(LongAt(h, 16), JamCrc("2:5020/1.3 0badf00d"));    // MSGID checksum
  // No REPLY line was written, and all ones marks the missing checksum.
  EXPECT_EQ(LongAt(h, 20), 0xFFFFFFFFu);                      // REPLY checksum
  // Taken from the header's date and time, 30 minutes before the fixed clock, whereas the date
  // processed is the clock itself.
  EXPECT_EQ(LongAt(h, 36), 1797593400u);                      // date written 2026-12-18 11:30
  EXPECT_EQ(LongAt(h, 44), kNowUnix);                         // date processed
  EXPECT_EQ(LongAt(h, 48), 1u);                               // message number
  EXPECT_EQ(LongAt(h, 52), kJamPrivate | kJamTypeNet);        // attribute
  EXPECT_EQ(LongAt(h, 60), 0u);                               // text offset
  EXPECT_EQ(LongAt(h, 64), 6u);                               // text length
  EXPECT_EQ(LongAt(h, 68), 0xFFFFFFFFu);                      // password checksum
  // Compares up to the end of the file, so it also proves that nothing follows the last subfield.
  EXPECT_EQ(h.substr(76), subfields);
  // An index record pairs the checksum of the recipient's name with the offset of the message
  // header in .jhr. The checksum ignores case, so bob and Bob lead to the same record.
  EXPECT_EQ(jdx, EncodeJamIndex({JamCrc("bob"), 1024}));
  EXPECT_EQ(JamCrc("Bob"), JamCrc("bob"));
}

TEST_F(JamBaseTest, RoundTripWithPrefixLinesFirst) {
  MessageHeader h;
  h.from_name = std::string(70, 'F');
  h.to_name = "Bob Receiver";
  h.subject = "Round trip";
  h.date = "01-01-39";  // beyond 2038: dates are unsigned 32-bit
  h.time = "23:59";
  h.origin = {2, 5020, 1, 3};
  h.destination = {1, 234, 5, 7};
  h.cost = 3;
  h.reply_to = 4;
  h.first_reply = 5;
  for (Attribute a : {Attribute::kPrivate, Attribute::kCrash, Attribute::kReceived, Attribute::kFileAttach,
                      Attribute::kLocal, Attribute::kAuditRequest, Attribute::kIsReturnReceipt}) {
    h.SetAttribute(a, true);
  }
  {
    auto base = OpenBase(true);
    ASSERT_TRUE(base->CreateMessage().ok());
    EXPECT_TRUE(base->WriteHeader(h).ok());
    base->WriteControlLine("\x01MSGID: 2:5020/1.3 abcd");
    base->WriteControlLine("REPLY: 1:234/5 1234");
    base->WriteControlLine("REPLYADDR user@example.org");
    base->WriteControlLine("PID: Tool 1.0");
    base->WriteControlLine("FLAGS DIR");
    base->WriteControlLine("\x01PATH: 5020/1");
    base->WriteControlLine("  TZUTC: 0100  ");
    base->WriteLine("Body line");
    ASSERT_TRUE(base->FinishMessage().ok());
  }
  auto base = OpenBase();
  base->GotoMessage(0);
  ASSERT_EQ(base->CurrentNumber(), 1u);
  ASSERT_TRUE(base->OpenMessage().ok());
  MessageHeader got = base->Header();
  EXPECT_EQ(got.from_name, std::string(65, 'F'));
  EXPECT_EQ(got.to_name, h.to_name);
  EXPECT_EQ(got.subject, h.subject);
  EXPECT_EQ(got.date, "01-01-39");
  EXPECT_EQ(got.time, "23:59");
  EXPECT_EQ(got.origin, h.origin);
  EXPECT_EQ(got.destination, h.destination);
  h.SetAttribute(Attribute::kIsReturnReceipt, false);  // JAM has no such bit
  EXPECT_EQ(got.attributes, h.attributes);
  EXPECT_EQ(got.flags_mask, 1u << kFlagsBitDir);
  EXPECT_EQ(got.cost, 3);
  EXPECT_EQ(got.reply_to, 4u);
  EXPECT_EQ(got.first_reply, 5u);
  EXPECT_EQ(base->PacketAttributes(), kFtsPrivate | kFtsCrash | kFtsFileAttach | kFtsAuditRequest);
  EXPECT_EQ(base->StoredHeader().msgid_crc, JamCrc("2:5020/1.3 abcd"));
  EXPECT_EQ(base->StoredHeader().reply_crc, JamCrc("1:234/5 1234"));
  const std::vector<std::string> want_lines = {"MSGID: 2:5020/1.3 abcd", "REPLY: 1:234/5 1234",
                                               "REPLYADDR user@example.org", "PID: Tool 1.0", "FLAGS: DIR",
                                               "PATH: 5020/1", "TZUTC: 0100"};
  EXPECT_EQ(seen_, want_lines);
  std::vector<std::string> lines = Lines(*base);
  ASSERT_EQ(lines.size(), want_lines.size() + 1);
  for (size_t i = 0; i < want_lines.size(); ++i) EXPECT_EQ(lines[i], "\x01" + want_lines[i]);
  EXPECT_EQ(lines.back(), "Body line");
  std::string s;
  base->RewindText();
  base->ReadTextLine(80, &s);
  EXPECT_EQ(s, "Body line");
}

TEST_F(JamBaseTest, SubfieldsBeyond32767AreDropped) {
  auto base = OpenBase(true);
  ASSERT_TRUE(base->CreateMessage().ok());
  size_t used = 0, fit = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "X-FILL" + std::to_string(i) + " " + std::string(200, 'f');
    base->WriteControlLine(line);
    if (used + 8 + line.size() <= kJamMaxSubfields) {
      used += 8 + line.size();
      ++fit;
    }
  }
  MessageHeader h = base->Header();
  h.to_name = std::string(60, 'B');  // still fits behind them
  EXPECT_TRUE(base->WriteHeader(h).ok());
  ASSERT_TRUE(base->FinishMessage().ok());
  EXPECT_EQ(base->StoredHeader().subfield_len, used + 8 + 60);
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  ASSERT_EQ(seen_.size(), fit);
  EXPECT_EQ(seen_.front().substr(0, 8), "X-FILL0 ");
  EXPECT_EQ(seen_.back().substr(0, 10), "X-FILL" + std::to_string(fit - 1) + " ");
  EXPECT_EQ(base->Header().to_name, std::string(60, 'B'));
  EXPECT_LE(base->ControlPrefix().size(), kJamMaxSubfields);
}

TEST_F(JamBaseTest, LongTextGoesThroughATemporaryFile) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\r";
  {
    auto base = OpenBase(true);
    ASSERT_TRUE(base->CreateMessage().ok());
    MessageHeader h = base->Header();
    h.to_name = "Bob";
    EXPECT_TRUE(base->WriteHeader(h).ok());
    base->WriteText(text);
    ASSERT_TRUE(base->FinishMessage().ok());
  }
  EXPECT_EQ(ListDir(tmp_ / "bases").size(), 4u);  // the temporary file is gone
  EXPECT_EQ(ReadFile(path_ + ".jdt"), text);
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  std::string back;
  while (!base->EndOfText()) {
    const uint8_t c = base->ReadChar();
    if (!base->EndOfText() || c != 0) back.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(back, text);
}

// An opened message's text is read in one go; its lines (wrapped after a blank, cut hard, with
// bytes 0 and 10 skipped, across the 32 KB window) are those of the window-by-window reading
// that follows the writing of a message.
TEST_F(JamBaseTest, TextReadAtOnceGivesTheLinesOfTheWindowReading) {
  std::string text;
  for (int i = 0; text.size() < 70000; ++i) {
    text += "word" + std::to_string(i) + (i % 7 == 0 ? "\r" : " ");
    if (i % 97 == 0) text += std::string(300, 'x');
    if (i % 89 == 0) text += std::string("a\0b\nc");
  }
  auto read_all = [](MessageBase& base) {
    std::vector<std::string> lines;
    std::string s;
    base.RewindText();
    while (!base.EndOfText()) {
      base.ReadLine(79, &s);
      lines.push_back(s + (base.LineContinues() ? "+" : "."));
    }
    return lines;
  };
  std::vector<std::string> written;
  {
    auto base = OpenBase(true);
    ASSERT_TRUE(base->CreateMessage().ok());
    MessageHeader h = base->Header();
    h.to_name = "Bob";
    EXPECT_TRUE(base->WriteHeader(h).ok());
    base->WriteLine("\x01MSGID: 2:5020/100 12345678");
    base->WriteText(text);
    ASSERT_TRUE(base->FinishMessage().ok());
    written = read_all(*base);
  }
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  const std::vector<std::string> opened = read_all(*base);
  EXPECT_GT(opened.size(), 1000u);
  EXPECT_EQ(opened, written);
}

TEST_F(JamBaseTest, WalkDeleteSaveHeaderAndFind) {
  auto base = OpenBase(true);
  for (const char* to : {"Ann", "Bob", "ann", "Cid"}) {
    ASSERT_TRUE(base->CreateMessage().ok());
    MessageHeader h = base->Header();
    h.to_name = to;
    EXPECT_TRUE(base->WriteHeader(h).ok());
    base->WriteLine(to);
    ASSERT_TRUE(base->FinishMessage().ok());
  }
  EXPECT_EQ(base->MessageCount(), 4u);
  EXPECT_EQ(base->HighestNumber(), 4u);
  base->GotoMessage(2);
  EXPECT_TRUE(base->OpenMessage().ok());
  EXPECT_TRUE(base->DeleteMessage().ok());
  EXPECT_TRUE(base->IsDeleted());
  EXPECT_EQ(base->MessageCount(), 3u);
  std::vector<uint32_t> walked;
  for (base->GotoMessage(0); base->HasMessage(); base->NextMessage()) walked.push_back(base->CurrentNumber());
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 3, 4}));
  base->GotoMessage(3);
  base->PrevMessage();
  EXPECT_EQ(base->CurrentNumber(), 1u);

  base->GotoMessage(1);
  EXPECT_TRUE(base->OpenMessage().ok());
  MessageHeader h = base->Header();
  h.SetAttribute(Attribute::kReceived, true);
  h.SetAttribute(Attribute::kSent, true);
  EXPECT_TRUE(base->WriteHeader(h).ok());
  base->FindFirstTo("ANN", "NOBODY");
  EXPECT_TRUE(base->FoundMessage());
  EXPECT_EQ(base->CurrentNumber(), 3u);  // 1 is received
  base->FindNextTo();
  EXPECT_FALSE(base->FoundMessage());
  EXPECT_EQ(base->GotoLast(), 4u);
  base.reset();

  auto again = OpenBase();
  again->GotoMessage(1);
  EXPECT_TRUE(again->OpenMessage().ok());
  EXPECT_TRUE(again->Header().Has(Attribute::kSent));
  EXPECT_TRUE(again->Header().Has(Attribute::kReceived));
  const std::string jdx = ReadFile(path_ + ".jdx");
  EXPECT_EQ(jdx.substr(8, 8), std::string(8, '\xFF'));
  // Four messages, one deletion and one header rewrite.
  EXPECT_EQ(LongAt(ReadFile(path_ + ".jhr"), 8), 6u);
}

// A base open for a scan walks on to the messages that a program which takes no file locks adds
// meanwhile: the index is asked again where the walk passes the records it knew of. (JAM files
// only grow at their ends, so the base of two messages is the first bytes of the base of five.)
// An index whose headers lie in falling order (as after headers were written again at the end)
// and that lists three of them again under new numbers: each header is walked once, under its
// first number, however many headers came before out of order; a second walk is the same.
TEST_F(JamBaseTest, WalkPassesRepeatedHeadersOfAnIndexOutOfOrder) {
  constexpr uint32_t kCount = 600;
  MakeBase(path_, std::vector<size_t>(kCount, 1));
  const std::string jdx = ReadFile(path_ + ".jdx");
  std::string index;
  for (uint32_t n = kCount; n >= 1; --n) index += jdx.substr((n - 1) * 8, 8);
  // Numbers 601-603: the headers listed under 11 (among the first ones, merged in order by
  // now), 300 and 600 (among the latest, not yet merged).
  for (uint32_t n : {11u, 300u, 600u}) index += index.substr((n - 1) * 8, 8);
  WriteFile(path_ + ".jdx", index);
  auto base = OpenBase();
  for (int walk = 0; walk < 2; ++walk) {
    std::vector<uint32_t> walked;
    for (base->GotoMessage(0); base->HasMessage(); base->NextMessage()) {
      walked.push_back(base->CurrentNumber());
    }
    ASSERT_EQ(walked.size(), kCount) << "walk " << walk;
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(walked[i], i + 1);
    EXPECT_EQ(base->FoundDamage().count, 3u);
    EXPECT_EQ(base->FoundDamage().first_number, 601u);
    EXPECT_EQ(base->FoundDamage().first_what,
              "its index entry repeats the header of message 11");
  }
  base->GotoMessage(603);
  EXPECT_FALSE(base->HasMessage());
}

// A base open for a scan walks on to the messages that a program which takes no file locks adds
// meanwhile: the index is asked again where the walk passes the records it knew of. (JAM files
// only grow at their ends, so the base of two messages is the first bytes of the base of five.)
TEST_F(JamBaseTest, WalkReachesMessagesAddedBehindItsBack) {
  std::map<std::string, size_t> two;
  {
    auto writer = OpenBase(true);
    for (const char* text : {"one", "two", "three", "four", "five"}) {
      // Taken before the third message is written, so these are the file sizes of a base of two.
      if (std::string(text) == "three") {
        for (const char* ext : {".jhr", ".jdt", ".jdx"}) two[ext] = ReadFile(path_ + ext).size();
      }
      ASSERT_TRUE(writer->CreateMessage().ok());
      writer->WriteLine(text);
      ASSERT_TRUE(writer->FinishMessage().ok());
    }
    writer->GotoMessage(4);
    ASSERT_TRUE(writer->DeleteMessage().ok());
  }
  std::map<std::string, std::string> five;
  for (const auto& [ext, size] : two) {
    // The full contents must be saved before the cut, since grow later appends the missing ends
    // from here. The file header at the front of .jhr stays as the writer left it after the
    // deletion; only message data is cut off.
    five[ext] = ReadFile(path_ + ext);
    ASSERT_EQ(::truncate((path_ + ext).c_str(), static_cast<off_t>(size)), 0);
  }
  auto grow = [&](const char* ext) {
    const std::string rest = five[ext].substr(two[ext]);
    const int fd = ::open((path_ + ext).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // A failed ASSERT inside a lambda leaves only the lambda; the test itself goes on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fd);
  };

  auto reader = OpenBase();
  std::vector<uint32_t> walked;
  for (reader->GotoMessage(0); reader->HasMessage(); reader->NextMessage()) {
    walked.push_back(reader->CurrentNumber());
  }
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reader->CurrentNumber(), 0u);
  for (const char* ext : {".jdt", ".jhr", ".jdx"}) grow(ext);  // the index last, as writers do
  // No NextMessage comes in between: HasMessage itself looks at the index again and moves the
  // position from 0 to the new message 3.
  EXPECT_TRUE(reader->HasMessage());
  EXPECT_EQ(reader->CurrentNumber(), 3u);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_EQ(Lines(*reader), (std::vector<std::string>{"three"}));
  reader->NextMessage();  // over the deleted 4
  EXPECT_EQ(reader->CurrentNumber(), 5u);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_EQ(Lines(*reader), (std::vector<std::string>{"five"}));
  reader->NextMessage();
  EXPECT_FALSE(reader->HasMessage());
}

// Readers that cache a base by its modification counter must see every change: each locked
// update that writes to the base counts once, however many writes it holds; a lock that
// changes nothing counts nothing.
TEST_F(JamBaseTest, ModCounterCountsEachLockedUpdateOnce) {
  auto base = OpenBase(true);
  auto counter = [&] { return LongAt(ReadFile(path_ + ".jhr"), 8); };
  EXPECT_EQ(counter(), 0u);
  for (const char* to : {"Ann", "Bob", "Cid"}) {
    ASSERT_TRUE(base->CreateMessage().ok());
    MessageHeader h = base->Header();
    h.to_name = to;
    EXPECT_TRUE(base->WriteHeader(h).ok());
    base->WriteLine(to);
    ASSERT_TRUE(base->FinishMessage().ok());
  }
  EXPECT_EQ(counter(), 3u);
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  MessageHeader h = base->Header();
  h.SetAttribute(Attribute::kSent, true);
  EXPECT_TRUE(base->WriteHeader(h).ok());
  EXPECT_EQ(counter(), 4u);
  ASSERT_TRUE(base->Lock().ok());
  ASSERT_TRUE(base->Unlock().ok());
  EXPECT_EQ(counter(), 4u);
  ASSERT_TRUE(base->Lock().ok());
  h = base->Header();
  h.SetAttribute(Attribute::kKillSent, true);
  EXPECT_TRUE(base->WriteHeader(h).ok());
  base->GotoMessage(2);
  ASSERT_TRUE(base->OpenMessage().ok());
  EXPECT_TRUE(base->DeleteMessage().ok());
  EXPECT_EQ(counter(), 4u);  // not before the lock is given back
  ASSERT_TRUE(base->Unlock().ok());
  EXPECT_EQ(counter(), 5u);
  base.reset();
  // Another process's base object takes up the count where this one left it.
  auto other = OpenBase();
  other->GotoMessage(3);
  ASSERT_TRUE(other->OpenMessage().ok());
  h = other->Header();
  h.SetAttribute(Attribute::kSent, true);
  EXPECT_TRUE(other->WriteHeader(h).ok());
  EXPECT_EQ(counter(), 6u);
  EXPECT_EQ(other->MessageCount(), 2u);
}

TEST_F(JamBaseTest, EmptyBaseLockAndLastRead) {
  auto base = OpenBase(true);
  EXPECT_EQ(base->GotoLast(), 0u);
  EXPECT_FALSE(base->HasMessage());
  EXPECT_TRUE(base->OpenMessage().ok());
  EXPECT_TRUE(base->EndOfText());
  EXPECT_TRUE(base->Lock().ok());
  EXPECT_TRUE(base->Lock().ok());
  EXPECT_TRUE(base->Unlock().ok());
  EXPECT_TRUE(base->Unlock().ok());
  EXPECT_TRUE(base->Unlock().ok());  // not below zero
  EXPECT_EQ(base->GetLastRead(7), 0u);
  EXPECT_TRUE(base->SetLastRead(7, 3).ok());
  EXPECT_TRUE(base->SetLastRead(9, 4).ok());
  EXPECT_TRUE(base->SetLastRead(7, 5).ok());
  EXPECT_EQ(base->GetLastRead(7), 5u);
  EXPECT_EQ(base->GetLastRead(9), 4u);
  EXPECT_EQ(ReadFile(path_ + ".jlr"), EncodeJamLastRead({7, 7, 5, 5}) + EncodeJamLastRead({9, 9, 4, 4}));
  JamMsgBase missing;
  missing.SetPath(tmp_ / "none/base");
  EXPECT_FALSE(missing.BaseExists());
  EXPECT_FALSE(missing.Prepare().ok());
  ASSERT_TRUE(missing.CreateMessage().ok());
  EXPECT_EQ(missing.FinishMessage().code(), kMsgLockFailed);
}

// A base another program holds locked (a byte-range lock on the first byte of .jhr, without
// a share lock on the file): the update waits its retries out, then fails with the lock's code,
// which carries what the OS said about the lock; nothing is stored.
TEST_F(JamBaseTest, LockHeldElsewhereFailsWithTheLockError) {
  OpenBase(true);
  const int other = LockElsewhere(path_);
  ASSERT_GE(other, 0);
  auto writer = OpenBase();
  ASSERT_TRUE(writer->CreateMessage().ok());
  writer->WriteLine("held");
  CountedSleep sleep;  // the retries' pauses are counted, not waited out
  const Status finished = writer->FinishMessage();
  close(other);
  EXPECT_EQ(sleep.pauses, kRetryCount - 1);
  EXPECT_EQ(sleep.total_ms, (kRetryCount - 1) * kRetryDelayMs);
  EXPECT_EQ(finished.code(), kMsgLockFailed);
  EXPECT_TRUE(finished.os_error() == kErrSharingViolation ||
              finished.os_error() == kErrLockViolation)
      << finished.ToString();
  EXPECT_TRUE(writer->Prepare().ok());
  EXPECT_EQ(writer->MessageCount(), 0u);
}

TEST_F(JamBaseTest, UpperCaseBaseOfAnotherProgram) {
  {
    JamMsgBase writer;
    writer.SetPath(path_);
    ASSERT_TRUE(writer.CreateBase().ok());
  }
  for (const char* ext : {"jhr", "jdt", "jdx", "jlr"}) {
    const std::string from = path_ + "." + ext;
    const std::string to = tmp_ / "bases/NETMAIL." + UpperCaseStr(ext);
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
  }
  auto base = OpenBase();
  ASSERT_TRUE(base->CreateMessage().ok());
  base->WriteLine("x");
  ASSERT_TRUE(base->FinishMessage().ok());
  EXPECT_EQ(ListDir(tmp_ / "bases"),
            (std::vector<std::string>{"NETMAIL.JDT", "NETMAIL.JDX", "NETMAIL.JHR", "NETMAIL.JLR"}));
}

// Marked one by one (each its own update) or kept and marked together: the same four files,
// whatever order the marks are asked in and however far apart the headers lie (a long PID
// puts message 4 beyond the gap that one piece spans). A message not kept is no mark of
// them; one never marked stays as it was.
TEST_F(JamBaseTest, KeptMarksGiveTheBytesOfOneUpdatePerMark) {
  const std::vector<size_t> pids = {10, 20, 30, 6000, 40, 50};
  const std::vector<uint32_t> marked = {1, 2, 4, 5, 6};
  const std::string one = tmp_ / "one/netmail", together = tmp_ / "together/netmail";
  MakeBase(one, pids);
  MakeBase(together, pids);
  {
    auto base = OpenBaseAt(one);
    for (uint32_t n : marked) {
      base->GotoMessage(n);
      ASSERT_TRUE(base->OpenMessage().ok());
      base->SetDateProcessed(1797599999u);
      MessageHeader h = base->Header();
      h.SetAttribute(Attribute::kSent, true);
      ASSERT_TRUE(base->WriteHeader(h).ok());
    }
  }
  {
    auto base = OpenBaseAt(together);
    for (uint32_t n : marked) OpenAndKeep(*base, n);
    Status result;
    EXPECT_FALSE(base->MarkKeptSent(3, &result));
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
      EXPECT_TRUE(base->MarkKeptSent(*it, &result)) << *it;
      EXPECT_TRUE(result.ok()) << *it << ": " << result.ToString();
    }
    EXPECT_FALSE(base->MarkKeptSent(1, &result));  // marked once: no longer kept
  }
  // The processed date is the clock's at the mark; the one-by-one marks were given another.
  std::string jhr = ReadFile(one + ".jhr");
  const std::string marks_together = ReadFile(together + ".jhr");
  for (uint32_t n : marked) {
    const uint32_t at = HeaderOffset(one, n);
    EXPECT_NE(LongAt(jhr, at + kAttributeAt) & kJamSent, 0u) << n;
    EXPECT_EQ(LongAt(marks_together, at + kProcessedAt),
              static_cast<uint32_t>(PartsToUnix(NowParts()))) << n;
    for (size_t i = 0; i < 4; ++i) jhr[at + kProcessedAt + i] = marks_together[at + kProcessedAt + i];
  }
  EXPECT_EQ(LongAt(jhr, HeaderOffset(one, 3) + kAttributeAt) & kJamSent, 0u);
  EXPECT_EQ(LongAt(jhr, 8), pids.size() + marked.size());  // the modification counter
  EXPECT_EQ(jhr, marks_together);
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
    EXPECT_EQ(ReadFile(one + ext), ReadFile(together + ext)) << ext;
  }
}

// Between the keeping and the mark another program deleted message 2 and rebuilt the header
// of message 3 (another message there now): neither is marked with the others, the caller is
// told to mark them its own way; the others are marked in the one pass.
TEST_F(JamBaseTest, WhatChangedUnderAKeptMarkIsLeftToTheCaller) {
  const std::string path = path_;
  MakeBase(path, {10, 10, 10, 10});
  std::vector<uint32_t> offsets;
  for (uint32_t n = 1; n <= 4; ++n) offsets.push_back(HeaderOffset(path, n));
  auto base = OpenBaseAt(path);
  for (uint32_t n = 1; n <= 4; ++n) OpenAndKeep(*base, n);
  std::string jhr = ReadFile(path + ".jhr");
  PutLe32(jhr.data() + offsets[1] + kAttributeAt, LongAt(jhr, offsets[1] + kAttributeAt) | kJamDeleted);
  PutLe32(jhr.data() + offsets[2] + kNumberAt, 77);
  WriteFile(path + ".jhr", jhr);
  for (uint32_t n = 1; n <= 4; ++n) {
    Status result;
    EXPECT_EQ(base->MarkKeptSent(n, &result), n == 1 || n == 4) << n;
    EXPECT_TRUE(result.ok()) << n << ": " << result.ToString();
  }
  jhr = ReadFile(path + ".jhr");
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ((LongAt(jhr, offsets[n - 1] + kAttributeAt) & kJamSent) != 0, n == 1 || n == 4) << n;
  }
  EXPECT_EQ(LongAt(jhr, 8), 4u + 2);  // made, and two marks
}

// Kept messages whose marks are never asked for (their packets did not reach the disk) are
// not marked when the base is closed; a message just stored is not kept.
TEST_F(JamBaseTest, KeptMarksNeverAskedForAreNotMade) {
  const std::string path = path_;
  MakeBase(path, {10, 10});
  const std::string before = ReadFile(path + ".jhr");
  {
    auto base = OpenBaseAt(path);
    for (uint32_t n = 1; n <= 2; ++n) OpenAndKeep(*base, n);
    ASSERT_TRUE(base->Close().ok());
    ASSERT_TRUE(base->Prepare().ok());
    Status result;
    EXPECT_FALSE(base->MarkKeptSent(1, &result));
    // A message just stored is current, but was not read: it is not kept.
    ASSERT_TRUE(base->CreateMessage().ok());
    base->WriteLine("new");
    ASSERT_TRUE(base->FinishMessage().ok());
    base->KeepForSentMark();
    EXPECT_FALSE(base->MarkKeptSent(3, &result));
  }
  EXPECT_EQ(ReadFile(path + ".jhr").substr(0, before.size()).substr(kJamBaseHeaderSize),
            before.substr(kJamBaseHeaderSize));
}

// The base held locked by another program: the one pass waits its retries out once for all
// of its marks, each of which fails with the lock's code; nothing is marked.
TEST_F(JamBaseTest, LockHeldElsewhereFailsEveryMarkOfThePassOnce) {
  const std::string path = path_;
  MakeBase(path, {10, 10, 10});
  const std::string before = ReadFile(path + ".jhr");
  auto base = OpenBaseAt(path);
  for (uint32_t n = 1; n <= 3; ++n) OpenAndKeep(*base, n);
  const int other = LockElsewhere(path);
  ASSERT_GE(other, 0);
  CountedSleep sleep;
  for (uint32_t n = 1; n <= 3; ++n) {
    Status result;
    EXPECT_TRUE(base->MarkKeptSent(n, &result));
    EXPECT_EQ(result.code(), kMsgLockFailed) << n;
  }
  close(other);
  EXPECT_EQ(sleep.pauses, kRetryCount - 1);
  EXPECT_EQ(ReadFile(path + ".jhr"), before);
}

// A reader holds blocks of .jhr and .jdt: a message another writer adds after them is read
// from the files, and a header this object writes is seen in the block when it is opened
// again.
TEST_F(JamBaseTest, BlocksHeldSeeWhatIsWrittenAfterThem) {
  const std::string two = tmp_ / "two/netmail", path = tmp_ / "bases/netmail";
  MakeBase(two, {10, 10});
  MakeBase(path, {10, 10, 10});
  std::map<std::string, std::string> three;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    three[ext] = ReadFile(path + ext);
    ASSERT_EQ(::truncate((path + ext).c_str(), static_cast<off_t>(ReadFile(two + ext).size())), 0);
  }
  auto reader = OpenBaseAt(path);
  for (uint32_t n = 1; n <= 2; ++n) {
    reader->GotoMessage(n);
    ASSERT_TRUE(reader->OpenMessage().ok());
    EXPECT_EQ(Lines(*reader).back(), "text " + std::to_string(n));
  }
  for (const char* ext : {".jdt", ".jhr", ".jdx"}) {  // the index last, as writers do
    const size_t from = ReadFile(path + ext).size();
    const int fd = ::open((path + ext).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string rest = three[ext].substr(from);
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fd);
  }
  reader->NextMessage();
  ASSERT_EQ(reader->CurrentNumber(), 3u);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_EQ(reader->Header().to_name, "To 3");
  EXPECT_EQ(Lines(*reader).back(), "text 3");

  reader->GotoMessage(1);
  ASSERT_TRUE(reader->OpenMessage().ok());
  MessageHeader h = reader->Header();
  h.SetAttribute(Attribute::kSent, true);
  ASSERT_TRUE(reader->WriteHeader(h).ok());
  reader->GotoMessage(2);
  ASSERT_TRUE(reader->OpenMessage().ok());
  reader->GotoMessage(1);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_TRUE(reader->Header().Has(Attribute::kSent));
  EXPECT_EQ(reader->Header().to_name, "To 1");
}

// FLAGS lines kept in the text, found alike in a text held whole and in one too long for that
// (looked through window by window): at the start, after a LF, across a window's edge and at
// the end without a CR; a Ctrl-A inside a line and a line that is not FLAGS pass.
TEST_F(JamBaseTest, FlagsLinesOfATextTooLongToBeHeldWhole) {
  const auto text_of = [](size_t padding) {
    std::string t = "\x01" "FLAGS DIR\rsome words \x01" "FLAGS HUB\r\x01" "PID: x\r";
    t += std::string(padding, 'y') + "\r";
    t += "more\n\x01" "FLAGS IMM\r";
    // Across the edge of a window of the long text's reading.
    const size_t edge = (t.size() / kJamTextBlock + 1) * kJamTextBlock;
    t += std::string(edge - t.size() - 4, 'z');
    t += "\r\x01" "FLAGS ZON RRQ\r";
    return t + "end\r\x01" "FLAGS CFM";
  };
  std::vector<std::vector<std::string>> found;
  std::vector<uint32_t> masks;
  for (size_t padding : {size_t{1000}, size_t{kJamTextInOneRead}}) {
    const std::string path = tmp_ / ("p" + std::to_string(padding) + "/netmail");
    {
      JamMsgBase writer;
      writer.SetPath(path);
      ASSERT_TRUE(writer.CreateBase().ok());
      ASSERT_TRUE(writer.Prepare().ok());
      ASSERT_TRUE(writer.CreateMessage().ok());
      writer.WriteText(text_of(padding));
      ASSERT_TRUE(writer.FinishMessage().ok());
    }
    seen_.clear();
    auto base = OpenBaseAt(path);
    base->GotoMessage(1);
    ASSERT_TRUE(base->OpenMessage().ok());
    found.push_back(seen_);
    masks.push_back(base->Header().flags_mask);
  }
  EXPECT_EQ(found[0], (std::vector<std::string>{"FLAGS DIR", "FLAGS IMM", "FLAGS ZON RRQ",
                                                "FLAGS CFM"}));
  EXPECT_EQ(found[1], found[0]);
  EXPECT_EQ(masks[0], (1u << kFlagsBitDir) | (1u << kFlagsBitImm) | (1u << kFlagsBitZon) |
                          (1u << FlagsCodeBit("RRQ")) | (1u << FlagsCodeBit("CFM")));
  EXPECT_EQ(masks[1], masks[0]);
}

}  // namespace
}  // namespace korvane::test
