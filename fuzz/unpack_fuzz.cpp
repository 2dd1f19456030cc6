// Fuzz target for the unpacker: a packet of ours taken back into the dynamic base beside older
// mail, then a claim of it undone as after a kill, and a claim planted under its name. Mail is
// never lost or doubled: a packet that unpacks is gone and each of its messages is in the base
// once, as packed; any other stays byte for byte with the base as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/buf_file.h"
#include "common/files.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido_base.h"
#include "tracker/events/unpack.h"
#include "tracker/core/run_context.h"
#include "tracker/packet/packet_cache.h"

using namespace korvane;

namespace {

const NetAddress kNode{2, 301, 77, 0};

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string Packed(const std::string& to, const std::string& from, const std::string& text) {
  std::string date = "17 Dec 24  10:30:00";
  date.resize(20, '\0');
  return Le16(2) + Le16(5) + Le16(77) + Le16(300) + Le16(301) + Le16(1) + Le16(0) + date + to +
         '\0' + from + '\0' + "Subject" + '\0' + text + '\0';
}

std::string Header() {
  std::string h(58, '\0');
  h[18] = 2;
  return h;
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  const std::string end("\0\0", 2);
  const std::string one = Header() + Packed("Jane", "John", "\x01INTL 2:301/77 2:300/5\rHi\r") + end;
  const std::string two = Header() + Packed("Jane", "John", "One\r") + Packed("Bob", "Ann", "Two\r") + end;
  fuzz::WriteSeed(dir, "one", std::string(1, '\x00') + one);
  fuzz::WriteSeed(dir, "two_after_old_mail", std::string(1, '\x0b') + two);
  fuzz::WriteSeed(dir, "planted", std::string(1, '\x06') + two);
  fuzz::WriteSeed(dir, "echomail", std::string(1, '\x01') + Header() + Packed("All", "A", "AREA:X\rt\r") + end);
  fuzz::WriteSeed(dir, "cut", std::string(1, '\x05') + two.substr(0, two.size() - 5));
  fuzz::WriteSeed(dir, "empty", std::string(1, '\x03') + Header() + end);
}

std::string Padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// The messages of the base folder: number -> bytes.
std::vector<std::pair<uint32_t, std::string>> BaseFiles(const std::string& dyn) {
  std::vector<DirEntryInfo> entries;
  std::vector<std::pair<uint32_t, std::string>> out;
  if (!PlatformListDir(dyn, &entries).ok()) abort();
  for (const DirEntryInfo& e : entries) {
    const uint32_t n = FidoNumberOfName(e.name);
    if (n != 0) out.emplace_back(n, fuzz::GetFile(dyn + "/" + e.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool AnyClaim(const std::string& out) {
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(out, &entries).ok()) abort();
  for (const DirEntryInfo& e : entries) {
    std::string packet;
    uint32_t n = 0;
    if (ParseClaimedName(e.name, &packet, &n)) return true;
  }
  return false;
}

// The packet's messages as an independent read of the bytes finds them; false when malformed.
bool ParseBytes(const std::string& path, const std::string& bytes, std::vector<PackedMessage>* messages) {
  fuzz::PutFile(path, bytes);
  std::unique_ptr<BufFile> f = BufFile::Init(kPacketBufferSize);
  if (!f || !f->Open(path, OpenMode::kRead)) abort();
  const bool ok = ParsePacketMessages(*f, messages);
  f->Close();
  unlink(path.c_str());
  return ok;
}

// The base after an unpack of `messages` on top of `old`: the old ones as they were, then one
// message each, as packed, numbered on from the highest old one.
void CheckStored(const std::vector<std::pair<uint32_t, std::string>>& old,
                 const std::vector<PackedMessage>& messages,
                 const std::vector<std::pair<uint32_t, std::string>>& now) {
  if (now.size() != old.size() + messages.size()) abort();
  for (size_t i = 0; i < old.size(); ++i) {
    if (now[i] != old[i]) abort();
  }
  const uint32_t first = old.empty() ? 1 : old.back().first + 1;
  for (size_t i = 0; i < messages.size(); ++i) {
    const PackedMessage& m = messages[i];
    const auto& [number, bytes] = now[old.size() + i];
    if (number != first + i) abort();
    const std::string head = Padded(m.from, 36) + Padded(m.to, 36) + Padded(m.subject, 72) + m.date;
    if (bytes.compare(0, head.size(), head) != 0) abort();
    if (bytes.find(m.text, kFidoHeaderSize) == std::string::npos) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStartWithSeedDir();
  WriteSeeds();
  return 0;
}

// First byte: bit 0 undoes a claim of the unpacked packet as a kill after its messages were
// stored leaves it; bits 1-3 the older messages in the base (numbered 1 up, every third one left
// out); bit 4 plants a claim of the bytes numbered 0 before the unpack. Then the packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string& work = fuzz::WorkDir();
  fuzz::ClearDir(work);
  const std::string out = work + "/out";
  const std::string dyn = work + "/dyn";
  mkdir(out.c_str(), 0755);
  mkdir(dyn.c_str(), 0755);
  const int older = (mode >> 1) & 7;
  for (int n = 1; n <= older * 3 / 2; ++n) {
    if (n % 3 == 0) continue;
    fuzz::PutFile(dyn + "/" + std::to_string(n) + ".msg", std::string(kFidoHeaderSize, '\0') + "old");
  }
  const std::vector<std::pair<uint32_t, std::string>> old = BaseFiles(dyn);

  RunContext ctx;
  ctx.settings.DYNAMICPATH = dyn + "/";
  const std::string packet_path = out + "/012d004d.cut";

  // A claim planted under the packet's name takes nothing from the base; the name it is given
  // back is then the packet.
  if (mode & 0x10) {
    fuzz::PutFile(ClaimedPacketName(packet_path, 0), bytes);
    if (!UndoInterruptedUnpack(ctx, out, ".012d004d.cut.0.unpacking").ok()) abort();
    if (BaseFiles(dyn) != old || AnyClaim(out)) abort();
    if (fuzz::GetFile(packet_path) != bytes) abort();
  }

  std::vector<PackedMessage> messages;
  const bool parsed = ParseBytes(work + "/copy.pkt", bytes, &messages);
  bool echomail = false;
  for (const PackedMessage& m : messages) echomail |= IsEchomailText(m.text);

  fuzz::PutFile(packet_path, bytes);
  PacketCache packet;
  if (!InitPacketCache(&packet)) abort();
  FidoMsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(dyn + "/");
  if (!base.Prepare().ok()) abort();
  base.SetMode(MessageMode::kNetmail);
  const UnpackOutcome o = UnpackPacket(ctx, packet, packet_path, kNode, base);
  IgnoreStatus(base.Close(), "the folder has nothing to close");
  const std::vector<std::pair<uint32_t, std::string>> now = BaseFiles(dyn);
  if (AnyClaim(out)) abort();

  if (o.result == UnpackResult::kUnpacked) {
    if (!parsed || echomail || o.messages != messages.size()) abort();
    if (PathExists(packet_path)) abort();
    CheckStored(old, messages, now);
    // Killed after its messages were stored, before the packet went: undone, the base is as it
    // was and the packet is back.
    if (mode & 1) {
      const uint32_t highest = old.empty() ? 0 : old.back().first;
      const std::string claim = ClaimedPacketName(packet_path, highest);
      fuzz::PutFile(claim, bytes);
      const std::string entry = claim.substr(out.size() + 1);
      if (!UndoInterruptedUnpack(ctx, out, entry).ok()) abort();
      if (BaseFiles(dyn) != old || AnyClaim(out)) abort();
      if (fuzz::GetFile(packet_path) != bytes) abort();
    }
    return 0;
  }
  if (o.result == UnpackResult::kFailed && parsed) abort();
  if (o.result == UnpackResult::kEchomail && !echomail) abort();
  if (o.result != UnpackResult::kFailed && o.result != UnpackResult::kEchomail) abort();
  if (fuzz::GetFile(packet_path) != bytes || !PathExists(packet_path)) abort();
  if (now != old) abort();
  return 0;
}
