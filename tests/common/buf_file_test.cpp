// Tests of the buffered file: reads and writes across buffer windows against a plain model,
// appends above 64 KB, truncation, gaps, a file cut by another task, the sticky I/O error.
#include "common/buf_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "common/files.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

std::string ReadAll(BufFile& f, uint32_t count) {
  std::string out(count, '\0');
  uint32_t got = 0;
  EXPECT_TRUE(f.Read(out.data(), count, &got));
  out.resize(got);
  return out;
}

TEST(BufFile, ShortFileReadsWhatIsThere) {
  TempDir dir;
  WriteFile(dir / "five", "12345");
  auto f = BufFile::Init(kBufFileDefaultCapacity);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Open(dir / "FIVE", OpenMode::kRead));
  EXPECT_EQ(ReadAll(*f, 12), "12345");
  EXPECT_EQ(f->Position(), 5u);
  EXPECT_EQ(ReadAll(*f, 12), "");
  EXPECT_TRUE(f->Close());
}

TEST(BufFile, OpenOfMissingNameCreatesEmptyFile) {
  TempDir dir;
  BufFile f(64);
  ASSERT_TRUE(f.Open(dir / "new.pkt", OpenMode::kReadWrite));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(Exists(dir / "new.pkt"));
  EXPECT_FALSE(f.Open(dir / "no/such/dir.pkt", OpenMode::kReadWrite));
  EXPECT_FALSE(BufFile::Init(0));
}

// Random seeks, reads and writes through tiny windows must behave like a plain byte string.
TEST(BufFile, MatchesAPlainModelAcrossWindows) {
  for (uint32_t capacity : {1u, 2u, 7u, 64u}) {
    TempDir dir;
    std::string model = Pattern(300, capacity);
    WriteFile(dir / "f.bin", model);
    BufFile f(capacity);
    ASSERT_TRUE(f.Open(dir / "f.bin", OpenMode::kReadWrite));
    std::mt19937 rng(capacity);
    uint64_t pos = 0;
    for (int step = 0; step < 400; ++step) {
      int op = rng() % 3;
      if (op == 0) {
        pos = rng() % (model.size() + 20);
        if (pos > model.size()) pos = model.size();  // no gaps here; gaps have their own test
        ASSERT_TRUE(f.Seek(pos));
      } else if (op == 1) {
        uint32_t n = rng() % 150;
        std::string got = ReadAll(f, n);
        std::string want = pos < model.size() ? model.substr(pos, n) : "";
        ASSERT_EQ(got, want) << "capacity " << capacity << " step " << step << " pos " << pos;
        pos += got.size();
      } else {
        uint32_t n = rng() % 150;
        std::string data = Pattern(n, step);
        f.Write(data.data(), n);
        if (pos + n > model.size()) model.resize(pos + n);
        model.replace(pos, n, data);
        pos += n;
      }
      ASSERT_EQ(f.Position(), pos);
    }
    EXPECT_EQ(f.error(), 0);
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadFile(dir / "f.bin"), model) << "capacity " << capacity;
  }
}

TEST(BufFile, AppendsAboveSixtyFourKilobytesAtTheEndMark) {
  TempDir dir;
  std::string packet = Pattern(70000, 1) + std::string(3, '\0');
  WriteFile(dir / "0001000a.pkt", packet);
  auto f = BufFile::Init(kBufFileDefaultCapacity);
  ASSERT_TRUE(f->Open(dir / "0001000A.PKT", OpenMode::kReadWrite));
  ASSERT_TRUE(f->Seek(static_cast<uint64_t>(f->Size()) - 3));
  std::string message = "\x02" + Pattern(100000, 2) + std::string(3, '\0');  // above capacity
  f->Write(message.data(), static_cast<uint32_t>(message.size()));
  // Read back through the same object before closing.
  ASSERT_TRUE(f->Seek(69990));
  EXPECT_EQ(ReadAll(*f, 20), packet.substr(69990, 10) + message.substr(0, 10));
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(ReadFile(dir / "0001000a.pkt"), packet.substr(0, 70000) + message);
}

TEST(BufFile, FreshObjectSeekBeyondTheEndKeepsTheOldData) {
  TempDir dir;
  WriteFile(dir / "f", "0123456789");
  BufFile f(64);
  ASSERT_TRUE(f.Open(dir / "f", OpenMode::kReadWrite));
  ASSERT_TRUE(f.Seek(20));  // inside the first window, beyond the data never read
  f.Write("X", 1);
  ASSERT_TRUE(f.Seek(2));
  EXPECT_EQ(ReadAll(f, 3), "234");
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "f"), "0123456789" + std::string(10, '\0') + "X");

  // Within a loaded window a gap reads and writes as zeros too.
  ASSERT_TRUE(f.Open(dir / "f", OpenMode::kReadWrite));
  EXPECT_EQ(ReadAll(f, 100).size(), 21u);
  ASSERT_TRUE(f.Seek(30));
  f.Write("Y", 1);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "f"), "0123456789" + std::string(10, '\0') + "X" +
                                     std::string(9, '\0') + "Y");
}

