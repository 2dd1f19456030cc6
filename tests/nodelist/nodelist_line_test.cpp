// The nodelist line cursor: the lines it gives do not depend on where the caller expects the
// text to end, on the file object's own buffer, nor on what a window left by another cursor holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/buf_file.h"
#include "nodelist/nodelist_line.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

std::vector<std::string> LinesFrom(BufFile* file, uint64_t position, uint64_t expected_end,
                                   ListWindow* window) {
  ListCursor cursor(file, position, expected_end, window);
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
  ListWindow window;
  for (uint64_t start : {uint64_t{0}, uint64_t{11}, uint64_t{30}}) {
    const std::vector<std::string> plain = LinesFrom(file.get(), start, 0, nullptr);
    ASSERT_FALSE(plain.empty());
    for (uint64_t end = 0; end <= text.size() + 300; end += 7) {
      window.Forget();
      EXPECT_EQ(LinesFrom(file.get(), start, end, &window), plain)
          << "from " << start << " expecting the end at " << end;
      // Again with the window as that cursor left it, and as one that stopped early leaves it.
      EXPECT_EQ(LinesFrom(file.get(), start, end, &window), plain)
          << "from " << start << " after a whole read, expecting the end at " << end;
      for (uint64_t before : {uint64_t{0}, uint64_t{5}, start, uint64_t{40}}) {
        ListWindow left;
        ListCursor other(file.get(), before, end, &left);
        std::string_view line;
        ASSERT_TRUE(other.Next(&line));
        EXPECT_EQ(LinesFrom(file.get(), start, end, &left), plain)
            << "from " << start << " after a cursor at " << before << ", expecting the end at "
            << end;
      }
    }
  }
  const std::vector<std::string> all = LinesFrom(file.get(), 0, 0, nullptr);
  EXPECT_EQ(all.front(), "Host,50,N@0");
  EXPECT_EQ(all.back(), ",5,Last@" + std::to_string(text.size() - 7));
  EXPECT_EQ(all.size(), 7u);  // the comment and the empty lines are skipped
}

TEST(ListCursor, WindowServesTheNextCursorWithoutARead) {
  TempDir dir;
  const std::string text = "Host,50,N\r\n,1,One\r\n,2,Two\r\nHost,60,M\r\n,5,Five\r\n";
  WriteFile(dir / "list.txt", text);
  WriteFile(dir / "other.txt", "Host,70,O\r\n,7,Seven\r\n");
  std::unique_ptr<BufFile> file = BufFile::Init(512);
  std::unique_ptr<BufFile> other = BufFile::Init(512);
  ASSERT_TRUE(file->Open(dir / "list.txt", OpenMode::kRead));
  ASSERT_TRUE(other->Open(dir / "other.txt", OpenMode::kRead));
  const uint64_t second = text.find("Host,60");
  ListWindow window;
  const std::vector<std::string> first_lines = LinesFrom(file.get(), 0, text.size(), &window);
  ASSERT_EQ(first_lines.size(), 5u);
  EXPECT_EQ(window.file, file.get());
  EXPECT_TRUE(window.ends_file);
  // The list is closed: only the window can give the second section's lines.
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(LinesFrom(file.get(), second, text.size(), &window),
            (std::vector<std::string>{"Host,60,M@" + std::to_string(second),
                                      ",5,Five@" + std::to_string(second + 11)}));
  // Another file's cursor does not take the window's text for its own.
  EXPECT_EQ(LinesFrom(other.get(), 0, 0, &window),
            (std::vector<std::string>{"Host,70,O@0", ",7,Seven@11"}));
  EXPECT_EQ(window.file, other.get());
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
