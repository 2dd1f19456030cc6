// crashmail as an independent writer: small packets tossed into a *.MSG directory and a JAM
// base, then every message read back through our bases and compared field by field.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/platform.h"
#include "msgbase/fido_base.h"
#include "msgbase/jam_base.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// One message as the test wants it stored. MakePacket puts only the net and node of the two
// addresses into the message header, so a point, or a zone other than the packet's, has to be
// repeated by hand in the text, or the addresses read back will not match.
struct PackedMessage {
  NetAddress orig, dest;  // the full addresses; the text carries INTL/FMPT/TOPT as needed
  uint16_t attributes;
  std::string date_field;  // "DD Mmm YY  HH:MM:SS"
  std::string from, to, subject;
  std::string text;  // CR-ended lines, kludges included
};

// A type 2+ packet from 2:5020/1 to 2:5020/2, written field by field.
std::string MakePacket(const std::vector<PackedMessage>& messages) {
  // The fields up to the product data must add up to 58 bytes, and the first message follows
  // straight after them; adding, dropping or resizing one shifts everything behind it.
  std::string p;
  AppendLe16(&p, 1);     // orig node
  AppendLe16(&p, 2);     // dest node
  AppendLe16(&p, 2026);  // year
  AppendLe16(&p, 11);    // month, 0-based
  AppendLe16(&p, 18);    // day
  AppendLe16(&p, 12);
  AppendLe16(&p, 0);
  AppendLe16(&p, 0);
  AppendLe16(&p, 0);     // baud
  AppendLe16(&p, 2);     // packet type
  AppendLe16(&p, 5020);  // orig net
  AppendLe16(&p, 5020);  // dest net
  p.push_back('\xFE');  // product code, low byte
  p.push_back(1);       // revision, major
  p.append(8, '\0');    // password
  AppendLe16(&p, 2);         // orig zone (qMail)
  AppendLe16(&p, 2);         // dest zone
  AppendLe16(&p, 0);         // aux net
  // Low byte first, this gives the bytes 00 01, while the capability word below gives 01 00; the
  // two mirror each other, which is how a type 2+ header is told from a plain type 2.
  AppendLe16(&p, 0x0100);    // capability word, byte-swapped copy
  p.push_back(0);       // product code, high byte
  p.push_back(0);       // revision, minor
  AppendLe16(&p, 0x0001);    // capability word
  AppendLe16(&p, 2);         // orig zone
  AppendLe16(&p, 2);         // dest zone
  AppendLe16(&p, 0);         // orig point
  AppendLe16(&p, 0);         // dest point
  p.append(4, '\0');    // product data
  for (const PackedMessage& m : messages) {
    AppendLe16(&p, 2);
    AppendLe16(&p, m.orig.node);
    AppendLe16(&p, m.dest.node);
    AppendLe16(&p, m.orig.net);
    AppendLe16(&p, m.dest.net);
    AppendLe16(&p, m.attributes);
    AppendLe16(&p, 0);  // cost
    // The date has a fixed width of 20 bytes: the 19 characters of "18 Dec 26  11:30:45" and one
    // NUL.
    std::string date = m.date_field;
    date.resize(20, '\0');
    p += date;
    // The packet wants the addressee before the sender, the reverse of the order in the struct.
    // Each string ends at its NUL, so none may contain one.
    p += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  }
  // A zero word where the next message would start with its 2 ends the packet.
  AppendLe16(&p, 0);
  return p;
}

// Our own lines of a message: control lines first, as read through the base.
std::vector<std::string> ReadLines(MessageBase& base) {
  std::vector<std::string> lines;
  std::string s;
  base.RewindText();
  // The limit of 1000 lines ends the loop even if the base never reports the end of the text; the
  // comparison of lines then fails instead of the test hanging.
  while (!base.EndOfText() && lines.size() < 1000) {
    base.ReadLine(254, &s);
    lines.push_back(s);
  }
  // One empty line at the end is taken as what follows the last CR and dropped, to agree with
  // SplitCr, which adds nothing after a final CR. A test text should therefore not end in an empty
  // line of its own.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> SplitCr(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Text after the last CR still counts as a line: "a\rb" gives "a" and "b", "a\r" only "a", and
  // "a\r\r" gives "a" and an empty line.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

class CrashmailMsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("crashmail").empty(),
                            "crashmail is not installed (apt-get install crashmail)");
    // Dates and times are compared as literal text, so the zone is fixed before any message is
    // tossed or read.
    setenv("TZ", "UTC0", 1);
    PlatformResetTimeZone();
  }

  // Tosses the packet into a fresh area of the kind ("MSG" or "JAM"); returns the base path.
  std::string Toss(const std::string& kind, const std::string& packet) {
    const std::string root = tmp_ / kind;
    // A JAM base is named by the common stem of its files, a *.MSG base by its directory.
    const std::string base = kind == "JAM" ? root + "/netmail/netmail" : root + "/netmail";
    // The address is the destination MakePacket writes into the packet header.
    const CrashmailToss r =
        TossWithCrashmail({root, "2:5020/2", kind, base}, "0badf00d.pkt", packet);
    // These checks are EXPECTs because ASSERT needs a function returning void; after a failure the
    // path is still returned and the caller goes on to read the base.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string& log = r.log;
    EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
    EXPECT_TRUE(ListDir(root + "/bad").empty()) << "crashmail put mail into BAD";
    return base;
  }

  TempDir tmp_;
};

