// Tests of address and mask parsing, finding addresses in kludge text, the printed forms and
// the validity checks, mostly as tables of text and expected result.
#include "common/address.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Feeds address texts to the parsers and compares the outcome with fields written out by hand.
// ParseAddress and ParseAddressMask take this default address and fill in the parts a text leaves
// out, so "1" becomes 2:50/1 and ".7" becomes 2:50/100.7. ParseAddressInText gets no default and
// needs zone, net and node in the text. The parse tables compare through the format functions, so
// those tests also rest on the printed forms checked further down.
constexpr NetAddress kDefault{2, 50, 100, 0};

// For rows with ok false, expected stays empty and is not compared; only the return value counts.
struct AddressCase {
  const char* text;
  bool ok;
  NetAddress expected;
};

TEST(ParseAddress, Table) {
  const AddressCase cases[] = {
      {"1", true, {2, 50, 1, 0}},
      {"12/45", true, {2, 12, 45, 0}},
      {".7", true, {2, 50, 100, 7}},
      {"3:4/5.6@fidonet.org", true, {3, 4, 5, 6}},
      {"2:50/1.0", true, {2, 50, 1, 0}},
      {"2:50/", true, {2, 50, 100, 0}},
      {"2 : 50 / 1", true, {2, 50, 1, 0}},
      {"  2:5020/1.3  ", true, {2, 5020, 1, 3}},
      {"2:65533/65533.65533", true, {2, 65533, 65533, 65533}},
      {"$10:$1F/1", true, {16, 31, 1, 0}},
      {"2:x/1", false, {}},
      {":50/1", false, {}},
      {"2:50/1.", false, {}},
      // Fields hold 0..65533 only: nothing is cut to 16 bits, no negative is taken.
      {"2:70050/1", false, {}},
      {"2:65536/1", false, {}},
      {"2:65534/1", false, {}},
      {"2:-1/1", false, {}},
      {"2:50/-3", false, {}},
      {"99999999999:1/1", false, {}},
      {"*", false, {}},
  };
  for (const AddressCase& c : cases) {
    // The 9s are a marker: no row expects a 9, so a field the parser forgot to set shows up in the
    // comparison.
    NetAddress a{9, 9, 9, 9};
    EXPECT_EQ(ParseAddress(c.text, kDefault, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatAddress(a), FormatAddress(c.expected)) << c.text;
    }
  }
}

// The conversion goes on after a bad field: net 70050 is refused and reads 0, yet node 7 behind it
// is still stored. A caller that ignores the return value therefore sees a partly filled address.
TEST(ParseAddress, FailureKeepsConvertedFieldsAndNeverATruncatedNumber) {
  NetAddress a;
  EXPECT_FALSE(ParseAddress("3:70050/7", kDefault, &a));
  EXPECT_EQ(a.zone, 3);
  EXPECT_EQ(a.net, 0);  // not 70050 cut to 16 bits (4514)
  EXPECT_EQ(a.node, 7);
}

// The flag changes where "#" is accepted. With it set, "2:50/1.#" parses and "2:#/1" fails;
// without it the results are the other way round. "2:50/#" parses either way.
struct MaskCase {
  const char* text;
  bool hash_in_node_and_point;
  bool ok;
  NetAddress expected;
};

TEST(ParseAddressMask, Table) {
  constexpr std::uint16_t A = AddrAny;
  constexpr std::uint16_t H = AddrHash;
  const MaskCase cases[] = {
      {"*", false, true, {A, A, A, A}},
      {"*", true, true, {A, A, A, A}},
      {"#", false, true, {A, A, H, 0}},
      {"2:*", false, true, {2, A, A, A}},
      {"2:#", false, true, {2, H, 0, 0}},
      {"2:50/*", false, true, {2, 50, A, 0}},
      {"2:50/*.*", false, true, {2, 50, A, A}},
      {"*:*/*", false, true, {A, A, A, 0}},
      {"2:50/65535", false, false, {}},
      {"2:50/65534", false, false, {}},
      {"65534:1/1", false, false, {}},
      {"2:70050/*", false, false, {}},
      {"2:-1/*", false, false, {}},
      {"2:#/1", false, true, {2, H, 1, 0}},
      {"2:#/1", true, false, {}},
      {"2:50/#", false, true, {2, 50, H, 0}},
      {"2:50/#", true, true, {2, 50, H, 0}},
      {"2:*/#", true, false, {}},
      {"2:50/1.#", true, true, {2, 50, 1, H}},
      {"2:50/1.#", false, false, {}},
      {"*:50/1.#", true, false, {}},
      {"2:50/*.#", true, false, {}},
      {"2:50/#.5", true, true, {2, 50, H, 0}},  // a "#" node stands for the hub's points
      {"2:50/#.*", true, false, {}},
      {"5", false, true, {2, 50, 5, 0}},
      {"2:50/1@fidonet", false, true, {2, 50, 1, 0}},
      {"x:*", false, false, {}},
  };
  for (const MaskCase& c : cases) {
    NetAddress m;
    // The flag goes into the message because some texts, such as "2:#/1", appear once with each
    // setting and the text alone would not tell the rows apart.
    EXPECT_EQ(ParseAddressMask(c.text, kDefault, c.hash_in_node_and_point, &m), c.ok)
        << c.text << " flag " << c.hash_in_node_and_point;
    if (c.ok) {
      EXPECT_EQ(FormatAddressMask(m), FormatAddressMask(c.expected)) << c.text;
    }
  }
}

