// The FIDO *.MSG base: the stored header at every offset, round trips, listing and numbering,
// renumbering that never replaces, date-field forms, header-line scan and walking.
#include "msgbase/fido_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform.h"
#include "tests/support/bytes_at.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// 2026-12-18 12:00:00 UTC, read under UTC.
constexpr const char* kNow = "1797595200";

// Gives a test its own temporary netmail folder and a clock fixed at kNow, then opens bases over
// that folder through OpenBase. Files on disk are the shared state: a test plants them with
// RawMessage, lets the base act, and compares bytes or names afterwards. A second OpenBase in the
// same test sees what the first one left there.
class FidoBaseTest : public ::testing::Test {
 protected:
  // Declared first, so the clock is already fixed when SetUp runs and when a base is opened, and
  // it outlives the other members. The exact stamps checked at offset 180 depend on it.
  FixedClock fixed_clock_{kNow};
  void SetUp() override {
    dir_ = tmp_ / "netmail";
    MakeDirs(dir_);
  }

  // Prepare lists the folder, so a file planted before this call is known to the base and one
  // written after it is not; several tests rely on that difference. The hook given here replaces
  // one already in the options and captures the fixture, so the base must not outlive the test.
  // Zone 2 stands in wherever a message has no INTL line.
  std::unique_ptr<FidoMsgBase> OpenBase(MessageBaseOptions options = {}) {
    options.control_line_hook = [this](const std::string& l) { seen_.push_back(l); };
    auto base = std::make_unique<FidoMsgBase>(options);
    base->SetDefaultZone(2);
    base->SetPath(dir_);
    EXPECT_TRUE(base->Prepare().ok());
    base->SetMode(MessageMode::kNetmail);
    return base;
  }

  TempDir tmp_;
  std::string dir_;
  // Control lines as the hook received them, in order and without their leading Ctrl-A. Nothing
  // clears the list between bases opened in one test.
  std::vector<std::string> seen_;
};


// A stored message as another program writes it.
std::string RawMessage(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& date_field, uint16_t attr, const std::string& text) {
  // The 190-byte header starts as all NULs, and each replace swaps equal lengths, so the size
  // stays 190 and short fields stay padded. The arguments must fit their fields (36, 36, 72 and 20
  // bytes); a longer one would run into the next field.
  std::string m(190, '\0');
  m.replace(0, from.size(), from);
  m.replace(36, to.size(), to);
  m.replace(72, subject.size(), subject);
  m.replace(144, date_field.size(), date_field);
  // The addresses are fixed: from 5020/1 to 234/5. No zone or point is set here, so a test that
  // wants them puts INTL, FMPT or TOPT lines in the text.
  PutWordAt(&m, 166, 5);    // dest node
  PutWordAt(&m, 168, 1);    // orig node
  PutWordAt(&m, 172, 5020); // orig net
  PutWordAt(&m, 174, 234);  // dest net
  PutWordAt(&m, 186, attr);
  return m + text;
}

TEST_F(FidoBaseTest, HeaderBytesAtEveryOffset) {
  auto base = OpenBase();
  ASSERT_TRUE(base->CreateMessage().ok());
  // The header is taken from the base after CreateMessage and changed, then handed back through
  // WriteHeader; the file appears under its number once FinishMessage succeeds.
  MessageHeader h = base->Header();
  h.origin = {2, 5020, 1, 3};
  h.destination = {1, 234, 5, 7};
  h.from_name = "Sender Name";
  h.to_name = std::string(40, 'T');  // cut to 35
  h.subject = "Subject line";
  h.cost = 0x1234;
  h.reply_to = 7;
  h.first_reply = 9;
  // Dates in a MessageHeader are month-day-year, so this is 7 March 2001, stored below as "07 Mar
  // 01".
  h.date = "03-07-01";
  h.time = "09:05";
  h.SetAttribute(Attribute::kPrivate, true);
  h.SetAttribute(Attribute::kCrash, true);
  h.SetAttribute(Attribute::kLocal, true);
  h.SetAttribute(Attribute::kAuditRequest, true);
  EXPECT_TRUE(base->WriteHeader(h).ok());
  base->WriteControlLine("\x01MSGID: 2:5020/1.3 12345678");
  base->WriteLine("Hello");
  ASSERT_TRUE(base->FinishMessage().ok());
  EXPECT_EQ(base->CurrentNumber(), 1u);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"1.msg"});

  const std::string f = ReadFile(dir_ + "/1.msg");
  EXPECT_EQ(f.substr(0, 36), "Sender Name" + std::string(25, '\0'));
  EXPECT_EQ(f.substr(36, 36), std::string(35, 'T') + std::string(1, '\0'));
  EXPECT_EQ(f.substr(72, 72), "Subject line" + std::string(60, '\0'));
  // The text is 19 characters, and the explicit length of 20 keeps the closing NUL in the
  // comparison. The header time has no seconds, so they are stored as 00.
  EXPECT_EQ(f.substr(144, 20), std::string("07 Mar 01  09:05:00\0", 20));
  EXPECT_EQ(WordAt(f, 164), 0);
  EXPECT_EQ(WordAt(f, 166), 5);
  EXPECT_EQ(WordAt(f, 168), 1);
  EXPECT_EQ(WordAt(f, 170), 0x1234);
  EXPECT_EQ(WordAt(f, 172), 5020);
  EXPECT_EQ(WordAt(f, 174), 234);
  EXPECT_EQ(UnpackDosDateTime(LongAt(f, 176)), (DateTimeParts{2001, 3, 7, 9, 5, 0}));
  // The second stamp is the time of storing, here the fixed clock, while the one at 176 is the
  // date the message was written.
  EXPECT_EQ(UnpackDosDateTime(LongAt(f, 180)), (DateTimeParts{2026, 12, 18, 12, 0, 0}));
  EXPECT_EQ(WordAt(f, 184), 7);
  EXPECT_EQ(WordAt(f, 186), 0x0001 | 0x0002 | 0x0100 | 0x4000);
  EXPECT_EQ(WordAt(f, 188), 9);
  // Points and zones do not go into the header words checked above, so WriteHeader puts them in
  // front of the text as control lines: FMPT for the origin point 3, TOPT for the destination
  // point 7, and INTL with the destination first. The caller's lines follow, and one NUL ends the
  // text. The literal is split after "\x01" because the F of FMPT would otherwise be read as
  // another hex digit.
  EXPECT_EQ(f.substr(190), std::string("\x01" "FMPT 3\r\x01" "TOPT 7\r\x01" "INTL 1:234/5 2:5020/1\r"
                                       "\x01MSGID: 2:5020/1.3 12345678\rHello\r") + std::string(1, '\0'));
}

