// Fuzz target for the FIDO *.MSG reader: the input is the file 1.msg of a message directory,
// opened through the base with its header, control lines and every text line read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido_base.h"

using namespace korvane;

namespace {

std::string Raw(const std::string& from, const std::string& to, const std::string& subject,
                const std::string& date, uint16_t attr, const std::string& text) {
  std::string m(190, '\0');
  m.replace(0, from.size(), from);
  m.replace(36, to.size(), to);
  m.replace(72, subject.size(), subject);
  m.replace(144, date.size(), date);
  m[166] = 5;           // dest node
  m[168] = 1;           // orig node
  m[172] = char(0x9C);  // orig net 5020
  m[173] = 0x13;
  m[174] = char(0xEA);  // dest net 234
  m[186] = static_cast<char>(attr & 0xFF);
  m[187] = static_cast<char>(attr >> 8);
  return m + text + std::string(1, '\0');
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  fuzz::WriteSeed(dir, "plain", Raw("Sender", "Receiver", "Hello", "18 Dec 26  10:00:00", 0x0101,
                                    "A line\rAnother line\r"));
  fuzz::WriteSeed(dir, "kludges",
                  Raw("Ann", "Bob", "Re: test", "Fri 18 Dec 26 10:00", 0x0083,
                      "AREA:NOT\r\x01INTL 1:234/5 2:5020/1\r\x01" "FMPT 3\r\x01TOPT 7\r"
                      "\x01MSGID: 2:5020/1.3 12345678\r\x01" "FLAGS DIR IMM\r#ROUTE 2:5020/0\r"
                      "Text\r\nline two\n" + std::string(300, 'x') + "\r--- end\r"
                      " * Origin: here (2:5020/1)\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r"));
  fuzz::WriteSeed(dir, "short", std::string(100, 'a'));
  fuzz::WriteSeed(dir, "nonul", Raw("a", "b", "c", "", 0, "no end") .substr(0, 196));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pieces the base reads names and header fields with, on the raw bytes as well.
  const std::string raw(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  const uint32_t number = FidoNumberOfName(raw);
  if (number > 999999999u) abort();
  FidoDate date;
  ParseFidoDateField(raw.substr(0, 20), &date);
  ParseFlagsLine(raw);
  const std::string dir = fuzz::WorkDir();
  fuzz::PutFile(dir + "/1.msg", std::string(reinterpret_cast<const char*>(data), size));
  MessageBaseOptions options;
  size_t hooked = 0;
  options.control_line_hook = [&hooked](const std::string& line) {
    hooked += line.size() + 1;
  };
  options.fido_route_no_kludge = size > 0 && (data[0] & 1);
  FidoMsgBase base(options);
  base.SetDefaultZone(2);
  base.SetPath(dir);
  if (!base.Prepare().ok()) abort();
  base.SetMode(MessageMode::kNetmail);
  base.GotoMessage(1);
  if (!base.HasMessage()) abort();
  base.OpenMessage();
  base.Header();
  base.GetTimeWithSeconds();
  base.PacketAttributes();
  base.IsEchomail();
  base.MessageFileDate();
  if (hooked > 2 * size + 16) abort();  // control lines come from the file's bytes
  std::string s;
  size_t lines = 0;
  while (!base.EndOfText()) {
    base.ReadLine(254, &s);
    if (s.size() > 254) abort();
    base.LineContinues();
    if (++lines > size + 2) abort();  // every line takes at least one byte
  }
  base.RewindText();
  size_t chars = 0;
  while (!base.EndOfText()) {
    base.ReadChar();
    if (++chars > size + 2) abort();
  }
  base.RewindText();
  lines = 0;
  while (!base.EndOfText()) {
    base.ReadTextLine(80, &s);
    if (++lines > size + 2) abort();
  }
  base.GetTextPos();
  base.SetTextPos(static_cast<int32_t>(size / 2));
  base.ReadTextLine(80, &s);
  base.NextMessage();
  base.GotoLast();
  base.Close();
  return 0;
}