const std::vector<PackedMessage>& Messages() {
  // The first message crosses zones and has a point at both ends, so it needs INTL, FMPT and TOPT;
  // the second stays in zone 2 and has none of them. Literals are split after \x01 where the next
  // letter is a hex digit, as in "FMPT", or the escape would swallow it.
  static const std::vector<PackedMessage> m = {
      {{2, 5020, 1, 3}, {1, 234, 5, 7}, 0x0001 | 0x0002, "18 Dec 26  11:30:45",
       "Ann Sender", "Bob Receiver", "Interop one",
       "\x01INTL 1:234/5 2:5020/1\r\x01" "FMPT 3\r\x01TOPT 7\r\x01MSGID: 2:5020/1.3 0badf00d\r"
       "\x01PID: interop\rHello there\rSecond line, a little longer than the first\r"},
      {{2, 5020, 1, 0}, {2, 5020, 2, 0}, 0x0010 | 0x0800, "01 Jan 99  00:00:02",
       std::string(35, 'N'), "SysOp", "FILE.ZIP",
       "\x01MSGID: 2:5020/1 12345678\r\x01REPLY: 2:5020/2 87654321\r\x01" "FLAGS DIR IMM\r"
       "\x01" "CHRS: LATIN-1 2\rOnly line\r"},
  };
  return m;
}

TEST_F(CrashmailMsgBaseTest, MsgDirectoryReadsBack) {
  const std::string dir = Toss("MSG", MakePacket(Messages()));
  MessageBaseOptions options;
  std::vector<std::string> seen;
  options.control_line_hook = [&](const std::string& l) { seen.push_back(l); };
  FidoMsgBase base(options);
  base.SetDefaultZone(2);
  base.SetPath(dir);
  ASSERT_TRUE(base.Prepare().ok());
  base.SetMode(MessageMode::kNetmail);
  size_t i = 0;
  for (base.GotoMessage(0); base.HasMessage(); base.NextMessage()) {
    // Emptied before the message is opened, so that control lines reported while opening or while
    // reading both count for this message alone.
    seen.clear();
    ASSERT_TRUE(base.OpenMessage().ok());
    std::vector<std::string> lines = ReadLines(base);
    // Skipped only before the first match and without advancing i; an empty message further on
    // would be compared and fail.
    if (i == 0 && base.Header().from_name.empty() && lines.empty()) continue;  // crashmail's 1.msg
    ASSERT_LT(i, Messages().size());
    const PackedMessage& m = Messages()[i++];
    EXPECT_EQ(base.Header().from_name, m.from);
    EXPECT_EQ(base.Header().to_name, m.to);
    EXPECT_EQ(base.Header().subject, m.subject);
    EXPECT_EQ(base.Header().origin, m.orig);
    EXPECT_EQ(base.Header().destination, m.dest);
    const std::string dd = m.date_field.substr(0, 2), mon = m.date_field.substr(3, 3);
    // "18 Dec 26" becomes "12-18-26" and "01 Jan 99" becomes "01-01-99". Any month but Dec is
    // taken as January, so a test message dated otherwise needs this extended.
    EXPECT_EQ(base.Header().date, (mon == "Dec" ? "12-" : "01-") + dd + "-" + m.date_field.substr(7, 2));
    EXPECT_EQ(base.Header().time, m.date_field.substr(11, 5));
    EXPECT_EQ(base.GetTimeWithSeconds(), m.date_field.substr(11, 8));
    EXPECT_EQ(base.PacketAttributes(), m.attributes & kFtsPacketMask);
    EXPECT_TRUE(base.Header().Has(Attribute::kSent));  // crashmail marks imported netmail sent
    EXPECT_EQ(base.Header().Has(Attribute::kPrivate), (m.attributes & kFtsPrivate) != 0);
    EXPECT_EQ(base.Header().Has(Attribute::kFileAttach), (m.attributes & kFtsFileAttach) != 0);
    std::vector<std::string> want = SplitCr(m.text);
    // Here the control lines, INTL included, must come back in their packed order and place.
    EXPECT_EQ(lines, want);
    std::vector<std::string> kludges;
    for (const std::string& l : want) {
      if (!l.empty() && l[0] == kCtrlA) kludges.push_back(l.substr(1));
    }
    EXPECT_EQ(seen, kludges);
    if (m.text.find("FLAGS DIR IMM") != std::string::npos) {
      EXPECT_EQ(base.Header().flags_mask, (1u << kFlagsBitDir) | (1u << kFlagsBitImm));
    }
  }
  // Without this, a base that showed too few messages, or none, would pass.
  EXPECT_EQ(i, Messages().size());
}

