// Damaged message files and JAM bases: files our bases wrote, truncated at every length and
// with bytes flipped, plus hand-made bad lengths and offsets, are read without a crash or hang.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "msgbase/fido_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Walks the whole base: every message opened, its header read, its text read line by line and
// byte by byte. Each loop is bounded, so a reader that stops advancing fails instead of hanging.
void ReadEverything(MessageBase& base) {
  // The samples hold three messages, so reaching 100 means the walk is looping. An ASSERT leaves
  // just this function, which is why callers test HasFatalFailure afterwards.
  int messages = 0;
  for (base.GotoMessage(0); base.HasMessage() && messages < 100; base.NextMessage(), ++messages) {
    EXPECT_TRUE(base.OpenMessage().ok());
    // The results are discarded: with damaged input there is no right value to compare, and the
    // calls only have to return.
    base.Header();
    base.PacketAttributes();
    base.IsDeleted();
    std::string s;
    int lines = 0;
    while (!base.EndOfText()) {
      base.ReadLine(254, &s);
      ASSERT_LT(++lines, 200000) << "the line reader does not advance";
    }
    // The line pass has used up the text, so without this rewind the byte pass would end at once
    // and test nothing.
    base.RewindText();
    int chars = 0;
    while (!base.EndOfText()) {
      base.ReadChar();
      ASSERT_LT(++chars, 1 << 22) << "ReadChar does not advance";
    }
    base.RewindText();
    base.ReadTextLine(80, &s);
  }
  ASSERT_LT(messages, 100) << "the walk does not end";
  // Moving to the last message and back is tried even when the walk found no messages.
  base.GotoLast();
  base.PrevMessage();
}

// A simple deterministic byte stream for the flips.
uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  // The low bits of such a generator repeat after very few steps, so the lowest eight are dropped.
  // From state 1 the next state is 1103527590 and the result is 4310654.
  return *state >> 8;
}

class MsgCorruptCorpusTest : public ::testing::Test {
 protected:
  // This is noon UTC on 18 December 2026, the same day as the date in the sample headers.
  FixedClock fixed_clock_{"1797595200"};

  // Writes three messages through the common interface, so both formats are damaged from the same
  // content. The base must already be prepared and in netmail mode. Each message goes through
  // create, header, control lines, body and finish in that order.
  void WriteSample(MessageBase& base) {
    for (int m = 0; m < 3; ++m) {
      ASSERT_TRUE(base.CreateMessage().ok());
      MessageHeader h = base.Header();
      h.origin = {2, 5020, 1, 3};
      h.destination = {1, 234, 5, 7};
      h.from_name = "Sender " + std::to_string(m);
      h.to_name = "Receiver";
      h.subject = "Subject";
      h.date = "12-18-26";
      h.time = "10:00";
      EXPECT_TRUE(base.WriteHeader(h).ok());
      base.WriteControlLine("\x01MSGID: 2:5020/1.3 0000000" + std::to_string(m));
      base.WriteControlLine("\x01" "FLAGS DIR IMM");
      base.WriteControlLine("\x01PID: test");
      base.WriteLine("A line of text with some words in it");
      // An unbroken run longer than the 254 that ReadEverything passes to ReadLine, with no space
      // to break at.
      base.WriteText(std::string(300, 'x'));
      ASSERT_TRUE(base.FinishMessage().ok());
    }
  }

  TempDir tmp_;
};

TEST_F(MsgCorruptCorpusTest, FidoMessagesTruncatedAndFlipped) {
  const std::string dir = tmp_ / "msg";
  MakeDirs(dir);
  {
    // The writing base lives in its own block, so it is destroyed before the files are read back
    // and overwritten.
    FidoMsgBase base;
    base.SetPath(dir);
    ASSERT_TRUE(base.Prepare().ok());
    base.SetMode(MessageMode::kNetmail);
    WriteSample(base);
  }
  const std::string good = ReadFile(dir + "/1.msg");
  ASSERT_GT(good.size(), 190u);
  std::vector<std::string> variants;
  // Every length from 0 to 200 is tried, which covers each cut inside the 190-byte header and just
  // after it. Beyond that the step is 37: 200, 237, 274.
  for (size_t n = 0; n <= good.size(); n += (n < 200 ? 1 : 37)) variants.push_back(good.substr(0, n));
  uint32_t state = 1;
  for (int i = 0; i < 300; ++i) {
    std::string v = good;
    // One to eight bytes are replaced, depending on i: variant 0 gets one, variant 7 gets eight,
    // variant 8 one again. The fixed starting state makes a failing variant number reproducible.
    for (int k = 0; k < 1 + i % 8; ++k) v[NextRandom(&state) % v.size()] = static_cast<char>(NextRandom(&state));
    variants.push_back(v);
  }
  // Two extremes: a header of all ones followed by nothing but line ends, then a zeroed header
  // followed by 5000 spaces without a line end. Neither text has a terminating zero.
  variants.push_back(std::string(190, '\xFF') + std::string(1000, '\r'));
  variants.push_back(std::string(190, '\0') + std::string(5000, ' '));
  for (size_t i = 0; i < variants.size(); ++i) {
    // Only 1.msg is damaged. Messages 2 and 3 stay intact, so the walk also has to get from a bad
    // file to good ones.
    WriteFile(dir + "/1.msg", variants[i]);
    FidoMsgBase base;
    base.SetDefaultZone(2);
    base.SetPath(dir);
    ASSERT_TRUE(base.Prepare().ok());
    ReadEverything(base);
    if (HasFatalFailure()) FAIL() << "variant " << i;
  }
}

