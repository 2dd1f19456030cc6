// Fuzz target for the JAM reader: the input is split into .jhr, .jdt, .jdx and .jlr by a
// six-byte header of three little-endian lengths (the rest is .jlr); every message is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"

using namespace korvane;

namespace {

// Appends the low 16 bits of v, low byte first, the order Take16 reads: 5020 (0x139C) becomes 9C
// 13. Higher bits are dropped, so a caller must check the range first.
void Le16(std::string* out, size_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Ends the process at the step that failed, so a half-built base is not packed as a seed.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "seed writer: %s failed\n", what);
  abort();
}

// A base written by our own writer, packed as the input form.
std::string PackedBase(const std::string& dir, int messages, bool deleted) {
  const std::string path = dir + "/seedbase";
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) PlatformDelete(path + ext);
  {
    JamMsgBase base;
    base.SetPath(path);
    if (!base.CreateBase().ok()) Die("CreateBase");
    if (!base.Prepare().ok()) Die("Prepare");
    base.SetMode(MessageMode::kNetmail);
    for (int m = 0; m < messages; ++m) {
      if (!base.CreateMessage().ok()) Die("CreateMessage");
      MessageHeader h = base.Header();
      h.origin = {2, 5020, 1, 3};
      h.destination = {1, 234, 5, 7};
      h.from_name = "Sender " + std::to_string(m);
      h.to_name = "Receiver";
      h.subject = "Subject";
      h.date = "12-18-26";
      h.time = "10:00";
      h.SetAttribute(Attribute::kPrivate, true);
      base.WriteHeader(h);
      base.WriteControlLine("\x01MSGID: 2:5020/1.3 0000000" + std::to_string(m));
      base.WriteControlLine("\x01" "FLAGS DIR IMM");
      base.WriteControlLine("\x01PID: test");
      base.WriteControlLine("\x01Via 2:5020/1 @20261218.100000");
      base.WriteLine("A line of text with some words in it");
      base.WriteText(std::string(100 + 50 * m, 'x'));
      base.WriteLine("");
      if (!base.FinishMessage().ok()) Die("FinishMessage");
    }
    if (messages > 0) base.SetLastRead(7, 1);
    if (deleted && messages > 1) {
      base.GotoMessage(1);
      base.OpenMessage();
      base.DeleteMessage();
    }
    base.Close();
  }
  std::string jhr = fuzz::GetFile(path + ".jhr"), jdt = fuzz::GetFile(path + ".jdt"),
              jdx = fuzz::GetFile(path + ".jdx"), jlr = fuzz::GetFile(path + ".jlr");
  if (jhr.size() > 0xFFFF || jdt.size() > 0xFFFF || jdx.size() > 0xFFFF) Die("size");
  std::string out;
  Le16(&out, jhr.size());
  Le16(&out, jdt.size());
  Le16(&out, jdx.size());
  return out + jhr + jdt + jdx + jlr;
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  fuzz::WriteSeed(dir, "empty_base", PackedBase(fuzz::WorkDir(), 0, false));
  fuzz::WriteSeed(dir, "one", PackedBase(fuzz::WorkDir(), 1, false));
  fuzz::WriteSeed(dir, "three_deleted", PackedBase(fuzz::WorkDir(), 3, true));
}

uint16_t Take16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The four files of a base at `path` from an input (at least six bytes).
void PutFiles(const std::string& path, const uint8_t* data, size_t size) {
  size_t lens[3] = {Take16(data), Take16(data + 2), Take16(data + 4)};
  const uint8_t* p = data + 6;
  size_t left = size - 6;
  const char* exts[4] = {".jhr", ".jdt", ".jdx", ".jlr"};
  for (int i = 0; i < 4; ++i) {
    size_t n = i < 3 ? std::min(lens[i], left) : left;
    fuzz::PutFile(path + exts[i], std::string(reinterpret_cast<const char*>(p), n));
    p += n;
    left -= n;
  }
}

// Message n marked sent as an update of its own, as the scan marks a message it did not keep.
void MarkAlone(JamMsgBase& base, uint32_t n) {
  base.SetCurrentNumber(n);
  if (!base.OpenMessage().ok()) return;
  base.SetDateProcessed(static_cast<uint32_t>(PartsToUnix(NowParts())));
  MessageHeader h = base.Header();
  h.SetAttribute(Attribute::kSent, true);
  base.WriteHeader(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const std::string path = fuzz::WorkDir() + "/base";
  PutFiles(path, data, size);
  MessageBaseOptions options;
  size_t hooked = 0;
  options.control_line_hook = [&hooked](const std::string& line) { hooked += line.size(); };
  JamMsgBase base(options);
  base.SetPath(path);
  if (!base.BaseExists()) abort();
  if (!base.Prepare().ok()) return 0;
  base.MessageCount();
  base.HighestNumber();
  for (uint32_t user = 0; user < 3; ++user) base.GetLastRead(user);
  base.GetLastRead(7);
  int messages = 0;
  std::vector<uint32_t> kept;  // every other message, marked sent after the walk
  for (base.GotoMessage(0); base.HasMessage(); base.NextMessage()) {
    if (++messages > 20000) abort();  // the walk does not end
    base.OpenMessage();
    if (messages % 2 == 1) {
      base.KeepForSentMark();
      kept.push_back(base.CurrentNumber());
    }
    base.Header();
    base.PacketAttributes();
    base.IsDeleted();
    base.ControlPrefix();
    std::string s;
    size_t lines = 0;
    while (!base.EndOfText()) {
      base.ReadLine(254, &s);
      if (s.size() > 254) abort();
      if (++lines > 4 * size + 1000) abort();  // the line reader does not advance
    }
    base.RewindText();
    size_t chars = 0;
    while (!base.EndOfText()) {
      base.ReadChar();
      if (++chars > 8 * size + 70000) abort();
    }
    base.RewindText();
    base.ReadTextLine(80, &s);
    if (messages > 50) break;
  }
  // The kept marks made in one pass (those it leaves marked as the scan does when a mark was not
  // kept) give the files that marks made one by one, each an update of its own, give.
  for (uint32_t n : kept) {
    Status marked;
    if (!base.MarkKeptSent(n, &marked)) MarkAlone(base, n);
  }
  {
    const std::string alone = fuzz::WorkDir() + "/alone";
    PutFiles(alone, data, size);
    JamMsgBase other;
    other.SetPath(alone);
    if (!other.Prepare().ok()) abort();
    for (uint32_t n : kept) MarkAlone(other, n);
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      if (fuzz::GetFile(path + ext) != fuzz::GetFile(alone + ext)) abort();
    }
  }
  base.FindFirstTo("Receiver", "SYSOP");
  for (int i = 0; base.FoundMessage(); ++i) {
    if (i > 20000) abort();
    base.FindNextTo();
  }
  base.GotoLast();
  base.PrevMessage();
  base.Close();
  return 0;
}