// A point of 0 is left out of the printed form, and the two special addresses print as words
// instead of numbers.
TEST(FormatAddress, Forms) {
  EXPECT_EQ(FormatAddress({2, 5020, 1, 0}), "2:5020/1");
  EXPECT_EQ(FormatAddress({2, 5020, 1, 3}), "2:5020/1.3");
  EXPECT_EQ(FormatAddress3D(1, 2, 3), "1:2/3");
  EXPECT_EQ(FormatAddressMask({2, AddrAny, AddrAny, 0}), "2:*/*");
  EXPECT_EQ(FormatAddressMask({2, AddrHash, 5, AddrAny}), "2:#/5.*");
  EXPECT_EQ(FormatAddressMask(NullAddress), "NUL");
  EXPECT_EQ(FormatAddressMask(ZeroAddress), "UNKNOWN");
}

// The address must run to the end of the text, so "2:5020/1 abc" fails, while words before a "#"
// or ">" marker are skipped.
TEST(ParseAddressInText, Table) {
  const AddressCase cases[] = {
      {"2:5020/1", true, {2, 5020, 1, 0}},
      {"2:5020/1.3", true, {2, 5020, 1, 3}},
      {"2:5020/1@fidonet", true, {2, 5020, 1, 0}},
      {"2:5020/1.3@fidonet.org", true, {2, 5020, 1, 3}},
      {"Sysop #2:5020/1.3", true, {2, 5020, 1, 3}},
      {"Gate >1:2/3", true, {1, 2, 3, 0}},
      {"#2:5020/1@fidonet", false, {}},  // with a marker no domain is taken
      {"2:5020", false, {}},
      {"2:5020/", false, {}},
      {":5020/1", false, {}},
      {"2::5020/1", false, {}},
      {"2:5020/1 abc", false, {}},
      {"2:5020/1.3.4", false, {}},
      {"2:70050/1", false, {}},
      {"", false, {}},
  };
  for (const AddressCase& c : cases) {
    NetAddress a{9, 9, 9, 9};
    EXPECT_EQ(ParseAddressInText(c.text, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.expected) << c.text;
    }
  }
}

// The 3D check refuses any point. The 4D check makes the point optional, but once the dot is there
// a number up to 65533 must follow.
TEST(AddressValidity, ThreeAndFourDimensions) {
  EXPECT_TRUE(IsValidAddress3D("2:5020/1"));
  EXPECT_TRUE(IsValidAddress3D("2:50/0"));
  EXPECT_FALSE(IsValidAddress3D("2:5020/"));
  EXPECT_FALSE(IsValidAddress3D(":5020/1"));
  EXPECT_FALSE(IsValidAddress3D("2/5020:1"));
  EXPECT_FALSE(IsValidAddress3D("2:5020/1.3"));
  EXPECT_FALSE(IsValidAddress3D("2:70050/1"));
  EXPECT_FALSE(IsValidAddress3D("2:-5/1"));
  EXPECT_TRUE(IsValidAddress4D("2:5020/1.3"));
  EXPECT_TRUE(IsValidAddress4D("2:5020/1"));
  EXPECT_FALSE(IsValidAddress4D("2:5020/1."));
  EXPECT_FALSE(IsValidAddress4D("2:5020/1.x"));
  EXPECT_FALSE(IsValidAddress4D("2:5020/1.65534"));
}

TEST(AddressCompare, EqualityAndOrder) {
  EXPECT_TRUE(SameAddress({2, 5020, 1, 3}, {2, 5020, 1, 3}));
  EXPECT_FALSE(SameAddress({2, 5020, 1, 3}, {2, 5020, 1, 0}));
  EXPECT_FALSE(SameAddress({2, AddrAny, AddrAny, AddrAny}, {2, 5020, 1, 0}));  // no wildcards
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. Zone decides first, so 1:9999/9.9 sorts before 2:1/1.
  EXPECT_LT((NetAddress{1, 9999, 9, 9}), (NetAddress{2, 1, 1, 0}));
  EXPECT_LT((NetAddress{2, 5020, 1, 0}), (NetAddress{2, 5020, 1, 1}));
}

}  // namespace
}  // namespace korvane::test
