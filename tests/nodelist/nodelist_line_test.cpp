// The nodelist line cursor: the lines it gives do not depend on where the caller expects the
// text to end, nor on the file object's own buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/buf_file.h"
#include "nodelist/nodelist_line.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

std::vector<std::string> LinesFrom(BufFile* file, uint64_t position, uint64_t expected_end,
                                   std::vector<uint8_t>* scratch) {
  ListCursor cursor(file, position, expected_end, scratch);
  std::vector<std::string> lines;
  std::string_view line;
  while (cursor.Next(&line)) {
    lines.push_back(std::string(line) + "@" + std::to_string(cursor.LineStart()));
  }
  EXPECT_FALSE(cursor.failed());
  return lines;
}

TEST(ListCursor, ExpectedEndChangesNoLine) {
  TempDir dir;
  const std::string text = "Host,50,N\r\n,1,One\n\n;c\r\r,2," + std::string(300, 'y') +
                           "\r\n,3,Three\r,4,Four\r\nHost,60,M\r\n,5,Last";
  WriteFile(dir / "list.txt", text);
  std::unique_ptr<BufFile> file = BufFile::Init(512);
  ASSERT_TRUE(file->Open(dir / "list.txt", OpenMode::kRead));
  std::vector<uint8_t> scratch;
  for (uint64_t start : {uint64_t{0}, uint64_t{11}, uint64_t{30}}) {
    const std::vector<std::string> plain = LinesFrom(file.get(), start, 0, nullptr);
    ASSERT_FALSE(plain.empty());
    for (uint64_t end = 0; end <= text.size() + 300; end += 7) {
      EXPECT_EQ(LinesFrom(file.get(), start, end, &scratch), plain)
          << "from " << start << " expecting the end at " << end;
    }
  }
  const std::vector<std::string> all = LinesFrom(file.get(), 0, 0, nullptr);
  EXPECT_EQ(all.front(), "Host,50,N@0");
  EXPECT_EQ(all.back(), ",5,Last@" + std::to_string(text.size() - 7));
  EXPECT_EQ(all.size(), 7u);  // the comment and the empty lines are skipped
}

TEST(ListCursor, ClosedFileFails) {
  BufFile file(512);
  ListCursor cursor(&file, 0, 100);
  std::string_view line;
  EXPECT_FALSE(cursor.Next(&line));
  EXPECT_TRUE(cursor.failed());
}

}  // namespace
}  // namespace korvane::test
