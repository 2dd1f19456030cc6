// Tests of the text helpers: fields and words of configuration lines, ParseInt at its edges,
// padding, trimming, case, the hexadecimal writers and the CRC-32.
#include "common/strings.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"

namespace korvane::test {
namespace {

// Splits the text once, then reads each field back through GetField, so every row checks the index
// and its reader together. Field numbers start at 1, hence the loop bounds.
std::vector<std::string> Fields(const std::string& text) {
  const FieldIndex index = SplitFields(text);
  std::vector<std::string> out;
  for (std::size_t n = 1; n <= index.size(); ++n) out.push_back(GetField(text, n, index));
  return out;
}

TEST(SplitFields, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Fields("a b"), (V{"a", "b"}));
  EXPECT_EQ(Fields("a, b"), (V{"a", "b"}));
  // Each comma ends a field, so two in a row enclose an empty one, while a run of blanks, or a
  // comma with blanks after it, separates only once.
  EXPECT_EQ(Fields("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(Fields("a,"), (V{"a", ""}));
  // Empty text still has one empty field, whereas WordCount gives 0 for it.
  EXPECT_EQ(Fields(""), (V{""}));
  EXPECT_EQ(Fields(",a"), (V{"", "a"}));
  // Blanks and commas inside quotes don't split, and the quotes stay in the field; removing them
  // is left to StripQuotes.
  EXPECT_EQ(Fields("\"C:\\My Dir\", word"), (V{"\"C:\\My Dir\"", "word"}));
  EXPECT_EQ(Fields("key \"a,b\" c"), (V{"key", "\"a,b\"", "c"}));
  EXPECT_EQ(Fields("  lead   trail  "), (V{"lead", "trail"}));
}

TEST(SplitFields, FieldNumbersOutsideTheIndexAreEmptyAndTheCountIsBounded) {
  const std::string text = "one two";
  const FieldIndex index = SplitFields(text);
  EXPECT_EQ(GetField(text, 0, index), "");
  EXPECT_EQ(GetField(text, 3, index), "");
  EXPECT_EQ(SplitFields("a b c d", 2).size(), 2u);
}

TEST(Quotes, StripBalanceJoin) {
  EXPECT_EQ(StripQuotes("\"a b\""), "a b");
  EXPECT_EQ(StripQuotes("\"a"), "a");
  EXPECT_EQ(StripQuotes("a\""), "a");
  // A lone quote is both the first and the last character, so it must be removed just once;
  // BalanceQuotes makes a pair of it.
  EXPECT_EQ(StripQuotes("\""), "");
  EXPECT_EQ(BalanceQuotes("\"a"), "\"a\"");
  EXPECT_EQ(BalanceQuotes("a\""), "\"a\"");
  EXPECT_EQ(BalanceQuotes("\""), "\"\"");
  EXPECT_EQ(BalanceQuotes("\"a\""), "\"a\"");
  EXPECT_EQ(BalanceQuotes("a"), "a");
  const std::string text = "x,  \"y z\"   w";
  // Separators aren't preserved: the comma with its blanks and the run of three blanks each come
  // back as one blank.
  EXPECT_EQ(JoinFields(text, SplitFields(text)), "x \"y z\" w");
}

TEST(Words, CountAndExtract) {
  const std::string line = "Route 2:5020/1 ;2:* 1:*";
  EXPECT_EQ(WordCount(line), 4u);
  EXPECT_EQ(ExtractWord(line, 1), "Route");
  EXPECT_EQ(ExtractWord(line, 3), ";2:*");
  EXPECT_EQ(ExtractWord(line, 4), "1:*");
  EXPECT_EQ(ExtractWord(line, 5), "");
  // Tabs and semicolons separate words: a, b and c make 3, and the bare ";;" adds none.
  // ExtractWord nevertheless returns a semicolon standing directly before its word.
  EXPECT_EQ(WordCount("\t a\tb;c ;; "), 3u);
  EXPECT_EQ(ExtractWord("a;b", 2), ";b");
  EXPECT_EQ(WordCount(""), 0u);
}

TEST(ParseInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Leading blanks pass but trailing ones fail, and a sign goes before the $ of a hexadecimal
  // number. The negative side reaches one further than the positive, so -2147483648 must parse
  // though 2147483648 must not.
  const Case cases[] = {
      {"0", true, 0},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"$1f", true, 31},
      {"$FF", true, 255},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$7FFFFFFF", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"42 ", false, 0},
      {"4x", false, 0},
      {"1F", false, 0},
      {"$G", false, 0},
      {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // Set afresh for each row to a number no row expects, so a stale result can't pass. After a
    // failed parse the content of v is left unchecked.
    std::int32_t v = 12345;
    EXPECT_EQ(ParseInt(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Trailing blanks are accepted here, unlike in ParseInt.
  EXPECT_EQ(StrToIntOrZero("  12  "), 12);
  EXPECT_EQ(StrToIntOrZero("abc"), 0);
}

TEST(Padding, LeftRightAndCut) {
  // Text that is too long keeps its left part even when padding on the left: "12", not "45".
  EXPECT_EQ(PadLeft("12345", ' ', 2), "12");
  EXPECT_EQ(PadLeft("7", '0', 3), "007");
  EXPECT_EQ(PadRight("ab", '.', 4), "ab..");
  EXPECT_EQ(PadRight("abcdef", '.', 4), "abcd");
  EXPECT_EQ(CutText(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(CutText("abc", 2), "ab");
}

TEST(Trim, AndCaseAndPositions) {
  EXPECT_EQ(TrimLeftChar("  a  ", ' '), "a  ");
  EXPECT_EQ(TrimRightChar("  a  ", ' '), "  a");
  EXPECT_EQ(TrimChar("xxaxx", 'x'), "a");
  EXPECT_EQ(TrimBlanks("   "), "");
  // Only ASCII letters change case; bytes from 0x80 up stay as they are. A hex escape takes in
  // every hex digit after it, so the character following \xe0 must not be one.
  EXPECT_EQ(UpperCaseStr("abz\x80\xe0Q1"), "ABZ\x80\xe0Q1");
  EXPECT_EQ(LowerCaseChar('Q'), 'q');
  EXPECT_EQ(LowerCaseChar('\xC0'), '\xC0');
  EXPECT_EQ(LowerCaseStr("NoDeF.KVR"), "nodef.kvr");
  EXPECT_TRUE(SameTextNoCase("NodeList.001", "NODELIST.001"));
  EXPECT_FALSE(SameTextNoCase("a", "ab"));
  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(LastCharPos('/', "a/b/c"), 4u);
  EXPECT_EQ(LastCharPos('/', "abc"), 0u);
}

TEST(Prefixes, NoCaseAndControlKeywords) {
  EXPECT_TRUE(StartsWithNoCase("area:NET", "AREA:"));
  EXPECT_FALSE(StartsWithNoCase("ARE", "AREA:"));
  // The keyword needs a blank after it, with one optional colon between: "intl: 2:5020/1" matches,
  // "INTL:2:5020/1" doesn't.
  struct Case {
    const char* line;
    bool keyword;
  } cases[] = {
      {"INTL 2:5020/1 2:5020/2", true}, {"intl: 2:5020/1", true}, {"INTL:2:5020/1", false},
      {"INTL", false},                  {"INTL:", false},         {"INTLX 1", false},
      {"INT", false},                   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartsWithKeyword(c.line, "INTL"), c.keyword) << c.line;
}

TEST(Numbers, DecimalAndHexWriters) {
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(HexByte(0x0a), "0A");
  EXPECT_EQ(HexWord(0xbeef), "BEEF");
  EXPECT_EQ(HexWord(0x12), "0012");
  EXPECT_EQ(HexLong(0xdeadbeef), "DEADBEEF");
  EXPECT_EQ(HexLong(1), "00000001");
}

TEST(Paths, WithTrailingSlash) {
  // An empty path stays empty, since a slash added to it would name the root folder.
  EXPECT_EQ(WithTrailingSlash(""), "");
  EXPECT_EQ(WithTrailingSlash("/fido/out"), "/fido/out/");
  EXPECT_EQ(WithTrailingSlash("/fido/out/"), "/fido/out/");
}

TEST(Paths, CollapseSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/var/lib/korvane//netmail", "/var/lib/korvane/netmail"},
      {"//a///b/", "/a/b/"},
      {"rel//x", "rel/x"},
      {"", ""},
      {"NUL", "NUL"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CollapseSlashes(in), out) << in;
}

TEST(Crc32, StandardCheckValueAndTable) {
  // Entry 128 is the reflected polynomial itself: seven shifts bring 0x80 down to 1, and the
  // eighth shifts that bit out and XORs the polynomial in.
  EXPECT_EQ(Crc32TableEntry(128), 0xEDB88320u);
  EXPECT_EQ(Crc32TableEntry(1), 0x77073096u);
  // The caller supplies the all-ones start value and the final inversion; the update functions
  // return the raw running value, so text can be fed in pieces.
  EXPECT_EQ(Crc32UpdateText("123456789", 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc32Update('1', 0xFFFFFFFFu), Crc32UpdateText("1", 0xFFFFFFFFu));
}

}  // namespace
}  // namespace korvane::test