TEST_F(MsgCorruptCorpusTest, JamFilesTruncatedAndFlipped) {
  const std::string path = tmp_ / "jam/base";
  {
    JamMsgBase base;
    base.SetPath(path);
    ASSERT_TRUE(base.CreateBase().ok());
    ASSERT_TRUE(base.Prepare().ok());
    base.SetMode(MessageMode::kNetmail);
    WriteSample(base);
  }
  std::vector<std::string> exts = {".jhr", ".jdt", ".jdx"};
  std::vector<std::string> originals;
  for (const std::string& e : exts) originals.push_back(ReadFile(path + e));
  uint32_t state = 7;
  for (size_t f = 0; f < exts.size(); ++f) {
    const std::string& good = originals[f];
    std::vector<std::string> variants;
    // Lengths between 1001 and 1200 are tried one by one, because the base header ends at 1024 and
    // the first message header follows it. Elsewhere the step is 13.
    for (size_t n = 0; n <= good.size(); n += (n < 1200 && n > 1000 ? 1 : 13)) variants.push_back(good.substr(0, n));
    // An empty file has no byte to flip, and the modulo by its size below would divide by zero.
    for (int i = 0; i < 300 && !good.empty(); ++i) {
      std::string v = good;
      for (int k = 0; k < 1 + i % 6; ++k) {
        // Most flips hit the message headers and index, where the lengths and offsets are.
        size_t at = NextRandom(&state) % v.size();
        // For .jhr, each even variant has its flips moved past the 1024-byte base header; odd ones
        // may hit any byte.
        if (f == 0 && v.size() > 1024 && i % 2 == 0) at = 1024 + NextRandom(&state) % (v.size() - 1024);
        v[at] = static_cast<char>(NextRandom(&state));
      }
      variants.push_back(v);
    }
    for (size_t i = 0; i < variants.size(); ++i) {
      // All three files are rewritten each time, so one is damaged and the other two are as first
      // written.
      for (size_t g = 0; g < exts.size(); ++g) WriteFile(path + exts[g], g == f ? variants[i] : originals[g]);
      JamMsgBase base;
      base.SetPath(path);
      // Refusing a damaged base is an acceptable outcome here; just the bases that open are
      // walked.
      if (!base.Prepare().ok()) continue;
      ReadEverything(base);
      if (HasFatalFailure()) FAIL() << exts[f] << " variant " << i;
    }
  }
}

TEST_F(MsgCorruptCorpusTest, JamLengthsAndOffsetsOutsideTheirFiles) {
  const std::string path = tmp_ / "jam/base";
  {
    JamMsgBase base;
    base.SetPath(path);
    ASSERT_TRUE(base.CreateBase().ok());
  }
  std::string base_header = ReadFile(path + ".jhr");
  auto header = [](uint32_t subfield_len, uint32_t text_offset, uint32_t text_length) {
    JamMessageHeader h;
    h.signature = kJamSignatureWord;
    h.revision = 1;
    h.subfield_len = subfield_len;
    h.text_offset = text_offset;
    h.text_length = text_length;
    return EncodeJamHeader(h);
  };
  // Each message is placed straight after the 1024-byte base header, hence the index offset 1024.
  // Subfield strings are given an explicit length, since they contain zero bytes: 8 bytes of
  // subfield header plus a 3-letter name make 11.
  struct Case {
    const char* name;
    std::string message;  // one header with its subfields
    std::string index;
  } cases[] = {
      {"DatLen far beyond SubfieldLen",
       header(20, 0, 4) + std::string("\x02\x00\x00\x00\xFF\xFF\xFF\xFF" "Ann", 11),
       EncodeJamIndex({1, 1024})},
      {"SubfieldLen beyond the file",
       header(0xFFFFFFF0u, 0, 4) + std::string("\x03\x00\x00\x00\x03\x00\x00\x00" "Bob", 11),
       EncodeJamIndex({1, 1024})},
      {"zero-length subfields", header(64, 0, 4) + std::string(64, '\0'), EncodeJamIndex({1, 1024})},
      {"text beyond .jdt", header(0, 0xFFFFFF00u, 0xFFu), EncodeJamIndex({1, 1024})},
      {"text length beyond .jdt", header(0, 2, 0xFFFFFFFFu), EncodeJamIndex({1, 1024})},
      {"header offset beyond .jhr", header(0, 0, 4), EncodeJamIndex({1, 0x7FFFFFF0u})},
      {"header cut short", header(0, 0, 4).substr(0, 40), EncodeJamIndex({1, 1024})},
      {"index record cut short", header(0, 0, 4), EncodeJamIndex({1, 1024}).substr(0, 5)},
  };
  for (const Case& c : cases) {
    WriteFile(path + ".jhr", base_header + c.message);
    WriteFile(path + ".jdx", c.index);
    WriteFile(path + ".jdt", "text");
    JamMsgBase base;
    base.SetPath(path);
    // Unlike the random damage above, these faults lie in a single message or index record, so the
    // base itself must still open.
    ASSERT_TRUE(base.Prepare().ok()) << c.name;
    ReadEverything(base);
    if (HasFatalFailure()) FAIL() << c.name;
  }
  // The first case keeps what lies inside SubfieldLen: nothing, since Ann runs past it.
  WriteFile(path + ".jhr", base_header + cases[0].message);
  // The .jdt file still holds "text" from the loop. The oversized subfield must cost the message
  // its sender name but not its text, which is at offset 0 with length 4.
  WriteFile(path + ".jdx", cases[0].index);
  JamMsgBase base;
  base.SetPath(path);
  ASSERT_TRUE(base.Prepare().ok());
  base.GotoMessage(1);
  EXPECT_TRUE(base.OpenMessage().ok());
  EXPECT_EQ(base.Header().from_name, "");
  std::string s;
  base.ReadLine(80, &s);
  EXPECT_EQ(s, "text");
}

}  // namespace
}  // namespace korvane::test
