// A JAM message to an empty name: its index checksum is -1 like a deleted slot's, yet it is a
// live message that the walk, the search and OpenMessage must see; deleted slots stay hidden.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_crc.h"
#include "msgbase/jam_format.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

class JamEmptyRecipientTest : public ::testing::Test {
 protected:
  FixedClock fixed_clock_{"1797595200"};
  void SetUp() override {
    path_ = tmp_ / "netmail";
  }

  // Writes one message per recipient name, numbers 1, 2, ...
  void Write(const std::vector<std::string>& recipients) {
    JamMsgBase base;
    base.SetPath(path_);
    ASSERT_TRUE(base.CreateBase().ok());
    ASSERT_TRUE(base.Prepare().ok());
    base.SetMode(MessageMode::kNetmail);
    for (const std::string& to : recipients) {
      ASSERT_TRUE(base.CreateMessage().ok());
      MessageHeader h = base.Header();
      h.from_name = "Sender";
      h.to_name = to;
      h.subject = "About " + to;
      h.date = "12-18-26";
      h.time = "10:00";
      EXPECT_TRUE(base.WriteHeader(h).ok());
      base.WriteLine("Text for " + to);
      ASSERT_TRUE(base.FinishMessage().ok());
    }
  }

  // The numbers and subjects the walk finds.
  std::vector<std::string> Walk(JamMsgBase& base) {
    std::vector<std::string> seen;
    for (base.GotoMessage(0); base.HasMessage(); base.NextMessage()) {
      EXPECT_TRUE(base.OpenMessage().ok());
      seen.push_back(std::to_string(base.CurrentNumber()) + ":" + base.Header().subject);
    }
    return seen;
  }

  TempDir tmp_;
  std::string path_;
};

TEST_F(JamEmptyRecipientTest, MessageToAnEmptyNameIsFoundOpenedAndSearched) {
  Write({"", "Bob", ""});
  ASSERT_EQ(JamCrc(""), kJamNoCrc);  // why the index alone cannot tell it from a deleted slot
  JamMsgBase base;
  base.SetPath(path_);
  ASSERT_TRUE(base.Prepare().ok());
  EXPECT_EQ(Walk(base), (std::vector<std::string>{"1:About ", "2:About Bob", "3:About "}));

  base.GotoMessage(3);
  ASSERT_TRUE(base.HasMessage());
  ASSERT_TRUE(base.OpenMessage().ok());
  EXPECT_EQ(base.Header().from_name, "Sender");
  EXPECT_EQ(base.Header().to_name, "");
  std::string line;
  base.ReadTextLine(80, &line);
  EXPECT_EQ(line, "Text for ");

  base.GotoLast();
  EXPECT_EQ(base.CurrentNumber(), 3u);
  base.PrevMessage();
  EXPECT_EQ(base.CurrentNumber(), 2u);

  base.FindFirstTo("", "");
  ASSERT_TRUE(base.FoundMessage());
  EXPECT_EQ(base.CurrentNumber(), 1u);
  base.FindNextTo();
  ASSERT_TRUE(base.FoundMessage());
  EXPECT_EQ(base.CurrentNumber(), 3u);
}

TEST_F(JamEmptyRecipientTest, DeletedSlotsStayHidden) {
  Write({"", "Bob", ""});
  {
    JamMsgBase base;
    base.SetPath(path_);
    ASSERT_TRUE(base.Prepare().ok());
    base.GotoMessage(1);
    ASSERT_TRUE(base.OpenMessage().ok());
    ASSERT_TRUE(base.DeleteMessage().ok());  // our own deletion: checksum and offset -1
  }
  // Another program's deletion: checksum -1 kept with the offset, the header marked Deleted.
  std::string jdx = ReadFile(path_ + ".jdx");
  const JamIndexRecord third = DecodeJamIndex(reinterpret_cast<const uint8_t*>(jdx.data()) + 16);
  std::string jhr = ReadFile(path_ + ".jhr");
  const size_t attribute = third.header_offset + 52;
  jhr[attribute + 3] = static_cast<char>(jhr[attribute + 3] | 0x80);
  WriteFile(path_ + ".jhr", jhr);
  // And a slot whose offset leads to no header at all.
  jdx += EncodeJamIndex(JamIndexRecord{kJamNoCrc, static_cast<uint32_t>(jhr.size() + 100)});
  WriteFile(path_ + ".jdx", jdx);

  JamMsgBase base;
  base.SetPath(path_);
  ASSERT_TRUE(base.Prepare().ok());
  EXPECT_EQ(Walk(base), (std::vector<std::string>{"2:About Bob"}));
  base.FindFirstTo("", "");
  EXPECT_FALSE(base.FoundMessage());
}

}  // namespace
}  // namespace korvane::test
