// Service messages: addressing (SysOp, gateway replies), MSGID serials kept across runs, the
// texts of bounces and receipts, full and short quotation, the header block and the signature.
#include "tracker/service/service_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/platform.h"
#include "msgbase/fido_base.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"
#include "tests/tracker/fake_message_base.h"
#include "tracker/core/run_context.h"

namespace korvane::test {
namespace {

const NetAddress kOwn{2, 300, 100, 0};
const NetAddress kSender{2, 300, 5, 0};

// A dynamic base whose stored messages outlive the object the writer destroys.
class RecordingBase : public FakeMessageBase {
 public:
  // The sink is borrowed, so the vector has to outlive this base. The fixture passes its own
  // stored vector, because the code under test owns the base it gets from the factory, and the
  // base cannot be looked at after the call.
  explicit RecordingBase(std::vector<Stored>* sink) : sink_(sink) {}
  // Copies the message to the sink after the base class has finished it without error; a failed
  // finish leaves the sink unchanged. Inside this method stored means the fake's own list, not the
  // fixture's vector of the same name.
  Status FinishMessage() override {
    const Status rc = FakeMessageBase::FinishMessage();
    if (rc.ok()) sink_->push_back(stored.back());
    return rc;
  }

 private:
  std::vector<Stored>* sink_;
};

// Splits at carriage returns. A final return adds no empty line, while two in a row give one:
// "a\r\rb\r" becomes "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Tests change answered_base, lines or the settings first, then call a writer and read the result
// from stored, where the recording bases put their copies.
class ServiceMessagesTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{"1734431400"};  // Tue 17 Dec 2024 10:30:00
  void SetUp() override {
    ctx.settings.DYNAMICPATH = dir / "dynamic";
    ctx.settings.PRETTYMAIL = false;
    ctx.state.run_start = PackDosDateTime({2024, 12, 17, 10, 30, 0});
    // The factory reads prepare_status when a base is made, not when it is set up here, so a test
    // can still change it after SetUp. It also notes the zone asked for, which the first bounce
    // test checks.
    sm.make_base = [this](uint16_t zone) -> std::unique_ptr<MessageBase> {
      zones.push_back(zone);
      auto b = std::make_unique<RecordingBase>(&stored);
      b->prepare_status = prepare_status;
      return b;
    };
    sm.serial.file_name = dir / "KORMSGID.DAT";
    answered_base.h.from_name = "John Smith";
    answered_base.h.to_name = "Jane Roe";
    answered_base.h.subject = "Meeting";
    answered_base.h.date = "12-16-24";
    answered_base.text = "Hello Jane,\rsecond line\r\rNew paragraph\r--- GoldED\r";
    // A pointer, not a copy: a test that changes answered_base later also changes the message
    // being answered.
    answered.source.base = &answered_base;
    answered.source.time_with_seconds = "08:00:00";
    answered.source.file_date = PackDosDateTime({2024, 12, 16, 8, 5, 0});
    answered.origin = kSender;
    answered.destination = NetAddress{2, 300, 77, 0};
    answered.packed_destination = answered.destination;
  }

  // Returns a reference into stored, so it is good until the vector next grows or is cleared. The
  // count is checked with EXPECT because ASSERT needs a function that returns void.
  const FakeMessageBase::Stored& Only() {
    EXPECT_EQ(stored.size(), 1u);
    return stored.back();
  }