TEST_F(FidoBaseTest, RoundTripThroughTheBase) {
  MessageHeader h;
  h.from_name = "Ann Sender";
  h.to_name = "Bob Receiver";
  h.subject = "Round trip";
  h.date = "12-18-26";
  h.time = "11:59";
  h.origin = {2, 5020, 1, 3};
  h.destination = {1, 234, 5, 7};
  h.cost = 3;
  h.reply_to = 4;
  h.first_reply = 5;
  for (Attribute a : {Attribute::kPrivate, Attribute::kCrash, Attribute::kFileAttach, Attribute::kKillSent,
                      Attribute::kLocal, Attribute::kFileRequest, Attribute::kReturnReceiptRequest,
                      Attribute::kIsReturnReceipt, Attribute::kAuditRequest}) {
    h.SetAttribute(a, true);
  }
  {
    // The writing base lives in its own block, so it is destroyed before the second one opens the
    // folder and what is compared has come back from the disk.
    auto base = OpenBase();
    ASSERT_TRUE(base->CreateMessage().ok());
    EXPECT_TRUE(base->WriteHeader(h).ok());
    // Given without a Ctrl-A, unlike the next line; both come back with exactly one.
    base->WriteControlLine("FLAGS DIR IMM");
    base->WriteControlLine("\x01MSGID: 2:5020/1.3 abcd");
    base->WriteLine("First line");
    base->WriteText("Last line without CR");
    ASSERT_TRUE(base->FinishMessage().ok());
  }
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  MessageHeader got = base->Header();
  h.number = 1;
  // The mask was not set when h was written. It is derived on opening from the stored "FLAGS DIR
  // IMM" line, so the expected value is filled in only now.
  h.flags_mask = (1u << kFlagsBitDir) | (1u << kFlagsBitImm);
  EXPECT_EQ(got.from_name, h.from_name);
  EXPECT_EQ(got.to_name, h.to_name);
  EXPECT_EQ(got.subject, h.subject);
  EXPECT_EQ(got.date, h.date);
  EXPECT_EQ(got.time, h.time);
  EXPECT_EQ(got.origin, h.origin);
  EXPECT_EQ(got.destination, h.destination);
  EXPECT_EQ(got.attributes, h.attributes);
  EXPECT_EQ(got.flags_mask, h.flags_mask);
  EXPECT_EQ(got.cost, h.cost);
  EXPECT_EQ(got.reply_to, h.reply_to);
  EXPECT_EQ(got.first_reply, h.first_reply);
  EXPECT_EQ(got.number, 1u);
  EXPECT_EQ(base->GetTimeWithSeconds(), "11:59:00");
  // Nine attributes were set but seven bits are expected: kLocal (0x0100) and kKillSent (0x0080)
  // concern the local system and are left out of the packet's word.
  EXPECT_EQ(base->PacketAttributes(), (0x0001 | 0x0002 | 0x0010 | 0x0800 | 0x1000 | 0x2000 | 0x4000));
  // These come from the scan that OpenMessage makes. The writing base shared the same hook, so
  // this exact list also shows that writing reports nothing.
  EXPECT_EQ(seen_, (std::vector<std::string>{"FMPT 3", "TOPT 7", "INTL 1:234/5 2:5020/1", "FLAGS DIR IMM",
                                             "MSGID: 2:5020/1.3 abcd"}));
  std::vector<std::string> lines;
  std::string s;
  while (!base->EndOfText()) {
    base->ReadLine(80, &s);
    lines.push_back(s);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"\x01" "FMPT 3", "\x01" "TOPT 7", "\x01" "INTL 1:234/5 2:5020/1",
                                             "\x01" "FLAGS DIR IMM", "\x01MSGID: 2:5020/1.3 abcd", "First line",
                                             "Last line without CR"}));
  // ReadTextLine passes over the five control lines that ReadLine returned above, and so gives the
  // first line of the body.
  base->RewindText();
  base->ReadTextLine(80, &s);
  EXPECT_EQ(s, "First line");
}

