// The JAM base read in blocks and marked in one pass: kept messages' Sent marks give the bytes of
// one update per mark, what changed under them is left to the caller, and the blocks held see
// what is written after them; FLAGS lines of a text too long to be held whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform.h"
#include "msgbase/jam_base.h"
#include "tests/support/bytes_at.h"
#include "tests/support/counted_sleep.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr const char* kNow = "1797595200";  // 2026-12-18 12:00:00 UTC
constexpr size_t kAttributeAt = 52;         // in a fixed header
constexpr size_t kProcessedAt = 44;
constexpr size_t kNumberAt = 48;

class JamBlocksTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{kNow};

  std::unique_ptr<JamMsgBase> OpenBase(const std::string& path) {
    MessageBaseOptions options;
    options.control_line_hook = [this](const std::string& l) { seen_.push_back(l); };
    auto base = std::make_unique<JamMsgBase>(options);
    base->Open(path);
    EXPECT_TRUE(base->Prepare().ok());
    base->SetMode(MessageMode::kNetmail);
    return base;
  }

  // Messages with subfields of the given sizes (a PID that long) and one line of text each.
  void MakeBase(const std::string& path, const std::vector<size_t>& pid_sizes) {
    JamMsgBase writer;
    writer.Open(path);
    ASSERT_TRUE(writer.CreateBase().ok());
    ASSERT_TRUE(writer.Prepare().ok());
    writer.SetMode(MessageMode::kNetmail);
    for (size_t i = 0; i < pid_sizes.size(); ++i) {
      ASSERT_TRUE(writer.CreateMessage().ok());
      MessageHeader h = writer.Header();
      h.to_name = "To " + std::to_string(i + 1);
      h.from_name = "From";
      h.destination = {2, 5020, static_cast<uint16_t>(i + 1), 0};
      EXPECT_TRUE(writer.WriteHeader(h).ok());
      writer.WriteControlLine("\x01MSGID: 2:5020/9999 " + std::to_string(1000 + i));
      writer.WriteControlLine("\x01PID: " + std::string(pid_sizes[i], 'p'));
      writer.WriteLine("text " + std::to_string(i + 1));
      ASSERT_TRUE(writer.FinishMessage().ok());
    }
  }

  // The offset of message n's fixed header (from the index).
  uint32_t HeaderOffset(const std::string& path, uint32_t n) {
    return LongAt(ReadFile(path + ".jdx"), (n - 1) * 8 + 4);
  }

  std::vector<std::string> Lines(MessageBase& base) {
    std::vector<std::string> lines;
    std::string s;
    base.RewindText();
    while (!base.EndOfText()) {
      base.ReadLine(254, &s);
      lines.push_back(s);
    }
    return lines;
  }

  TempDir tmp_;
  std::vector<std::string> seen_;
};

// Marked one by one (each its own update) or kept and marked together: the same four files,
// whatever order the marks are asked in and however far apart the headers lie (a long PID
// puts message 4 beyond the gap that one piece spans). A message not kept is no mark of
// them; one never marked stays as it was.
TEST_F(JamBlocksTest, KeptMarksGiveTheBytesOfOneUpdatePerMark) {
  const std::vector<size_t> pids = {10, 20, 30, 6000, 40, 50};
  const std::vector<uint32_t> marked = {1, 2, 4, 5, 6};
  const std::string one = tmp_ / "one/netmail", together = tmp_ / "together/netmail";
  MakeBase(one, pids);
  MakeBase(together, pids);
  {
    auto base = OpenBase(one);
    for (uint32_t n : marked) {
      base->GotoMessage(n);
      ASSERT_TRUE(base->OpenMessage().ok());
      base->SetDateProcessed(1797599999u);
      MessageHeader h = base->Header();
      h.SetAttribute(Attribute::kSent, true);
      ASSERT_TRUE(base->WriteHeader(h).ok());
    }
  }
  {
    auto base = OpenBase(together);
    for (uint32_t n : marked) {
      base->GotoMessage(n);
      ASSERT_TRUE(base->OpenMessage().ok());
      base->KeepForSentMark();
    }
    Status result;
    EXPECT_FALSE(base->MarkKeptSent(3, &result));
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
      EXPECT_TRUE(base->MarkKeptSent(*it, &result)) << *it;
      EXPECT_TRUE(result.ok()) << *it << ": " << result.ToString();
    }
    EXPECT_FALSE(base->MarkKeptSent(1, &result));  // marked once: no longer kept
  }
  // The processed date is the clock's at the mark; the one-by-one marks were given another.
  std::string jhr = ReadFile(one + ".jhr");
  const std::string marks_together = ReadFile(together + ".jhr");
  for (uint32_t n : marked) {
    const uint32_t at = HeaderOffset(one, n);
    EXPECT_NE(LongAt(jhr, at + kAttributeAt) & kJamSent, 0u) << n;
    EXPECT_EQ(LongAt(marks_together, at + kProcessedAt),
              static_cast<uint32_t>(PartsToUnix(NowParts()))) << n;
    for (size_t i = 0; i < 4; ++i) jhr[at + kProcessedAt + i] = marks_together[at + kProcessedAt + i];
  }
  EXPECT_EQ(LongAt(jhr, HeaderOffset(one, 3) + kAttributeAt) & kJamSent, 0u);
  EXPECT_EQ(LongAt(jhr, 8), pids.size() + marked.size());  // the modification counter
  EXPECT_EQ(jhr, marks_together);
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
    EXPECT_EQ(ReadFile(one + ext), ReadFile(together + ext)) << ext;
  }
}