  TempDir dir;
  RunContext ctx;
  ServiceMessages sm;
  std::vector<FakeMessageBase::Stored> stored;
  std::vector<uint16_t> zones;
  uint32_t prepare_status = 0;
  FakeMessageBase answered_base;
  AnsweredMessage answered;
  // With the defaults kept, the reply goes to the sender of the message and carries MSGID as its
  // one control line; the gateway test fills the fields in.
  ControlLineState lines;
};

TEST_F(ServiceMessagesTest, BounceForAnUnlistedDestination) {
  ASSERT_EQ(WriteBadDestinationBounce(sm, ctx, kOwn, answered, lines, "UNLISTED",
                                      answered.destination, false, {"NODELIST.123"}),
            0u);
  const auto& m = Only();
  EXPECT_EQ(m.h.subject, "Message to UNLISTED system, 2:300/77");
  EXPECT_EQ(m.h.from_name, "Korvane");
  EXPECT_EQ(m.h.to_name, "John Smith");
  EXPECT_EQ(m.h.origin, kOwn);
  EXPECT_EQ(m.h.destination, kSender);
  EXPECT_EQ(m.h.date, "12-17-24");
  EXPECT_EQ(m.h.time, "10:30");
  EXPECT_TRUE(m.h.Has(Attribute::kLocal));
  EXPECT_TRUE(m.h.Has(Attribute::kKillSent));
  EXPECT_FALSE(m.h.Has(Attribute::kIsReturnReceipt));
  EXPECT_EQ(zones, std::vector<uint16_t>{2});
  // The serial is copied from the message: "MSGID: 2:300/100 " is 17 characters, so substr(17) is
  // the serial alone. The stored control line lacks the \x01 that the text has. The quoted From
  // line is as long as the rules: 26 characters of text, 30 blanks and 20 of date make 76. The
  // quoted tear line turns into "-+- GoldED".
  std::vector<std::string> expected = {
      "\x01MSGID: 2:300/100 " + std::string(m.control_lines[0].substr(17)),
      "Hi John!",
      "",
      "The destinator of your message, 2:300/77, is not listed in my nodelist:",
      "",
      " * NODELIST.123",
      "",
      "Message was bounced.",
      "",
      "Original message:",
      "",
      std::string(76, '-'),
      "From : John Smith, 2:300/5" + std::string(30, ' ') + "16 Dec 2024 08:00:00",
      "To   : Jane Roe, 2:300/77" + std::string(31, ' ') + "16 Dec 2024 08:05:00",
      "Subj : Meeting",
      std::string(76, '-'),
      "Hello Jane,",
      "second line",
      "",
      "New paragraph",
      "-+- GoldED",
      std::string(76, '-'),
      "",
      std::string(61, ' ') + "Sincerely,     ",
      std::string(68, ' ') + "Korvane.",
      "--- Korvane/W32 0.50/beta",
  };
  EXPECT_EQ(Lines(m.text), expected);
}

TEST_F(ServiceMessagesTest, BounceTexts) {
  struct Case {
    const char* what;
    std::string reason;
    NetAddress destination;
    bool zone_gated;
    std::vector<std::string> nodelists;
    std::string subject;
    std::vector<std::string> lines;  // the text from its third line to "Message was bounced."
  };
  // INCORRECT has nine letters and stays whole, while the long reason is cut to its first nine
  // characters, "A VERY LO". That last case has no lines, so its subject alone is checked.
  const Case cases[] = {
      {"incorrect", "INCORRECT", NetAddress{2, 0, 5, 0}, false, {"NODELIST.123"},
       "Message to INCORRECT system, 2:0/5",
       {"The destination address of your message, 2:0/5, is incorrect.", "",
        "Message was bounced."}},
      {"two nodelists, down", "DOWN", NetAddress{2, 300, 77, 0}, false, {"NODELIST.123", "PNT.LST"},
       "Message to DOWN system, 2:300/77",
       {"The destinator of your message, 2:300/77, is marked Down in my nodelists:", "",
        " * NODELIST.123", " * PNT.LST", "", "Message was bounced."}},
      {"point destination", "UNLISTED", NetAddress{2, 300, 77, 1}, false, {"N"},
       "Message to UNLISTED system, 2:300/77.1",
       {"The bossnode of the destinator of your message, 2:300/77.1, is not listed in my "
        "nodelist:",
        "", " * N", "", "Message was bounced."}},
      {"zone gate", "UNLISTED", NetAddress{2, 2, 1, 0}, true, {"N"},
       "Message to UNLISTED system, 2:2/1",
       {"The zonegate of your message, 2:2/1, is not listed in my nodelist:", "", " * N", "",
        "Message was bounced."}},
      {"long reason", "A VERY LONG REASON TEXT", NetAddress{2, 300, 77, 0}, false, {"N"},
       "Message to A VERY LO system, 2:300/77", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stored.clear();
    ASSERT_EQ(WriteBadDestinationBounce(sm, ctx, kOwn, answered, lines, c.reason, c.destination,
                                        c.zone_gated, c.nodelists),
              0u);
    EXPECT_EQ(Only().h.subject, c.subject);
    if (c.lines.empty()) continue;
    std::vector<std::string> text = Lines(Only().text);
    // Index 3 is the first sentence: the MSGID line, the greeting and an empty line come before
    // it. The part taken is as long as the expected one, so what follows the bounce line is not
    // compared here.
    std::vector<std::string> part(text.begin() + 3, text.begin() + 3 + c.lines.size());
    EXPECT_EQ(part, c.lines);
  }
}

TEST_F(ServiceMessagesTest, OneWordNameIsAnsweredAsSysOp) {
  // Robot has no second word, so both the header and the greeting use SysOp; John Smith is greeted
  // as John in the first test.
  answered_base.h.from_name = "Robot";
  ASSERT_EQ(WriteLoopBounce(sm, ctx, kOwn, answered, lines, NetAddress{2, 300, 77, 0}), 0u);
  EXPECT_EQ(Only().h.to_name, "SysOp");
  EXPECT_EQ(Only().h.subject, "LOOP DETECTED");
  std::vector<std::string> text = Lines(Only().text);
  EXPECT_EQ(text[1], "Hi SysOp!");
  EXPECT_EQ(text[3], "Loop detected while intelligent loop checking of your message to 2:300/77. "
                     "Message was bounced.");
}

TEST_F(ServiceMessagesTest, GatewayReplyGoesToTheGateway) {
  lines.msgid_text = "2:300/9 abcdef01";
  lines.reply_addr_text = "john@example.com";
  // These two fields replace the sender: the receipt goes to UUCP at 2:300/9, not to John Smith at
  // 2:300/5. The TO: line keeps the domain of reply_addr_text but puts postmaster in front of it,
  // and the greeting has no name.
  lines.reply_to_addr = NetAddress{2, 300, 9, 0};
  lines.reply_to_name = "UUCP";
  ASSERT_EQ(WriteAuditReceipt(sm, ctx, kOwn, answered, lines, NetAddress{2, 300, 1, 0}), 0u);
  const auto& m = Only();
  EXPECT_EQ(m.h.to_name, "UUCP");
  EXPECT_EQ(m.h.destination, (NetAddress{2, 300, 9, 0}));
  EXPECT_TRUE(m.h.Has(Attribute::kIsReturnReceipt));
  EXPECT_EQ(m.h.subject, "Audit request receipt");
  ASSERT_EQ(m.control_lines.size(), 2u);
  EXPECT_EQ(m.control_lines[1], "REPLY: 2:300/9 abcdef01");
  std::vector<std::string> text = Lines(m.text);
  // Two control lines, MSGID and REPLY, stand at the top of the text here, so the comparison
  // starts at index 2.
  EXPECT_EQ(std::vector<std::string>(text.begin() + 2, text.begin() + 7),
            (std::vector<std::string>{"TO: postmaster@example.com", "", "Hi!", "",
                                      "Your message was successfully packed via 2:300/1."}));
}

TEST_F(ServiceMessagesTest, ReceiptForMailRoutedToNowhere) {
  ASSERT_EQ(WriteAuditReceipt(sm, ctx, kOwn, answered, lines, NullAddress), 0u);
  EXPECT_EQ(Lines(Only().text)[3], "Your message was successfully packed via \\dev\\nul.");
}

TEST_F(ServiceMessagesTest, ShortQuotation) {
  ctx.settings.ARQFULLQUOTING = false;
  answered_base.text = "\x01MSGID: 2:300/5 1\rFirst paragraph\rmore\r\rSecond\rmore\r\rThird\r"
                       "--- GoldED\r * Origin: Somewhere (2:300/5)\r";
  ASSERT_EQ(WriteAuditReceipt(sm, ctx, kOwn, answered, lines, NetAddress{2, 300, 1, 0}), 0u);
  std::vector<std::string> text = Lines(Only().text);
  // The Subj line anchors the quotation: the rule is at +1, the five quoted lines are at +2 to +6
  // and the closing rule is at +7. Of the three paragraphs just the first line stays, with one
  // marker for the rest. The \x01 shows as @, and the tear and origin marks are altered so that
  // they no longer read as the receipt's own.
  auto rule = std::find(text.begin() + 6, text.end(), "Subj : Meeting");
  ASSERT_NE(rule, text.end());
  std::vector<std::string> quoted(rule + 2, rule + 7);
  EXPECT_EQ(quoted, (std::vector<std::string>{"@MSGID: 2:300/5 1", "First paragraph",
                                              "[message text skipped]", "-+- GoldED",
                                              " + Origin: Somewhere (2:300/5)"}));
  EXPECT_EQ(*(rule + 7), std::string(76, '-'));
}

TEST_F(ServiceMessagesTest, MsgidSerialsFollowOnWithinARunAndAcrossRuns) {
  MsgidSerial serial{dir / "KORMSGID.DAT", false, 0};
  uint32_t clock_value = NowDos();
  uint32_t first = NextMsgidSerial(serial);
  EXPECT_EQ(first, clock_value);
  // The clock has not moved, so the serial comes from the last one plus one; using the clock value
  // again would give two messages the same MSGID.
  EXPECT_EQ(NextMsgidSerial(serial), first + 1);
  // The next run starts within the same two seconds: it goes on after the stored serial.
  MsgidSerial next_run{dir / "KORMSGID.DAT", false, 0};
  EXPECT_EQ(NextMsgidSerial(next_run), first + 2);
  EXPECT_EQ(ReadFile(dir / "KORMSGID.DAT"), HexLong(first + 2) + "\r\n");
  // A stored serial behind the clock does not hold the clock back.
  WriteFile(dir / "KORMSGID.DAT", "00000010\r\n");
  MsgidSerial later{dir / "KORMSGID.DAT", false, 0};
  EXPECT_EQ(NextMsgidSerial(later), clock_value);

  // In the messages themselves.
  WriteFile(dir / "KORMSGID.DAT", "");
  WriteLoopBounce(sm, ctx, kOwn, answered, lines, kSender);
  WriteLoopBounce(sm, ctx, kOwn, answered, lines, kSender);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].control_lines[0], "MSGID: 2:300/100 " + HexLong(clock_value));
  EXPECT_EQ(stored[1].control_lines[0], "MSGID: 2:300/100 " + HexLong(clock_value + 1));
}