TEST_F(FidoBaseTest, ListingWalkAndNewNumberInLowerCase) {
  WriteFile(dir_ + "/1.MSG", RawMessage("a", "b", "c", "", 0, "x"));
  WriteFile(dir_ + "/3.msg", RawMessage("a", "b", "c", "", 0, "x"));
  WriteFile(dir_ + "/ABC.MSG", "junk");
  // A name counts as a message only if it is a plain number: ABC is none, and 007 is refused for
  // its leading zeros, so neither shows up in the walk, the count or the highest number.
  WriteFile(dir_ + "/007.msg", "junk");
  auto base = OpenBase();
  std::vector<uint32_t> walked;
  // GotoMessage(0) lands on the lowest number present, and NextMessage steps over the gap at 2
  // until HasMessage turns false.
  for (base->GotoMessage(0); base->HasMessage(); base->NextMessage()) walked.push_back(base->CurrentNumber());
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(base->HighestNumber(), 3u);
  EXPECT_EQ(base->MessageCount(), 2u);
  base->GotoMessage(1);
  EXPECT_TRUE(base->OpenMessage().ok());  // found in upper case
  EXPECT_EQ(base->Header().from_name, "a");
  ASSERT_TRUE(base->CreateMessage().ok());
  base->WriteLine("new");
  ASSERT_TRUE(base->FinishMessage().ok());
  // A new message gets the highest listed number plus one, 3 + 1 = 4; the free number 2 is not
  // filled.
  EXPECT_EQ(base->CurrentNumber(), 4u);
  EXPECT_TRUE(Exists(dir_ + "/4.msg"));
  EXPECT_EQ(base->GotoLast(), 4u);
  base->PrevMessage();
  EXPECT_EQ(base->CurrentNumber(), 3u);
}

TEST_F(FidoBaseTest, EmptyAndMissingBase) {
  auto base = OpenBase();
  EXPECT_EQ(base->GotoLast(), 0u);
  EXPECT_FALSE(base->HasMessage());
  // SetCurrentNumber takes the number as it is, present or not, where GotoMessage looks for an
  // existing message. That makes it the way to reach the failing open.
  base->SetCurrentNumber(5);
  EXPECT_EQ(base->OpenMessage().code(), kMsgNoFile);
  EXPECT_TRUE(base->EndOfText());
  // After a failed open the header is blank apart from the default zone, so a caller does not see
  // the fields of some earlier message.
  EXPECT_EQ(base->Header().from_name, "");
  EXPECT_EQ(base->Header().destination, (NetAddress{2, 0, 0, 0}));
  FidoMsgBase missing;
  missing.SetPath(tmp_ / "nowhere");
  EXPECT_FALSE(missing.BaseExists());
  EXPECT_EQ(missing.Prepare().code(), kMsgNoDirectory);
  EXPECT_EQ(missing.PrepareSince(1).code(), kMsgNoDirectory);
  EXPECT_TRUE(missing.CreateBase().ok());
  EXPECT_TRUE(missing.BaseExists());
}

TEST_F(FidoBaseTest, RenumberGivesFreeNumbersAndNeverReplaces) {
  WriteFile(dir_ + "/1.msg", RawMessage("one", "b", "c", "", 0, "1"));
  WriteFile(dir_ + "/2.msg", RawMessage("two", "b", "c", "", 0, "2"));
  // These two lie above the highest number a message may have, 31999. They make NeedsRenumber true
  // and are left out of HighestNumber, which stays 2.
  WriteFile(dir_ + "/40000.msg", RawMessage("big", "b", "c", "", 0, "4"));
  WriteFile(dir_ + "/40001.MSG", RawMessage("bigger", "b", "c", "", 0, "5"));
  auto base = OpenBase();
  EXPECT_TRUE(base->NeedsRenumber());
  EXPECT_EQ(base->HighestNumber(), 2u);
  base->Renumber();
  EXPECT_TRUE(base->Renumbered());
  EXPECT_FALSE(base->RenumberOverflow());
  EXPECT_FALSE(base->NeedsRenumber());
  EXPECT_EQ(base->MessageCount(), 4u);
  std::vector<std::string> froms;
  for (base->GotoMessage(0); base->HasMessage(); base->NextMessage()) {
    EXPECT_TRUE(base->OpenMessage().ok());
    froms.push_back(base->Header().from_name);
  }
  // Which new number goes to which file is not part of the contract, so the names are sorted.
  // Finding all four shows that no rename replaced another message.
  std::sort(froms.begin(), froms.end());
  EXPECT_EQ(froms, (std::vector<std::string>{"big", "bigger", "one", "two"}));
}

TEST_F(FidoBaseTest, NoMessageNumberAbove31999) {
  WriteFile(dir_ + "/31999.msg", RawMessage("last", "b", "c", "", 0, "x"));
  auto base = OpenBase();
  // Creating and writing succeed even though no number is left: the number is chosen in
  // FinishMessage, where 31999 + 1 is refused.
  ASSERT_TRUE(base->CreateMessage().ok());
  base->WriteLine("text");
  EXPECT_EQ(base->FinishMessage().code(), kMsgNoFreeNumber);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"31999.msg"});  // no temporary file left
}