// Between the keeping and the mark another program deleted message 2 and rebuilt the header
// of message 3 (another message there now): neither is marked with the others, the caller is
// told to mark them its own way; the others are marked in the one pass.
TEST_F(JamBlocksTest, WhatChangedUnderAKeptMarkIsLeftToTheCaller) {
  const std::string path = tmp_ / "bases/netmail";
  MakeBase(path, {10, 10, 10, 10});
  std::vector<uint32_t> offsets;
  for (uint32_t n = 1; n <= 4; ++n) offsets.push_back(HeaderOffset(path, n));
  auto base = OpenBase(path);
  for (uint32_t n = 1; n <= 4; ++n) {
    base->GotoMessage(n);
    ASSERT_TRUE(base->OpenMessage().ok());
    base->KeepForSentMark();
  }
  std::string jhr = ReadFile(path + ".jhr");
  PutLe32(jhr.data() + offsets[1] + kAttributeAt, LongAt(jhr, offsets[1] + kAttributeAt) | kJamDeleted);
  PutLe32(jhr.data() + offsets[2] + kNumberAt, 77);
  WriteFile(path + ".jhr", jhr);
  for (uint32_t n = 1; n <= 4; ++n) {
    Status result;
    EXPECT_EQ(base->MarkKeptSent(n, &result), n == 1 || n == 4) << n;
    EXPECT_TRUE(result.ok()) << n << ": " << result.ToString();
  }
  jhr = ReadFile(path + ".jhr");
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ((LongAt(jhr, offsets[n - 1] + kAttributeAt) & kJamSent) != 0, n == 1 || n == 4) << n;
  }
  EXPECT_EQ(LongAt(jhr, 8), 4u + 2);  // made, and two marks
}

// Kept messages whose marks are never asked for (their packets did not reach the disk) are
// not marked when the base is closed.
TEST_F(JamBlocksTest, KeptMarksNeverAskedForAreNotMade) {
  const std::string path = tmp_ / "bases/netmail";
  MakeBase(path, {10, 10});
  const std::string before = ReadFile(path + ".jhr");
  {
    auto base = OpenBase(path);
    for (uint32_t n = 1; n <= 2; ++n) {
      base->GotoMessage(n);
      ASSERT_TRUE(base->OpenMessage().ok());
      base->KeepForSentMark();
    }
    ASSERT_TRUE(base->Close().ok());
    ASSERT_TRUE(base->Prepare().ok());
    Status result;
    EXPECT_FALSE(base->MarkKeptSent(1, &result));
  }
  EXPECT_EQ(ReadFile(path + ".jhr"), before);
}

