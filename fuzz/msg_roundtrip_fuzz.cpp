// Fuzz target for the message bases' writers and readers together: a message made of fuzzed
// names, subject, date, control lines and text is written to a FIDO or JAM base and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido_base.h"
#include "msgbase/jam_base.h"

using namespace korvane;

namespace {

// The input's pieces, separated by NUL bytes: from, to, subject, date, time, control lines
// (separated by CR), text.
std::vector<std::string> Pieces(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < 6) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) break;
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(s.substr(start < s.size() ? start : s.size()));
  out.resize(7);
  return out;
}

void ClearDir(const std::string& dir) {
  for (const char* name : {"1.msg", "2.msg", "base.jhr", "base.jdt", "base.jdx", "base.jlr"}) {
    PlatformDelete(dir + "/" + name);
  }
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  const std::string body = std::string("Ann Sender") + '\0' + "Bob" + '\0' + "Subject" + '\0' +
                           "12-18-26" + '\0' + "10:00" + '\0' +
                           "\x01MSGID: 2:5020/1.3 12345678\r\x01" "FLAGS DIR\rPID: x\r"
                           "\x01INTL 1:234/5 2:5020/1\rREPLY: 1:1/1 1\rPATH: 5020/1\r" + '\0' +
                           "Line one\rLine two is longer " + std::string(200, 'w') + " end\r";
  fuzz::WriteSeed(dir, "fido", std::string(1, '\x00') + body);
  fuzz::WriteSeed(dir, "jam", std::string(1, '\x01') + body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool jam = data[0] & 1;
  const bool continued = data[0] & 2;  // text written without a closing CR
  const std::vector<std::string> p =
      Pieces(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::string dir = fuzz::WorkDir();
  ClearDir(dir);
  std::unique_ptr<MessageBase> base;
  if (jam) {
    base = std::make_unique<JamMsgBase>();
    base->SetPath(dir + "/base");
    if (!base->CreateBase().ok()) abort();
  } else {
    auto fido = std::make_unique<FidoMsgBase>();
    fido->SetDefaultZone(2);
    base = std::move(fido);
    base->SetPath(dir);
  }
  if (!base->Prepare().ok()) abort();
  base->SetMode(MessageMode::kNetmail);
  if (!base->CreateMessage().ok()) abort();
  MessageHeader written = base->Header();
  written.origin = {2, 5020, 1, 3};
  written.destination = {1, 234, 5, 7};
  written.from_name = p[0];
  written.to_name = p[1];
  written.subject = p[2];
  written.date = p[3];
  written.time = p[4];
  written.SetAttribute(Attribute::kPrivate, data[0] & 4);
  written.SetAttribute(Attribute::kCrash, data[0] & 8);
  written.SetAttribute(Attribute::kFileAttach, data[0] & 16);
  base->WriteHeader(written);
  size_t start = 0;
  while (start < p[5].size()) {
    size_t end = p[5].find('\r', start);
    if (end == std::string::npos) end = p[5].size();
    base->WriteControlLine(p[5].substr(start, end - start));
    start = end + 1;
  }
  if (continued) {
    base->WriteText(p[6]);
  } else {
    base->WriteLine(p[6]);
  }
  if (!base->FinishMessage().ok()) return 0;  // a full disk or the like: nothing to read back
  base->Close();

  if (!base->Prepare().ok()) abort();
  base->GotoMessage(1);
  if (!base->HasMessage()) abort();
  if (const Status status = base->OpenMessage(); !status.ok()) {
    std::fprintf(stderr, "OpenMessage of the message just written: %d\n", status.code());
    abort();
  }
  const MessageHeader h = base->Header();
  const size_t name_max = jam ? kJamNameMax : kFidoNameMax;
  const size_t subject_max = jam ? kJamSubjectMax : kFidoSubjectMax;
  // What was written comes back, cut to the field.
  if (h.from_name != p[0].substr(0, name_max)) abort();
  if (h.to_name != p[1].substr(0, name_max)) abort();
  if (!(data[0] & 16) && h.subject != p[2].substr(0, subject_max)) abort();
  if (h.Has(Attribute::kPrivate) != bool(data[0] & 4)) abort();
  if (h.Has(Attribute::kCrash) != bool(data[0] & 8)) abort();
  if (!jam) {
    // A FIDO text is stored as written, after the address lines: each control line behind its
    // Ctrl-A and ended by CR, then the text, up to the first NUL.
    std::string want;
    size_t at = 0;
    while (at < p[5].size()) {
      size_t end = p[5].find('\r', at);
      if (end == std::string::npos) end = p[5].size();
      const std::string line = p[5].substr(at, end - at);
      if (line.empty() || line[0] != kCtrlA) want += kCtrlA;
      want += line + '\r';
      at = end + 1;
    }
    want += p[6];
    if (!continued) want += '\r';
    want = want.substr(0, want.find('\0'));
    base->RewindText();
    std::string got;
    while (!base->EndOfText() && got.size() <= want.size() + 1024) {
      const uint8_t c = base->ReadChar();
      if (c == 0) break;
      got.push_back(static_cast<char>(c));
    }
    // The base puts its own address lines (INTL, FMPT, TOPT) in front of what was written.
    if (got.size() < want.size() || got.compare(got.size() - want.size(), want.size(), want) != 0 ||
        (got.size() > want.size() && got[0] != kCtrlA)) {
      std::fprintf(stderr, "text read back differs: %zu bytes, %zu written; read:", got.size(),
                   want.size());
      for (char c : got.substr(0, 64)) std::fprintf(stderr, " %02x", static_cast<uint8_t>(c));
      std::fprintf(stderr, "\n");
      abort();
    }
    base->RewindText();
  }
  std::string s;
  size_t lines = 0;
  while (!base->EndOfText()) {
    base->ReadLine(254, &s);
    if (++lines > size + 100) abort();
  }
  base->Close();
  return 0;
}