TEST_F(FidoBaseTest, RawHeaderOfTheUnpacker) {
  auto base = OpenBase();
  ASSERT_TRUE(base->CreateMessage().ok());
  ASSERT_TRUE(base->WriteRawHeader(0, std::string("From Raw\0", 9)));
  ASSERT_TRUE(base->WriteRawHeader(144, std::string("05 Feb 98  07:08:09\0", 20)));
  // Bytes 180 to 199 would pass the header's end at 190, so the whole write is refused instead of
  // being cut.
  EXPECT_FALSE(base->WriteRawHeader(180, std::string(20, 'x')));  // beyond the header
  base->WriteControlLine("KVR Unpacked from 2:5020/1");
  ASSERT_TRUE(base->FinishMessage().ok());
  const std::string f = ReadFile(dir_ + "/1.msg");
  // The stamp at 176 is derived from the raw date text with the seconds set to 0, while
  // GetTimeWithSeconds below still gives the 09 from the text itself.
  EXPECT_EQ(UnpackDosDateTime(LongAt(f, 176)), (DateTimeParts{1998, 2, 5, 7, 8, 0}));
  EXPECT_EQ(f.substr(190), std::string("\x01KVR Unpacked from 2:5020/1\r\0", 29));
  EXPECT_TRUE(base->OpenMessage().ok());
  EXPECT_EQ(base->Header().from_name, "From Raw");
  EXPECT_EQ(base->GetTimeWithSeconds(), "07:08:09");
}

// A message stored whole is byte for byte the one written field by field (its dates set alike,
// a date field that is no date too), and a number taken after the listing, in any spelling, is
// passed over and left as it is.
TEST_F(FidoBaseTest, StoredWholeAsWrittenFieldByField) {
  struct Case {
    const char* date;
    const char* taken;  // a name another program makes after the listing, or ""
  };
  for (const Case& c : {Case{"05 Feb 98  07:08:09", ""}, Case{"no date at all", ""},
                        Case{"05 Feb 98  07:08:09", "2.msg"}, Case{"", "2.MSG"},
                        Case{"05 Feb 98  07:08:09", "2.Msg"}}) {
    SCOPED_TRACE(std::string(c.date) + " / " + c.taken);
    // Pads the date with NULs to the field's full 20 bytes. A case's date must not be longer than
    // 20 characters, or the unsigned subtraction would wrap.
    const std::string date = std::string(c.date) + std::string(20 - strlen(c.date), '\0');
    const std::string text = "\x01KVR Unpacked from 2:5020/1\r" + std::string(300, 't');
    auto base = OpenBase();
    ASSERT_TRUE(base->CreateMessage().ok());
    ASSERT_TRUE(base->WriteRawHeader(0, std::string("From Raw\0", 9)));
    ASSERT_TRUE(base->WriteRawHeader(144, date));
    // The attribute word as raw bytes, low byte first: 0x0189, which is private (0x0001), sent
    // (0x0008), kill-sent (0x0080) and local (0x0100).
    ASSERT_TRUE(base->WriteRawHeader(186, std::string("\x89\x01", 2)));
    base->WriteText(text);
    ASSERT_TRUE(base->FinishMessage().ok());
    ASSERT_EQ(base->CurrentNumber(), 1u);
    // Message 1 is already stored and the base still knows nothing beyond it, so the other
    // program's file takes exactly the number that StoreWhole would try next. The message must
    // then go to 3.
    if (*c.taken != '\0') WriteFile(dir_ + "/" + c.taken, "another program's");

    // The same three fields as above and zeros elsewhere, the stamps included. StoreWhole has to
    // fill those in itself for the two files to match, and the fixed clock makes the time of
    // storing equal.
    std::string whole(190, '\0');
    whole.replace(0, 9, std::string("From Raw\0", 9));
    whole.replace(144, 20, date);
    whole.replace(186, 2, std::string("\x89\x01", 2));
    ASSERT_TRUE(base->StoreWhole(whole + text).ok());
    const uint32_t n = *c.taken != '\0' ? 3u : 2u;
    EXPECT_EQ(base->CurrentNumber(), n);
    EXPECT_EQ(ReadFile(dir_ + "/" + std::to_string(n) + ".msg"), ReadFile(dir_ + "/1.msg"));
    if (*c.taken != '\0') {
      EXPECT_EQ(ReadFile(dir_ + "/" + c.taken), "another program's");
    }
    EXPECT_EQ(ListDir(dir_).size(), *c.taken != '\0' ? 3u : 2u);  // no temporary file left
    IgnoreStatus(base->Close(), "the test is done with the base");
    // SetUp runs once for the test, not once per case, so the folder is emptied here; a file left
    // over would shift the numbers that the next case expects.
    for (const std::string& name : ListDir(dir_)) {
      IgnoreStatus(PlatformDelete(dir_ + "/" + name), "the next case starts empty");
    }
  }
}

