// The little-endian word helpers against literal byte images: low byte first, every bit of the
// high bytes kept, nothing written past the word.
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::test {
namespace {

TEST(ByteOrder, WordsAreLowByteFirst) {
  const unsigned char image[] = {0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
  EXPECT_EQ(GetLe16(image), 0x1234);
  EXPECT_EQ(GetLe16(image + 2), 0xDEF0);
  EXPECT_EQ(GetLe32(image + 2), 0x9ABCDEF0u);
  EXPECT_EQ(Le16Bytes(0xFE01), std::string("\x01\xFE", 2));

  std::string s = "ab";
  AppendLe16(&s, 0x8001);
  AppendLe32(&s, 0xFF000080u);
  EXPECT_EQ(s, std::string("ab\x01\x80\x80\x00\x00\xFF", 8));
}

TEST(ByteOrder, PutWritesOnlyItsBytes) {
  std::string s(8, '\x55');
  PutLe16(s.data() + 1, 0xA1B2);
  PutLe32(s.data() + 3, 0xC1D2E3F4u);
  EXPECT_EQ(s, std::string("\x55\xB2\xA1\xF4\xE3\xD2\xC1\x55", 8));
  EXPECT_EQ(GetLe32(s.data() + 3), 0xC1D2E3F4u);
}

}  // namespace
}  // namespace korvane::test
