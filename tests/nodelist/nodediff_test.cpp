// Nodelist diffs applied in memory: a table of small diffs that fit, do not fit, are cut short
// or damaged, or give a list whose CRC is not its header's; and the CRC of a real header.
#include "nodelist/compiler/nodediff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/strings.h"

namespace korvane::test {
namespace {

// A list whose first line carries the CRC of the lines after it.
std::string ListWithCrc(const std::string& title, const std::vector<std::string>& body,
                        const std::string& eol = "\r\n") {
  // The CRC is taken over the body with CRLF ends whatever `eol` is, so a list written with LF
  // still carries the CRC of its CRLF form.
  std::string rest;
  for (const std::string& line : body) rest += line + "\r\n";
  const uint16_t crc = NodelistCrc16(rest);
  // Five digits hold any 16-bit CRC, the largest being 65535; the header line itself is left out
  // of the sum.
  std::string text = ";A " + title + " -- Day number 010 : " + PadLeft(IntToStr(crc), '0', 5) + eol;
  for (const std::string& line : body) text += line + eol;
  return text;
}

// From the old body to the new one, ",2,Two" goes and ",4,Four" is appended; the diffs below
// encode just that.
const std::vector<std::string> kOldBody = {"Zone,2,Z", ",1,One", ",2,Two", ",3,Three"};
const std::vector<std::string> kNewBody = {"Zone,2,Z", ",1,One", ",3,Three", ",4,Four"};

TEST(NodelistCrc, TheCrcOfAKnownText) {
  // The CRC-16 with polynomial 0x1021 from 0, of "123456789".
  EXPECT_EQ(NodelistCrc16("123456789"), 0x31C3);
  // The field is decimal despite its leading zero: 02616 reads as 2616. A number above 65535, such
  // as 70000, is refused rather than cut to 16 bits.
  uint16_t crc = 0;
  EXPECT_TRUE(HeaderCrc(";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616",
                        &crc));
  EXPECT_EQ(crc, 2616);
  EXPECT_FALSE(HeaderCrc(";A no crc here", &crc));
  EXPECT_FALSE(HeaderCrc(";A big : 70000", &crc));
  // The day is found by the words "Day number"; without them the answer is -1.
  EXPECT_EQ(HeaderDayNumber(";A x -- Day number 003 : 1"), 3);
  EXPECT_EQ(HeaderDayNumber(";A x -- Day 3"), -1);
}

TEST(Nodediff, CasesOfFitAndFailure) {
  const std::string old_list = ListWithCrc("old", kOldBody);
  // A diff opens with the first line of the list it applies to, so this line, without its end,
  // ties each diff to `old_list`.
  const std::string old_first = old_list.substr(0, old_list.find('\r'));
  const std::string new_list = ListWithCrc("new", kNewBody);
  const std::string new_first = new_list.substr(0, new_list.find('\r'));
  struct Case {
    const char* name;
    std::string diff;
    bool ok;
    std::string message;  // of a failure
  };
  // D1 drops the old header and A1 puts in the new one; C2 copies the Zone line and ",1,One", D1
  // drops ",2,Two", C1 copies ",3,Three" and A1 adds ",4,Four".
  const std::string good = old_first + "\r\nD1\r\nA1\r\n" + new_first +
                           "\r\nC2\r\nD1\r\nC1\r\nA1\r\n,4,Four\r\n";
  std::string lf_good = good;
  for (size_t at; (at = lf_good.find('\r')) != std::string::npos;) lf_good.erase(at, 1);
  // The last 9 bytes of `good` are ",4,Four" and its CRLF, so cutting them leaves an A1 with no
  // line to add. Cutting from that A1 leaves whole commands, and only the CRC shows the loss. C9
  // asks for nine lines where four remain after D1.
  const Case cases[] = {
      {"fits", good, true, ""},
      {"fits with LF line ends and a ^Z", lf_good + "\x1A", true, ""},
      {"command letters in lower case", old_first + "\r\nd1\r\na1\r\n" + new_first +
                                            "\r\nc2\r\nd1\r\nc1\r\na1\r\n,4,Four\r\n", true, ""},
      {"another list's diff", ";A other list : 1\r\n" + good.substr(good.find("\r\n") + 2), false,
       "does not fit"},
      {"an empty diff", "", false, "does not fit"},
      {"cut inside an Add", good.substr(0, good.size() - 9), false, "is truncated"},
      {"cut before its last Add", good.substr(0, good.rfind("A1")), false, "gives a wrong CRC"},
      {"copies past the old list's end", old_first + "\r\nD1\r\nA1\r\n" + new_first + "\r\nC9\r\n",
       false, "does not fit"},
      {"a line that is no command", old_first + "\r\nD1\r\nX1\r\n", false, "is damaged"},
      {"a changed line", old_first + "\r\nD1\r\nA1\r\n" + new_first +
                             "\r\nC2\r\nD1\r\nC1\r\nA1\r\n,4,Fuor\r\n", false, "gives a wrong CRC"},
      {"a result without CRC", old_first + "\r\nD1\r\nA1\r\n;A no crc\r\nC4\r\n", false,
       "gives no nodelist"},
  };
  for (const Case& c : cases) {
    DiffResult result;
    // The 11 is the code a failure must come back with, checked below.
    const Status status = ApplyNodediff(old_list, c.diff, 11, &result);
    EXPECT_EQ(status.ok(), c.ok) << c.name << ": " << status.ToString();
    if (c.ok) {
      // The text has CRLF ends and one final ^Z, whether or not the diff had them.
      EXPECT_EQ(result.text, new_list + "\x1A") << c.name;
      EXPECT_EQ(result.first_line, new_first) << c.name;
    } else {
      EXPECT_EQ(status.code(), 11) << c.name;
      EXPECT_EQ(status.message(), c.message) << c.name << ": " << status.ToString();
      EXPECT_FALSE(status.detail().empty()) << c.name;
    }
  }
}

TEST(Nodediff, AnOldListWithLfLineEndsAndAFinalCtrlZ) {
  const std::string old_list = ListWithCrc("old", kOldBody, "\n") + "\x1A";
  const std::string old_first = old_list.substr(0, old_list.find('\n'));
  const std::string new_list = ListWithCrc("new", kNewBody);
  const std::string new_first = new_list.substr(0, new_list.find('\r'));
  DiffResult result;
  // The first lines must match although one ends in LF and the other in CRLF.
  ASSERT_TRUE(ApplyNodediff(old_list, old_first + "\r\nD1\r\nA1\r\n" + new_first +
                                          "\r\nC2\r\nD1\r\nC1\r\nA1\r\n,4,Four\r\n", 11, &result)
                  .ok());
  // The old list's own ^Z is not carried over as text: a single one ends the result.
  EXPECT_EQ(result.text, new_list + "\x1A");
}

}  // namespace
}  // namespace korvane::test