TEST_F(FidoBaseTest, TakenNumberIsListedAgain) {
  WriteFile(dir_ + "/1.msg", RawMessage("old", "b", "c", "", 0, "x"));
  WriteFile(dir_ + "/2.msg", RawMessage("old", "b", "c", "", 0, "x"));
  auto base = OpenBase();
  ASSERT_TRUE(base->PrepareSince(0xFFFFFFFFu).ok());  // every file older: nothing listed
  EXPECT_FALSE(base->HasMessage());
  EXPECT_EQ(base->HighestNumber(), 0u);
  ASSERT_TRUE(base->CreateMessage().ok());
  ASSERT_TRUE(base->FinishMessage().ok());
  // With nothing listed, numbering would begin at 1. Both 1 and 2 exist on disk, so the message
  // ends up as 3 and the old files keep their contents.
  EXPECT_EQ(base->CurrentNumber(), 3u);
  EXPECT_EQ(ReadFile(dir_ + "/1.msg").substr(0, 3), "old");
}

// A number taken after the folder was listed, in any spelling, is passed over and left as it is.
TEST_F(FidoBaseTest, NumberTakenAfterTheListingIsPassedOver) {
  for (const char* taken : {"1.msg", "1.MSG", "1.Msg"}) {
    SCOPED_TRACE(taken);
    auto base = OpenBase();
    // Zero shows that the listing was made before the other program's file appeared, which is the
    // situation under test.
    EXPECT_EQ(base->HighestNumber(), 0u);
    WriteFile(dir_ + "/" + taken, "another program's");
    ASSERT_TRUE(base->CreateMessage().ok());
    ASSERT_TRUE(base->FinishMessage().ok());
    EXPECT_EQ(base->CurrentNumber(), 2u);
    EXPECT_EQ(ReadFile(dir_ + "/" + taken), "another program's");
    EXPECT_EQ(ListDir(dir_).size(), 2u);
    IgnoreStatus(base->Close(), "the test is done with the base");
    for (const std::string& name : ListDir(dir_)) {
      IgnoreStatus(PlatformDelete(dir_ + "/" + name), "the next case starts empty");
    }
  }
}

// Marking a message Sent changes its attribute word and nothing else, and the file keeps the time
// the fast rescan compares: the next run's listing since this run leaves it out.
TEST_F(FidoBaseTest, SentMarkChangesTwoBytesAndKeepsTheFileTime) {
  const std::string text = std::string("\x01INTL 2:234/5 2:5020/1\r") + std::string(70000, 'a') +
                           "\r" + std::string(1, '\0');
  const std::string before = RawMessage("A", "B", "C", "01 Jan 20  00:00:00", 0x0100, text);
  WriteFile(dir_ + "/1.msg", before);
  // Set before the base opens the file, since the time found at the open is the one that must be
  // back after the mark.
  ASSERT_EQ(PlatformSetFileTimeByName(dir_ + "/1.msg", 1600000000).code(), 0);
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  EXPECT_EQ(base->Header().destination, (NetAddress{2, 234, 5, 0}));
  std::string line;
  base->ReadLine(254, &line);
  EXPECT_EQ(line, "\x01INTL 2:234/5 2:5020/1");
  MessageHeader h = base->Header();
  h.SetAttribute(Attribute::kSent, true);
  EXPECT_TRUE(base->WriteHeader(h).ok());
  EXPECT_TRUE(base->Header().Has(Attribute::kSent));
  IgnoreStatus(base->Close(), "the test is done with the file");
  std::string expected = before;
  // 0x0100 with the Sent bit 0x0008 gives 0x0108. Comparing the whole file, over 70000 bytes,
  // proves that nothing else moved.
  PutWordAt(&expected, 186, 0x0108);
  EXPECT_EQ(ReadFile(dir_ + "/1.msg"), expected);
  PathInfo info;
  ASSERT_EQ(PlatformStatPath(dir_ + "/1.msg", &info).code(), 0);
  EXPECT_EQ(info.mtime_seconds, 1600000000);
}

// The open of a message tells what is there: a missing number or one that is no plain file is
// no message (and nothing is made for it), a link is one that cannot be opened. The message open

