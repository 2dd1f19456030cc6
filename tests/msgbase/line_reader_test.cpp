// The shared line reader: wrap points, hard cuts, blanks at a cut, CR ends and the
// LineContinues flag, read from a plain text the way the bases feed it.
#include "msgbase/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/message_base.h"

namespace korvane::test {
namespace {

// Plays a string as a LineSource: the first callback hands out the next byte, the second tells the
// place and the third moves it. The callbacks hold a pointer to this object, so it must stay
// alive, and stay where it is, for as long as the source is in use. Setting pos at construction
// starts the reading inside the text.
struct TextSource {
  std::string text;
  int64_t pos = 0;
  LineSource Source() {
    return {[this](uint8_t* c) {
              // At the end neither the byte nor the place changes, so asking again gives the same
              // answer.
              if (pos >= static_cast<int64_t>(text.size())) return false;
              *c = static_cast<uint8_t>(text[static_cast<size_t>(pos++)]);
              return true;
            },
            [this] { return pos; }, [this](int64_t p) { pos = p; }};
  }
  bool End() const { return pos >= static_cast<int64_t>(text.size()); }
};

// One line read and the flag the reader left with it. The defaulted comparison takes in both, so a
// right text with a wrong flag still fails.
struct Line {
  std::string text;
  bool continues;
  bool operator==(const Line&) const = default;
};

// Splits a whole text by calling the reader until the source is used up.
std::vector<Line> ReadAll(const std::string& text, int max) {
  TextSource t{text};
  LineSource src = t.Source();
  // Kept outside the loop because the reader gets the flag of the line before as well as setting
  // it for the line it returns.
  bool cont = false;
  std::vector<Line> lines;
  // The guard ends the loop after 1000 lines, so a reader that stops moving fails the comparison
  // instead of hanging the test.
  for (int guard = 0; !t.End() && guard < 1000; ++guard) {
    std::string s;
    ReadLineFrom(src, max, &cont, &s);
    lines.push_back({s, cont});
  }
  return lines;
}

// The same text through the reader over bytes in memory.
std::vector<Line> ReadAllBytes(const std::string& text, int max) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t end = static_cast<int64_t>(text.size());
  int64_t pos = 0;
  bool cont = false;
  std::vector<Line> lines;
  for (int guard = 0; pos < end && guard < 1000; ++guard) {
    std::string s;
    // The budget is the length of the whole text, so here it cannot cut a line short.
    ReadLineFromBytes(data, end, &pos, end, max, &cont, &s);
    lines.push_back({s, cont});
  }
  return lines;
}

TEST(MsgLineReaderTest, CutsAndWraps) {
  // Example for limit 9: "one two t" fills the line, its last blank is the eighth byte, so "one
  // two " is returned and "three" starts the next line. With "abcd" and limit 4 the line is full
  // before the CR is seen, so the CR then ends an empty line. The first text is given its length
  // of 9, since a plain literal would stop at the NUL.
  struct Case {
    const char* name;
    std::string text;
    int max;
    std::vector<Line> want;
  } cases[] = {
      {"plain lines; LF and NUL skipped", std::string("ab\r\ncd\0e\r", 9), 10, {{"ab", false}, {"cde", false}}},
      {"hard cut continues with the next byte, nothing lost or doubled", "abcdefghij\r", 4,
       {{"abcd", true}, {"efgh", true}, {"ij", false}}},
      {"wrap after the last blank that fits", "one two three\r", 9, {{"one two ", true}, {"three", false}}},
      {"exactly max then CR: whole line, then an empty ended line", "abcd\r", 4, {{"abcd", true}, {"", false}}},
      {"exactly max with a blank then CR: cut after the blank", "ab cd\rx\r", 5,
       {{"ab ", true}, {"cd", false}, {"x", false}}},
      {"a blank right after a hard cut stays", "abcd ef\r", 4, {{"abcd", true}, {" ef", false}}},
      {"a double blank at a hard cut stays whole", "abcd  ef\r", 4,
       {{"abcd", true}, {"  ", true}, {"ef", false}}},
      {"a blank after a line that filled max at a blank stays", "abc  d\r", 4,
       {{"abc ", true}, {" d", false}}},
      {"a leading blank of an ended line stays", "a\r b\r", 10, {{"a", false}, {" b", false}}},
      {"last line without CR continues", "tail", 10, {{"tail", true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.text, c.max), c.want) << c.name;
    EXPECT_EQ(ReadAllBytes(c.text, c.max), c.want) << c.name;
  }
}

// Lines joined again give back every byte of the text but CR, LF and NUL, wherever the cuts
// fall: runs of blanks around the 254-byte limit lose none.
TEST(MsgLineReaderTest, JoinedLinesKeepEveryByte) {
  // The lengths move the limit through the x's, onto the first blank and past the run. With 253
  // x's and 3 blanks, the first line holds the x's and one blank, and the other two blanks must
  // open the next line.
  for (size_t lead = 250; lead <= 256; ++lead) {
    for (size_t blanks = 1; blanks <= 3; ++blanks) {
      const std::string body = std::string(lead, 'x') + std::string(blanks, ' ') + "after";
      for (const auto& lines : {ReadAll(body + "\r", 254), ReadAllBytes(body + "\r", 254)}) {
        std::string joined;
        for (const Line& l : lines) joined += l.text;
        EXPECT_EQ(joined, body) << lead << " x, " << blanks << " blanks";
      }
    }
  }
}

// The reader over bytes gives what the reader over a source gives, line, flag and place, for
// texts of letters, blanks, CR, LF and NUL, any limit and any budget (the bytes it may look at).
TEST(MsgLineReaderTest, BytesReaderMatchesTheSourceReader) {
  // The blank stands twice to make wrap points frequent. The first three entries hold no CR, LF or
  // NUL, so drawing from those alone gives long unbroken runs.
  const char alphabet[] = {'a', 'b', ' ', ' ', '\r', '\n', '\0', 'c'};
  // A fixed seed gives the same texts on each run, so the round number in a failure is enough to
  // find the case again.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t size = next() % 600;
    const int letters_only = next() % 3;  // long runs without CR, LF or NUL too
    for (size_t i = 0; i < size; ++i) text += alphabet[next() % (letters_only == 0 ? 3 : 8)];
    const int maxes[] = {0, 1, 3, 10, 79, 254, 400};
    const int max = maxes[next() % 7];
    const int64_t budget = 1 + next() % 700;
    // May equal the length of the text, which tests a start at the very end.
    const int64_t from = text.empty() ? 0 : next() % (text.size() + 1);
    // The source reader knows no budget, so its text is cut where the budget would run out. From
    // 100 with a budget of 50, it sees an end at 150.
    const int64_t stop = std::min<int64_t>(static_cast<int64_t>(text.size()), from + budget);
    // The text is cut at its end but not at its start, so places count from the same byte in both
    // readers and can be compared below.
    TextSource t{text.substr(0, static_cast<size_t>(stop)), from};
    LineSource src = t.Source();
    bool want_cont = false, cont = false;
    std::string want, got;
    ReadLineFrom(src, max, &want_cont, &want);
    int64_t pos = from;
    ReadLineFromBytes(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<int64_t>(text.size()), &pos, budget, max, &cont, &got);
    ASSERT_EQ(got, want) << "round " << round;
    ASSERT_EQ(cont, want_cont) << "round " << round;
    ASSERT_EQ(pos, t.pos) << "round " << round;
  }
}

TEST(MsgLineReaderTest, MaxIsClampedTo254) {
  // 300 x's split into 254 and 46: the limit of 1000 is lowered, and the hard cut loses nothing.
  const std::string text = std::string(300, 'x') + "\r";
  std::vector<Line> lines = ReadAll(text, 1000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 254u);
  EXPECT_TRUE(lines[0].continues);
  EXPECT_EQ(lines[1].text, std::string(46, 'x'));
}

TEST(MsgFlagsTableTest, CodesAndParser) {
  ASSERT_EQ(kFlagsCodes.size(), 81u);
  EXPECT_EQ(FlagsCodeBit("pvt"), 0);
  EXPECT_EQ(FlagsCodeBit("K/S"), 3);
  EXPECT_EQ(FlagsCodeBit("DIR"), kFlagsBitDir);
  EXPECT_EQ(FlagsCodeBit("PGM"), 26);
  // Unknown codes give -1 because 0 is a real bit, that of PVT.
  EXPECT_EQ(FlagsCodeBit("XYZ"), -1);
  EXPECT_EQ(FlagsCode(18), "IMM");
  EXPECT_EQ(ParseFlagsLine("FLAGS DIR imm XYZ"), (1u << kFlagsBitDir) | (1u << kFlagsBitImm));
  // The colon, semicolon, comma or blank and tab forms of separators are mixed here; the three
  // codes fill the lowest three bits, 1 + 2 + 4 = 7.
  EXPECT_EQ(ParseFlagsLine("flags: pvt;cra\tHLD"), 0x7u);
  EXPECT_EQ(ParseFlagsLine("FLAGS"), 0u);
  EXPECT_EQ(ParseFlagsLine("FLAGSX DIR"), 0u);
  EXPECT_EQ(ParseFlagsLine("MSGID: DIR"), 0u);
}

// The two forms number their bits differently, private being 0x1 in one and 0x4 in the other, so a
// value of one form must not be used as the other. An attribute without a JAM bit gives 0 there.
TEST(MsgAttributeFormsTest, BitsOfEachAttribute) {
  EXPECT_EQ(AttributeBits(Attribute::kPrivate).fts, 0x0001);
  EXPECT_EQ(AttributeBits(Attribute::kPrivate).jam, 0x4u);
  EXPECT_EQ(AttributeBits(Attribute::kReceived).jam, 0x8u);
  EXPECT_EQ(AttributeBits(Attribute::kAuditRequest).fts, 0x4000);
  EXPECT_EQ(AttributeBits(Attribute::kAuditRequest).jam, 0x20000u);
  EXPECT_EQ(AttributeBits(Attribute::kIsReturnReceipt).jam, 0u);
  EXPECT_EQ(AttributeBits(Attribute::kLocal).fts, 0x0100);
  EXPECT_EQ(AttributeBits(Attribute::kLocal).jam, 0x1u);
}

}  // namespace
}  // namespace korvane::test