TEST(BufFile, SeekFarAwayFlushesTheDirtyWindow) {
  TempDir dir;
  BufFile f(32);
  ASSERT_TRUE(f.Open(dir / "f", OpenMode::kReadWrite));
  f.Write("hello", 5);
  EXPECT_EQ(ReadFile(dir / "f"), "");
  ASSERT_TRUE(f.Seek(1000000));
  EXPECT_EQ(ReadFile(dir / "f"), "hello");
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "f"), "hello");  // nothing was written at the far position
}

TEST(BufFile, TruncateCutsAtThePosition) {
  TempDir dir;
  WriteFile(dir / "p.pkt", Pattern(200, 3));
  BufFile f(16);
  ASSERT_TRUE(f.Open(dir / "p.pkt", OpenMode::kReadWrite));
  ASSERT_TRUE(f.Seek(190));
  f.Write("\r\r\r\r", 4);  // trailing lines, then taken back
  ASSERT_TRUE(f.Seek(150));
  f.Write("END", 3);
  ASSERT_TRUE(f.Truncate());
  EXPECT_EQ(f.Size(), 153);
  EXPECT_EQ(ReadAll(f, 10), "");
  f.Write(std::string(3, '\0').data(), 3);
  ASSERT_TRUE(f.Seek(148));
  EXPECT_EQ(ReadAll(f, 100), Pattern(200, 3).substr(148, 2) + "END" + std::string(3, '\0'));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "p.pkt"), Pattern(200, 3).substr(0, 150) + "END" + std::string(3, '\0'));
}

TEST(BufFile, FileCutByAnotherTaskDoesNotLoop) {
  TempDir dir;
  WriteFile(dir / "list", Pattern(100, 4));
  BufFile f(16);
  ASSERT_TRUE(f.Open(dir / "list", OpenMode::kRead));
  ASSERT_EQ(truncate((dir / "list").c_str(), 10), 0);
  ASSERT_TRUE(f.Seek(40));
  EXPECT_EQ(ReadAll(f, 50), "");
  ASSERT_TRUE(f.Seek(0));
  EXPECT_EQ(ReadAll(f, 50), Pattern(100, 4).substr(0, 10));
  EXPECT_TRUE(f.Close());
}

TEST(BufFile, FirstIoErrorSticksUntilClose) {
  TempDir dir;
  WriteFile(dir / "ro.pkt", "0123456789");
  BufFile f(4);
  ASSERT_TRUE(f.Open(dir / "ro.pkt", OpenMode::kRead));  // writes cannot reach the file
  f.Write("abcdefgh", 8);                                  // the first window's flush fails
  int error = f.error();
  EXPECT_NE(error, 0);
  EXPECT_EQ(f.status().code(), error);
  // Nothing moves on: no seek, read, flush or truncate succeeds until the close.
  EXPECT_FALSE(f.Seek(0));
  uint32_t got = 7;
  char buf[4];
  EXPECT_FALSE(f.Read(buf, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(f.FlushBuffer());
  EXPECT_FALSE(f.Truncate());
  f.Write("z", 1);
  EXPECT_EQ(f.error(), error);  // still the first one
  EXPECT_FALSE(f.Close());      // the lost data is reported
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(ReadFile(dir / "ro.pkt"), "0123456789");
  // A new open starts clean.
  ASSERT_TRUE(f.Open(dir / "ro.pkt", OpenMode::kReadWrite));
  EXPECT_EQ(f.error(), 0);
  f.Write("ab", 2);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "ro.pkt"), "ab23456789");
}

TEST(BufFile, CloseFailsWhenTheLastFlushFails) {
  TempDir dir;
  WriteFile(dir / "ro", "0123");
  BufFile f(64);
  ASSERT_TRUE(f.Open(dir / "ro", OpenMode::kRead));
  f.Write("ab", 2);  // stays in the buffer
  EXPECT_EQ(f.error(), 0);
  EXPECT_FALSE(f.Close());  // the flush fails: still open
  EXPECT_TRUE(f.is_open());
  EXPECT_FALSE(f.Close());  // the pending error ends it
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(f.Close());
}

TEST(BufFile, NullDevice) {
  BufFile f(16);
  ASSERT_TRUE(f.Open("NUL", OpenMode::kReadWrite));
  f.Write("text that goes nowhere", 22);
  ASSERT_TRUE(f.Seek(0));
  EXPECT_EQ(ReadAll(f, 10), "");
  EXPECT_TRUE(f.Close());
  ASSERT_TRUE(f.Open("nul", OpenMode::kRead));
  EXPECT_EQ(ReadAll(f, 10), "");
  EXPECT_TRUE(f.Close());
}

}  // namespace
}  // namespace korvane::test