// A message kept for its Sent mark stays open (and locked) after the next one is opened; its mark
// writes the same two bytes and keeps the same file time as a mark on the opened message. The
// opened message itself is marked through its file; one opened again is marked the usual way;
// one the base closed before its mark is let go unmarked.
TEST_F(FidoBaseTest, KeptForTheSentMarkWithoutReadingAgain) {
  // Every file gets a different time, 1600000000 + n, so a mark that restored another message's
  // time would show up.
  for (int n = 1; n <= 4; ++n) {
    WriteFile(dir_ + "/" + std::to_string(n) + ".msg",
              RawMessage("A", "B", "C", "01 Jan 20  00:00:00", 0x0101, std::string("x\r", 3)));
    ASSERT_EQ(PlatformSetFileTimeByName(dir_ + "/" + std::to_string(n) + ".msg", 1600000000 + n)
                  .code(), 0);
  }
  const std::string unmarked = ReadFile(dir_ + "/1.msg");
  std::string marked = unmarked;
  PutWordAt(&marked, 186, 0x0109);
  auto base = OpenBase();
  // MarkKeptSent answers in two parts: its return value says whether it took care of the message
  // at all, and this status says how the write went. On false the caller still has to mark the
  // message itself.
  Status result;
  for (uint32_t n = 1; n <= 3; ++n) {
    base->SetCurrentNumber(n);
    ASSERT_TRUE(base->OpenMessage().ok());
    base->KeepForSentMark();
  }
  base->SetCurrentNumber(1);
  ASSERT_TRUE(base->OpenMessage().ok());  // opened again: no longer kept
  FileHandle other;  // a kept message is under its lock until its mark
  // Code 32 is the sharing violation, here caused by the base's own handle on message 3, which is
  // still kept while message 1 is the opened one.
  EXPECT_EQ(PlatformOpen(dir_ + "/3.msg", OpenMode::kReadWrite, &other).code(), 32);
  EXPECT_TRUE(base->MarkKeptSent(2, &result));
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(ReadFile(dir_ + "/2.msg"), marked);
  EXPECT_TRUE(base->MarkKeptSent(1, &result));  // the opened one
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(base->MarkKeptSent(4, &result));  // never kept
  IgnoreStatus(base->Close(), "the test is done with the base");  // 3 is let go unmarked
  EXPECT_FALSE(base->MarkKeptSent(3, &result));
  // Messages 1 and 2 carry the mark. Message 3 was kept but closed first, and 4 was never opened,
  // so both must be byte for byte as planted, and all four keep their times.
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string name = dir_ + "/" + std::to_string(n) + ".msg";
    EXPECT_EQ(ReadFile(name), n <= 2 ? marked : unmarked);
    PathInfo info;
    ASSERT_EQ(PlatformStatPath(name, &info).code(), 0);
    EXPECT_EQ(info.mtime_seconds, 1600000000 + n);
  }
}
// here is not deleted, and its file date is the time the open found, a Sent mark or not.
TEST_F(FidoBaseTest, OpeningTellsMissingFromUnopenableAndMakesNothing) {
  WriteFile(dir_ + "/1.msg", RawMessage("A", "B", "C", "01 Jan 20  00:00:00", 0, "x"));
  ASSERT_EQ(PlatformSetFileTimeByName(dir_ + "/1.msg", 1600000000).code(), 0);
  MakeDirs(dir_ + "/2.msg");
  ASSERT_EQ(::symlink((dir_ + "/1.msg").c_str(), (dir_ + "/3.msg").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so the base must find out
  // what the name is without waiting on it, or this test would hang.
  ASSERT_EQ(::mkfifo((dir_ + "/4.msg").c_str(), 0644), 0);
  auto base = OpenBase();
  base->SetCurrentNumber(2);
  EXPECT_EQ(base->OpenMessage().code(), kMsgNoFile);
  EXPECT_TRUE(base->IsDeleted());
  base->SetCurrentNumber(3);
  EXPECT_EQ(base->OpenMessage().code(), kMsgOpenFailed);
  EXPECT_FALSE(base->IsDeleted());  // the link names a file
  base->SetCurrentNumber(4);
  EXPECT_EQ(base->OpenMessage().code(), kMsgNoFile);
  base->SetCurrentNumber(5);
  EXPECT_EQ(base->OpenMessage().code(), kMsgNoFile);
  EXPECT_TRUE(base->IsDeleted());
  EXPECT_EQ(base->MessageFileDate(), 0u);
  // The failed open of number 5 left no 5.msg behind.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));

  base->SetCurrentNumber(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  EXPECT_FALSE(base->IsDeleted());
  const DosDateTime stamp = SecondsToLocalDos(1600000000);
  EXPECT_EQ(base->MessageFileDate(), stamp);
  MessageHeader h = base->Header();
  h.SetAttribute(Attribute::kSent, true);
  ASSERT_TRUE(base->WriteHeader(h).ok());
  // The mark rewrites the file, yet the date reported stays the one found at the open; the check
  // by name below confirms the same for the disk.
  EXPECT_EQ(base->MessageFileDate(), stamp);
  IgnoreStatus(base->Close(), "the test is done with the file");
  DosDateTime on_disk = 0;
  ASSERT_EQ(FileDateByName(dir_ + "/1.msg", &on_disk).code(), 0);
  EXPECT_EQ(on_disk, stamp);
  base->SetCurrentNumber(1);
  EXPECT_FALSE(base->IsDeleted());  // not open: looked up by name
}

TEST(FidoDateTest, DateFieldForms) {
  // The accepted forms are day, month name and year with one or two blanks before the time, the
  // same led by a weekday and without seconds, and an all-numeric one with the day first:
  // "07-03-2001" gives "03-07-01". An unknown month name still parses, with month 00. An empty
  // field, one that starts with a NUL, or plain words are refused.
  struct Case {
    std::string field;
    bool ok;
    const char* date;
    const char* time;
    const char* seconds;
  } cases[] = {
      {"01 Jan 86  02:34:56", true, "01-01-86", "02:34", "02:34:56"},
      {"01 Jan 86 02:34:56", true, "01-01-86", "02:34", "02:34:56"},
      {"Mon  1 Jan 86 02:34", true, "01-01-86", "02:34", "02:34:00"},
      {"Tue 15 dec 99 23:59", true, "12-15-99", "23:59", "23:59:00"},
      {"07-03-2001 09:05:03", true, "03-07-01", "09:05", "09:05:03"},
      {"17 Xyz 86  02:34:56", true, "00-17-86", "02:34", "02:34:56"},
      {std::string("\0garbage", 8), false, "", "", ""},
      {"", false, "", "", ""},
      {"Hello", false, "", "", ""},
  };
  for (const Case& c : cases) {
    FidoDate d;
    EXPECT_EQ(ParseFidoDateField(c.field, &d), c.ok) << c.field;
    if (!c.ok) continue;
    EXPECT_EQ(d.date, c.date) << c.field;
    EXPECT_EQ(d.time, c.time) << c.field;
    EXPECT_EQ(d.time_with_seconds, c.seconds) << c.field;
  }
}

TEST(FidoDateTest, YearsSeventyNineAndEighty) {
  // Two-digit years are read in the window that DOS dates allow, which begins in 1980: 80 is 1980,
  // and 79 wraps to 2079.
  EXPECT_EQ(UnpackDosDateTime(FidoDateWritten("01-02-79", "03:04")).year, 2079);
  EXPECT_EQ(UnpackDosDateTime(FidoDateWritten("01-02-80", "03:04")).year, 1980);
  EXPECT_EQ(FidoDateBytes("13-02-80"), "02 ??? 80  ");
}

TEST_F(FidoBaseTest, HeaderLineScan) {
  const std::string long_kludge = "\x01" "X-LONG " + std::string(150, 'k') + "\r";
  WriteFile(dir_ + "/1.msg",
            RawMessage("a", "b", "c", "", 0,
                       "\x01INTL 2:50/1 1:2/3\r\x01TOPT 9\r\x01" "FMPT: 4\r\x01" "FLAGS DIR imm XYZ\r" +
                           long_kludge + "AREA:SOMEWHERE\rtext\r#route 2:5020/9\r" + std::string(1, '\0') +
                           "stray\r"));
  WriteFile(dir_ + "/2.msg", RawMessage("a", "b", "c", "", 0, "\x01MSGID: x\r\rAREA:LATER\r"));
  MessageBaseOptions options;
  options.fido_route_no_kludge = true;
  options.debug_dump = true;
  options.debug_dump_file = tmp_ / "scandump.kvr";
  auto base = OpenBase(options);
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  // INTL supplies only the zones, 2 and 1; its 50/1 and 2/3 are ignored in favour of the header's
  // 234/5 and 5020/1. The points come from TOPT 9 and from FMPT, which is accepted with a colon
  // too.
  EXPECT_EQ(base->Header().destination, (NetAddress{2, 234, 5, 9}));
  EXPECT_EQ(base->Header().origin, (NetAddress{1, 5020, 1, 4}));
  // Flag codes match in either case, and the unknown XYZ is passed over.
  EXPECT_EQ(base->Header().flags_mask, (1u << kFlagsBitDir) | (1u << kFlagsBitImm));
  EXPECT_TRUE(base->IsEchomail());
  EXPECT_EQ(base->Header().date, "09-06-89");  // empty date field
  EXPECT_EQ(base->Header().time, "19:76");
  // INTL, TOPT, FMPT, FLAGS, X-LONG and the route line. AREA makes the message echomail but is not
  // handed to the hook, and "stray" lies behind the NUL.
  ASSERT_EQ(seen_.size(), 6u);
  EXPECT_EQ(seen_[4], "X-LONG ");  // only its first, wrapped part
  EXPECT_EQ(seen_[5], "#ROUTE 2:5020/9");
  std::vector<std::string> lines;
  std::string s;
  // Reading the last line already turns EndOfText true, so the loop stops before storing it and
  // the line is added afterwards.
  for (base->ReadTextLine(80, &s); !base->EndOfText(); base->ReadTextLine(80, &s)) lines.push_back(s);
  lines.push_back(s);
  EXPECT_EQ(lines.back(), "#route 2:5020/9");  // the text ends at the NUL
  const std::string dump = ReadFile(tmp_ / "scandump.kvr");
  EXPECT_NE(dump.find("\x01INTL 2:50/1 1:2/3\r\n"), std::string::npos);

  base->GotoMessage(2);
  ASSERT_TRUE(base->OpenMessage().ok());
  EXPECT_FALSE(base->IsEchomail());  // the first text line is empty
}

TEST_F(FidoBaseTest, HeaderLineScanAmongPlainText) {
  // Without the dump the reader steps over plain lines: control lines after the text still
  // count (one led by a LF the reader passes over), so does a "#ROUTE" line, and nothing past
  // the first 128 characters of a long plain line does.
  const std::string long_plain = "plain " + std::string(140, 'p') + " \x01" "TOPT 3\r";
  WriteFile(dir_ + "/1.msg",
            RawMessage("a", "b", "c", "", 0,
                       "first line\r" + long_plain + "\r\n\x01TOPT 7\rmore text\r#ROUTE 2:5020/9\r"
                       "last\r\x01PID: end"));
  MessageBaseOptions options;
  options.fido_route_no_kludge = true;
  auto base = OpenBase(options);
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  EXPECT_EQ(base->Header().destination.point, 7);
  EXPECT_FALSE(base->IsEchomail());
  // The last entry has neither a CR nor a NUL after it: the end of the file closes a control line
  // as well.
  EXPECT_EQ(seen_, (std::vector<std::string>{"TOPT 7", "#ROUTE 2:5020/9", "PID: end"}));
}

TEST_F(FidoBaseTest, TextOfOnlyControlLines) {
  WriteFile(dir_ + "/1.msg", RawMessage("a", "b", "c", "", 0, "\x01" "A\r\x01" "B"));
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  std::string s;
  base->ReadTextLine(80, &s);
  // With no text line to find, ReadTextLine runs to the end and leaves the last control line it
  // read in the string.
  EXPECT_EQ(s, "\x01" "B");
  EXPECT_TRUE(base->EndOfText());
  EXPECT_EQ(base->ReadChar(), 0);
}

TEST_F(FidoBaseTest, ReadChunkOf255Bytes) {
  // Line feeds are skipped but use up the 255-byte chunk that one line is read from.
  WriteFile(dir_ + "/1.MSG", RawMessage("a", "b", "c", "", 0, "ab" + std::string(300, '\n') + "cd\r"));
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  std::string s;
  base->ReadLine(254, &s);
  EXPECT_EQ(s, "ab");
  EXPECT_TRUE(base->LineContinues());
  base->ReadLine(254, &s);
  EXPECT_EQ(s, "cd");
  EXPECT_FALSE(base->LineContinues());
  EXPECT_TRUE(base->EndOfText());
  EXPECT_TRUE(base->DeleteMessage().ok());  // the upper-case file of another program
  EXPECT_TRUE(ListDir(dir_).empty());
}

TEST_F(FidoBaseTest, HeaderWritesOnAnExistingMessageGoInPlace) {
  const std::string text = "body\r";
  WriteFile(dir_ + "/1.msg", RawMessage("a", "b", "c", "01 Jan 86  02:34:56", 0x0001, text));
  auto base = OpenBase();
  base->GotoMessage(1);
  ASSERT_TRUE(base->OpenMessage().ok());
  MessageHeader h = base->Header();
  h.SetAttribute(Attribute::kSent, true);
  h.SetAttribute(Attribute::kKillSent, true);
  h.destination = {3, 7, 8, 9};  // header words only: the text is left alone
  EXPECT_TRUE(base->WriteHeader(h).ok());
  // Opened again so that the attributes checked next are read back from the file, not from the
  // header just passed in.
  EXPECT_TRUE(base->OpenMessage().ok());
  EXPECT_TRUE(base->Header().Has(Attribute::kSent));
  EXPECT_TRUE(base->Header().Has(Attribute::kKillSent));
  EXPECT_TRUE(base->Header().Has(Attribute::kPrivate));
  const std::string f = ReadFile(dir_ + "/1.msg");
  // The new zone 3 and point 9 would need INTL and TOPT lines, but an existing message's text is
  // not touched, so none appear. The new net does reach its word at 174.
  EXPECT_EQ(f.substr(190), text);
  EXPECT_EQ(WordAt(f, 174), 7);
  EXPECT_EQ(base->Header().date, "01-01-86");
}

TEST_F(FidoBaseTest, DeleteFindAndLastRead) {
  WriteFile(dir_ + "/1.msg", RawMessage("a", "SysOp", "c", "", 0x0004, "x"));
  WriteFile(dir_ + "/2.msg", RawMessage("a", "sysop", "c", "", 0, "x"));
  WriteFile(dir_ + "/3.msg", RawMessage("a", "Other", "c", "", 0, "x"));
  auto base = OpenBase();
  // Names are compared without regard to case, and a message with the received bit (0x0004) is
  // skipped, which leaves 2 as the sole match.
  base->FindFirstTo("SYSOP", "NOBODY");
  EXPECT_TRUE(base->FoundMessage());
  EXPECT_EQ(base->CurrentNumber(), 2u);  // 1 is received
  base->FindNextTo();
  EXPECT_FALSE(base->FoundMessage());

  base->GotoMessage(2);
  EXPECT_TRUE(base->DeleteMessage().ok());
  EXPECT_TRUE(base->IsDeleted());
  EXPECT_FALSE(Exists(dir_ + "/2.msg"));
  // Going to a number that is gone lands on the next higher one present.
  base->GotoMessage(2);
  EXPECT_EQ(base->CurrentNumber(), 3u);

  EXPECT_EQ(base->GetLastRead(3), 0u);
  EXPECT_TRUE(base->SetLastRead(3, 77).ok());
  EXPECT_TRUE(base->SetLastRead(1, 5).ok());
  EXPECT_EQ(base->GetLastRead(3), 77u);
  EXPECT_EQ(base->GetLastRead(1), 5u);
  EXPECT_EQ(base->GetLastRead(0), 0u);
  // The file holds one 16-bit word per index, so setting index 3 makes it 4 * 2 = 8 bytes long.
  // Setting index 1 afterwards changes its own word without shortening the file, and a slot not
  // yet set reads as 0.
  EXPECT_EQ(ReadFile(dir_ + "/lastread").size(), 8u);
}

}  // namespace
}  // namespace korvane::test