TEST_F(CrashmailMsgBaseTest, JamBaseReadsBack) {
  const std::string path = Toss("JAM", MakePacket(Messages()));
  MessageBaseOptions options;
  std::vector<std::string> seen;
  options.control_line_hook = [&](const std::string& l) { seen.push_back(l); };
  JamMsgBase base(options);
  base.SetPath(path);
  ASSERT_TRUE(base.Prepare().ok());
  base.SetMode(MessageMode::kNetmail);
  EXPECT_EQ(base.MessageCount(), Messages().size());
  size_t i = 0;
  for (base.GotoMessage(0); base.HasMessage(); base.NextMessage()) {
    seen.clear();
    ASSERT_TRUE(base.OpenMessage().ok());
    ASSERT_LT(i, Messages().size());
    const PackedMessage& m = Messages()[i++];
    EXPECT_EQ(base.Header().from_name, m.from);
    EXPECT_EQ(base.Header().to_name, m.to);
    EXPECT_EQ(base.Header().subject, m.subject);
    EXPECT_EQ(base.Header().origin, m.orig);  // from the address subfields
    EXPECT_EQ(base.Header().destination, m.dest);
    const std::string dd = m.date_field.substr(0, 2), mon = m.date_field.substr(3, 3);
    EXPECT_EQ(base.Header().date, (mon == "Dec" ? "12-" : "01-") + dd + "-" + m.date_field.substr(7, 2));
    EXPECT_EQ(base.Header().time, m.date_field.substr(11, 5));
    EXPECT_EQ(base.PacketAttributes(), m.attributes & kFtsPacketMask);
    EXPECT_TRUE(base.Header().Has(Attribute::kSent));
    EXPECT_EQ(base.Header().Has(Attribute::kPrivate), (m.attributes & kFtsPrivate) != 0);
    EXPECT_EQ(base.Header().Has(Attribute::kFileAttach), (m.attributes & kFtsFileAttach) != 0);
    // Kludges come back as the control lines before the text, INTL, FMPT and TOPT as addresses.
    std::vector<std::string> want_kludges, want_text;
    // From the first message only MSGID and PID remain as wanted control lines; its addresses are
    // checked through the header above.
    for (const std::string& l : SplitCr(m.text)) {
      if (l.empty() || l[0] != kCtrlA) {
        want_text.push_back(l);
      } else if (l.compare(1, 4, "INTL") != 0 && l.compare(1, 4, "FMPT") != 0 && l.compare(1, 4, "TOPT") != 0) {
        want_kludges.push_back(l.substr(1));
      }
    }
    std::vector<std::string> lines = ReadLines(base), kludges, text;
    for (const std::string& l : lines) {
      if (!l.empty() && l[0] == kCtrlA) {
        EXPECT_TRUE(text.empty()) << "a control line after the text: " << l;
        kludges.push_back(l.substr(1));
      } else {
        text.push_back(l);
      }
    }
    EXPECT_EQ(text, want_text);
    // Compared before the sorting below, so the hook must report the lines in the very order
    // ReadLine returns them.
    EXPECT_EQ(seen, kludges);
    // Only the set of control lines has to match the packet, not their order; the text lines above
    // are compared in order.
    std::sort(kludges.begin(), kludges.end());
    std::sort(want_kludges.begin(), want_kludges.end());
    EXPECT_EQ(kludges, want_kludges);
    if (m.text.find("FLAGS DIR IMM") != std::string::npos) {
      EXPECT_EQ(base.Header().flags_mask, (1u << kFlagsBitDir) | (1u << kFlagsBitImm));
    }
  }
  EXPECT_EQ(i, Messages().size());
}

}  // namespace
}  // namespace korvane::test
