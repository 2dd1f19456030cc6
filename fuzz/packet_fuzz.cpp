// Fuzz target for the tracker's readers of packets and control lines: the packet layout check,
// the packed-message parser and the control-line record filled from a message's lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/buf_file.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "tracker/routing/control_lines.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/core/settings.h"
#include "tracker/events/unpack.h"

using namespace korvane;

namespace {

// A packed message (type 2) as a packet holds it.
std::string Packed(const std::string& to, const std::string& from, const std::string& subject,
                   const std::string& text) {
  // The literals carry explicit lengths because a plain C string would stop at the first NUL. The
  // numbers are little-endian 16-bit words, so "\x9C\x13" is 0x139C, 5020.
  std::string m = std::string("\x02\x00", 2) + std::string("\x05\x00\x01\x00\xEA\x00\x9C\x13", 8) +
                  std::string("\x01\x00\x00\x00", 4);
  // The date is a fixed field of 20 bytes: 19 characters and the closing NUL. The four strings
  // after it vary in length and end at their own NUL.
  m += std::string("18 Dec 26  10:00:00") + '\0';
  return m + to + '\0' + from + '\0' + subject + '\0' + text + '\0';
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  PacketHeaderFields h;
  h.origin = {2, 5020, 1, 0};
  h.destination = {2, 5020, 2, 0};
  h.password = "secret";
  DateTimeParts now;
  now.year = 2026;
  now.month = 12;
  now.day = 18;
  const std::string header = EncodePacketHeader(h, now);
  // Two zero bytes stand where the next message's type would be and end the packet.
  const std::string end("\0\0", 2);
  fuzz::WriteSeed(dir, "empty", std::string(1, '\x00') + header + end);
  const std::string two =
      header + Packed("Bob", "Ann", "Hi", "\x01INTL 2:5020/2 2:5020/1\rText\r") +
      Packed("Sysop", "Ann", "Re", "AREA:ECHO\rLine\r") + end;
  fuzz::WriteSeed(dir, "layout", std::string(1, '\x00') + two);
  fuzz::WriteSeed(dir, "messages", std::string(1, '\x01') + two);
  // Nine bytes off the end take the two closing zeros, the text's NUL and "\rLine\r", so the last
  // message breaks off right after "AREA:ECHO".
  fuzz::WriteSeed(dir, "cut", std::string(1, '\x00') + two.substr(0, two.size() - 9));
  fuzz::WriteSeed(dir, "lines",
                  std::string(1, '\x02') +
                      "INTL 1:234/5 2:5020/1\rFMPT 3\rTOPT 7\rMSGID: 2:5020/1.3 12345678\r"
                      "REPLYADDR ann@example\rREPLYTO 2:5020/1 UUCP\rDOMAIN fidonet 1:234/5 "
                      "fidonet 2:5020/1\rFLAGS DIR IMM\rVia 2:5020/1 @20261218.100000\r"
                      "#ROUTE 2:5020/1 1:234/5\rKVR\xF9Unpacked from 2:5020/2\r");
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
  // The remainder picks the reader: 0 the layout check, 1 the message parser, 2 the control lines.
  // The seeds' leading bytes follow the same numbering.
  const int mode = data[0] % 3;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 2) {
    Settings settings;
    settings.ADDRESS = {NetAddress{2, 5020, 1, 0}, NetAddress{1, 234, 5, 0}};
    settings.CHECKLOOPS = true;
    ControlLineState state;
    ResetControlLines(state);
    ControlLineHook hook = MakeControlLineHook(state, settings);
    size_t start = 0;
    // With <= an empty body still gives one empty line, and a body ending in CR gives an empty
    // last one. The loop ends because start becomes body.size() + 1 after the final piece.
    while (start <= body.size()) {
      size_t end = body.find('\r', start);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(start, end - start);
      hook(line);
      IsRouteLine(line);
      start = end + 1;
    }
    // Runs only after the hook has seen every line, as it works from the state gathered there. Its
    // result is dropped: this mode looks for crashes, not wrong answers.
    FindRouteHop(state, settings, NetAddress{2, 5020, 1, 0});
    return 0;
  }
  const std::string path = fuzz::WorkDir() + "/p.pkt";
  fuzz::PutFile(path, body);
  std::unique_ptr<BufFile> file = BufFile::Init(mode == 0 ? 512 : kPacketBufferSize);
  if (!file || !file->Open(path, OpenMode::kRead)) abort();
  if (mode == 0) {
    const PacketLayout layout = ReadPacketLayout(*file, body.size());
    // The mark may lie at most two bytes past the body, so an empty body allows offsets 0 to 2.
    if (layout.mark_offset > body.size() + 2) abort();
  } else {
    std::vector<PackedMessage> messages;
    // A false return is an accepted outcome for malformed input, so it does not abort.
    if (ParsePacketMessages(*file, &messages)) {
      for (const PackedMessage& m : messages) IsEchomailText(m.text);
    }
  }
  file->Close();
  return 0;
}