TEST_F(ServiceMessagesTest, UnusableDynamicBaseStoresNothing) {
  prepare_status = 500;
  EXPECT_EQ(WriteLoopBounce(sm, ctx, kOwn, answered, lines, kSender), kStatusDynamicBase);
  EXPECT_TRUE(stored.empty());
  // Finishing still reports the error after a further line was written, so a caller can go on
  // writing and test the status once at the end.
  WriteServiceLine(sm, "lost");
  EXPECT_EQ(FinishServiceMessage(sm), kStatusDynamicBase);
}

TEST_F(ServiceMessagesTest, HeaderBlock) {
  answered_base.h.from_name = "A Name Long Enough To Fill The Whole Field";
  MessageSource src = answered.source;
  PackClock years = PackClockOfRunStart(ctx.state.run_start, &ctx.tz);
  // The name has 42 characters and ", 2:300/5" adds 9: these 51 do not fit the 49, so the date
  // follows with no blank, and the line is 7 + 51 + 20 = 78 characters long.
  HeaderBlock h = FormatHeaderBlock(src, kSender, NetAddress{2, 300, 77, 0},
                                    NetAddress{2, 300, 1, 0}, true, 80, years);
  // Too long for its 49 characters: not cut before the date.
  EXPECT_EQ(h.from_line,
            "From : A Name Long Enough To Fill The Whole Field, 2:300/516 Dec 2024 08:00:00");
  EXPECT_EQ(h.to_line,
            "To   : Jane Roe, 2:300/77 via 300/1" + std::string(21, ' ') + "16 Dec 2024 08:05:00");
  // At width 60 the same text would need 78 characters, so the result of exactly 60 shows that the
  // width limits the line.
  EXPECT_EQ(FormatHeaderBlock(src, kSender, kSender, kSender, false, 60, years).from_line.size(),
            60u);
  EXPECT_EQ(h.rule_line, std::string(76, '\xC4'));
  EXPECT_EQ(FormatHeaderBlock(src, kSender, kSender, kSender, false, 80, years).to_line.size(),
            76u);
}