// The base held locked by another program: the one pass waits its retries out once for all
// of its marks, each of which fails with the lock's code; nothing is marked.
TEST_F(JamBlocksTest, LockHeldElsewhereFailsEveryMarkOfThePassOnce) {
  const std::string path = tmp_ / "bases/netmail";
  MakeBase(path, {10, 10, 10});
  const std::string before = ReadFile(path + ".jhr");
  auto base = OpenBase(path);
  for (uint32_t n = 1; n <= 3; ++n) {
    base->GotoMessage(n);
    ASSERT_TRUE(base->OpenMessage().ok());
    base->KeepForSentMark();
  }
  const int other = open((path + ".jhr").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
  CountedSleep sleep;
  for (uint32_t n = 1; n <= 3; ++n) {
    Status result;
    EXPECT_TRUE(base->MarkKeptSent(n, &result));
    EXPECT_EQ(result.code(), kMsgLockFailed) << n;
  }
  close(other);
  EXPECT_EQ(sleep.pauses, kRetryCount - 1);
  EXPECT_EQ(ReadFile(path + ".jhr"), before);
}

// A reader holds blocks of .jhr and .jdt: a message another writer adds after them is read
// from the files, and a header this object writes is seen in the block when it is opened
// again.
TEST_F(JamBlocksTest, BlocksHeldSeeWhatIsWrittenAfterThem) {
  const std::string two = tmp_ / "two/netmail", path = tmp_ / "bases/netmail";
  MakeBase(two, {10, 10});
  MakeBase(path, {10, 10, 10});
  std::map<std::string, std::string> three;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    three[ext] = ReadFile(path + ext);
    ASSERT_EQ(::truncate((path + ext).c_str(), static_cast<off_t>(ReadFile(two + ext).size())), 0);
  }
  auto reader = OpenBase(path);
  for (uint32_t n = 1; n <= 2; ++n) {
    reader->GotoMessage(n);
    ASSERT_TRUE(reader->OpenMessage().ok());
    EXPECT_EQ(Lines(*reader).back(), "text " + std::to_string(n));
  }
  for (const char* ext : {".jdt", ".jhr", ".jdx"}) {  // the index last, as writers do
    const size_t from = ReadFile(path + ext).size();
    const int fd = ::open((path + ext).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string rest = three[ext].substr(from);
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fd);
  }
  reader->NextMessage();
  ASSERT_EQ(reader->CurrentNumber(), 3u);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_EQ(reader->Header().to_name, "To 3");
  EXPECT_EQ(Lines(*reader).back(), "text 3");

  reader->GotoMessage(1);
  ASSERT_TRUE(reader->OpenMessage().ok());
  MessageHeader h = reader->Header();
  h.SetAttribute(Attribute::kSent, true);
  ASSERT_TRUE(reader->WriteHeader(h).ok());
  reader->GotoMessage(2);
  ASSERT_TRUE(reader->OpenMessage().ok());
  reader->GotoMessage(1);
  ASSERT_TRUE(reader->OpenMessage().ok());
  EXPECT_TRUE(reader->Header().Has(Attribute::kSent));
  EXPECT_EQ(reader->Header().to_name, "To 1");
}

// FLAGS lines kept in the text, found alike in a text held whole and in one too long for that
// (looked through window by window): at the start, after a LF, across a window's edge and at
// the end without a CR; a Ctrl-A inside a line and a line that is not FLAGS pass.
TEST_F(JamBlocksTest, FlagsLinesOfATextTooLongToBeHeldWhole) {
  const auto text_of = [](size_t padding) {
    std::string t = "\x01" "FLAGS DIR\rsome words \x01" "FLAGS HUB\r\x01" "PID: x\r";
    t += std::string(padding, 'y') + "\r";
    t += "more\n\x01" "FLAGS IMM\r";
    // Across the edge of a window of the long text's reading.
    const size_t edge = (t.size() / kJamTextBlock + 1) * kJamTextBlock;
    t += std::string(edge - t.size() - 4, 'z');
    t += "\r\x01" "FLAGS ZON RRQ\r";
    return t + "end\r\x01" "FLAGS CFM";
  };
  std::vector<std::vector<std::string>> found;
  std::vector<uint32_t> masks;
  for (size_t padding : {size_t{1000}, size_t{kJamTextInOneRead}}) {
    const std::string path = tmp_ / ("p" + std::to_string(padding) + "/netmail");
    {
      JamMsgBase writer;
      writer.Open(path);
      ASSERT_TRUE(writer.CreateBase().ok());
      ASSERT_TRUE(writer.Prepare().ok());
      ASSERT_TRUE(writer.CreateMessage().ok());
      writer.WriteText(text_of(padding));
      ASSERT_TRUE(writer.FinishMessage().ok());
    }
    seen_.clear();
    auto base = OpenBase(path);
    base->GotoMessage(1);
    ASSERT_TRUE(base->OpenMessage().ok());
    found.push_back(seen_);
    masks.push_back(base->Header().flags_mask);
  }
  EXPECT_EQ(found[0], (std::vector<std::string>{"FLAGS DIR", "FLAGS IMM", "FLAGS ZON RRQ",
                                                "FLAGS CFM"}));
  EXPECT_EQ(found[1], found[0]);
  EXPECT_EQ(masks[0], (1u << kFlagsBitDir) | (1u << kFlagsBitImm) | (1u << kFlagsBitZon) |
                          (1u << FlagsCodeBit("RRQ")) | (1u << FlagsCodeBit("CFM")));
  EXPECT_EQ(masks[1], masks[0]);
}

}  // namespace
}  // namespace korvane::test