TEST_F(ServiceMessagesTest, BounceLandsInAFidoDirectory) {
  MakeDirs(dir / "dynamic");
  sm.make_base = [](uint16_t zone) -> std::unique_ptr<MessageBase> {
    auto b = std::make_unique<FidoMsgBase>();
    b->SetDefaultZone(zone);
    return b;
  };
  ASSERT_EQ(WriteLoopBounce(sm, ctx, NetAddress{2, 300, 100, 0}, answered, lines,
                            NetAddress{2, 300, 77, 0}),
            0u);
  // A second base reads the message back from disk, so the check covers what was really stored.
  // The path is set before Prepare(), and the message is opened before its text is read.
  FidoMsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(dir / "dynamic");
  ASSERT_TRUE(base.Prepare().ok());
  base.SetMode(MessageMode::kNetmail);
  base.GotoMessage(1);
  ASSERT_TRUE(base.HasMessage());
  ASSERT_TRUE(base.OpenMessage().ok());
  const MessageHeader h = base.Header();
  EXPECT_EQ(h.from_name, "Korvane");
  EXPECT_EQ(h.to_name, "John Smith");
  EXPECT_EQ(h.subject, "LOOP DETECTED");
  EXPECT_TRUE(h.Has(Attribute::kLocal));
  EXPECT_TRUE(h.Has(Attribute::kKillSent));
  EXPECT_EQ(h.destination, kSender);
  std::string all;
  std::string line;
  while (!base.EndOfText()) {
    base.ReadLine(254, &line);
    all += line + "\n";
  }
  EXPECT_NE(all.find("\x01MSGID: 2:300/100 "), std::string::npos) << all;
  EXPECT_NE(all.find("Hi John!\n"), std::string::npos) << all;
  EXPECT_NE(all.find("--- Korvane/W32 0.50/beta"), std::string::npos) << all;
}

}  // namespace
}  // namespace korvane::test
