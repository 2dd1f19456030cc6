// Fuzz target for the packing journal and its recovery: a journal of lines made from the input
// (well-formed ones naming the area's messages and the packet, and raw bytes) beside an area of
// three messages and a packet holding some of them. The recovery never crashes, never takes a
// whole message out of a packet or adds to one, and touches no message that no line names;
// done twice, the second time finds nothing more to do with the packet.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/buf_file.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/pack_journal.h"
#include "tracker/scan/pack_recovery.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_reader.h"

using namespace korvane;

namespace {

constexpr int kMessages = 3;

std::string Subject(int n) { return "Subject " + std::to_string(n); }
std::string Msgid(int n) { return "2:5020/100 " + std::to_string(1000 + n); }

// A *.MSG of the area: header fields, then the MSGID line and a text.
std::string MsgFile(int n) {
  std::string h(190, '\0');
  auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
  put(0, "John Smith");
  put(36, "Jane Roe");
  put(72, Subject(n));
  put(144, "14 Nov 23  21:00:00");
  h[186] = 0x01;  // Private
  return h + "\x01MSGID: " + Msgid(n) + "\rHello\r" + '\0';
}

std::string PacketHeader() {
  std::string h(58, '\0');
  h[0] = 7;
  h[18] = 2;
  return h;
}

std::string Packed(int n) {
  std::string b = Le16Bytes(2) + std::string(12, '\0');
  b += std::string("14 Nov 23  21:00:00").append(1, '\0');
  b += std::string("Jane Roe") + '\0' + "John Smith" + '\0' + Subject(n) + '\0';
  return b + "\x01MSGID: " + Msgid(n) + "\rHello\r" + '\0';
}

uint32_t Crc(const std::string& s) { return Crc32UpdateText(s, 0xFFFFFFFFu) ^ 0xFFFFFFFFu; }

// Where the packet's whole messages end (its header and they stay whatever the recovery does).
uint64_t WholePart(const std::string& path, const std::string& bytes) {
  std::unique_ptr<BufFile> f = BufFile::Init(kPacketBufferSize);
  if (!f || !f->Open(path, OpenMode::kRead)) abort();
  const PacketLayout layout = ReadPacketLayout(*f, bytes.size());
  f->Close();
  return layout.header_ok && !layout.malformed ? layout.mark_offset : 0;
}

void WriteSeeds() {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return;
  // Packet holds 1 and 2, the third half; lines for 2 (whole) and 3 (cut).
  fuzz::WriteSeed(dir, "whole_and_cut", std::string("\x0b\x02", 2) + "\x02\x00\x01\x01" "\x03\x00\x02\x02");
  fuzz::WriteSeed(dir, "taken", std::string("\x13\x01", 2) + "\x01\x01\x00\x00");
  fuzz::WriteSeed(dir, "delete", std::string("\x03\x02", 2) + "\x01\x02\x00\x00" "\x02\x02\x01\x01");
  // Lines that say truly where messages 2 and 1 went: both marked (1 deleted).
  fuzz::WriteSeed(dir, "marks", std::string("\x03\x02", 2) + "\x01\x00\x01\x01" "\x00\x02\x00\x00");
  fuzz::WriteSeed(dir, "raw", std::string("\x00\x00", 2) + "F S P 1 60 0 0\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStartWithSeedDir();
  WriteSeeds();
  return 0;
}

// Byte 0: bits 0-2 the messages the packet holds whole (in order), bit 3 the next one half
// written after them, bit 4 no packet at all, bit 5 the second message's file missing. Byte 1:
// well-formed lines (low 3 bits), 4 bytes each: message (1-3), action (S, K, D), where the
// append began (after 0-3 whole messages) and whose digest it has (0-3). The rest: raw bytes
// added to the journal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t lines = data[1] & 7;
  if (size < 2 + 4 * lines) return 0;
  const std::string& work = fuzz::WorkDir();
  fuzz::ClearDir(work);
  const std::string area = work + "/netmail";
  const std::string out = work + "/out";
  mkdir(area.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  for (int n = 1; n <= kMessages; ++n) {
    if (n == 2 && (mode & 0x20)) continue;
    fuzz::PutFile(area + "/" + std::to_string(n) + ".msg", MsgFile(n));
  }
  // The packet, and where each of its message slots begins.
  std::string packet = PacketHeader();
  std::vector<uint64_t> starts{packet.size() + 2};
  std::vector<uint32_t> in_packet;  // the whole messages, in order: slot k holds in_packet[k]
  for (int n = 1; n <= kMessages; ++n) {
    if (mode & (1 << (n - 1))) {
      packet += Packed(n);
      starts.push_back(packet.size() + 2);
      in_packet.push_back(static_cast<uint32_t>(n));
    }
  }
  const std::string next = Packed(kMessages);
  packet += (mode & 0x08) ? next.substr(0, next.size() / 2) : std::string(2, '\0');
  const std::string packet_path = out + "/139c0001.out";
  if (!(mode & 0x10)) fuzz::PutFile(packet_path, packet);

  std::string journal;
  std::set<uint32_t> named;
  // The messages whose one line says truly that the packet holds them whole: each must be
  // marked (or deleted) by the recovery, or the next scan would pack it again.
  std::vector<std::pair<uint32_t, char>> must_be_done;
  std::vector<int> lines_of(kMessages + 1, 0);
  for (size_t i = 0; i < lines; ++i) {
    const uint8_t* l = data + 2 + 4 * i;
    JournalEntry e;
    e.kind = kJournalFido;
    e.action = (l[1] % 3 == 0) ? kJournalMarkSent : (l[1] % 3 == 1) ? kJournalMarkSentKeepOff
                                                                     : kJournalDelete;
    e.target = kJournalPacket;
    e.number = 1 + l[0] % kMessages;
    e.length = starts[l[2] % starts.size()];
    e.header_crc = Crc(PacketHeader());
    const int whose = 1 + l[3] % kMessages;
    e.digest = MessageDigest("Jane Roe", "John Smith", Subject(whose), Msgid(whose));
    e.area = area;
    e.packet = packet_path;
    journal += EncodeJournalEntry(e);
    ++lines_of[e.number];
    const size_t slot = l[2] % starts.size();
    const bool file_there = !(e.number == 2 && (mode & 0x20));
    if (!(mode & 0x10) && file_there && whose == static_cast<int>(e.number) &&
        slot < in_packet.size() && in_packet[slot] == e.number) {
      must_be_done.emplace_back(e.number, e.action);
    }
  }
  journal.append(reinterpret_cast<const char*>(data + 2 + 4 * lines), size - 2 - 4 * lines);
  RunContext ctx;
  ctx.state.home_dir = work + "/";
  ctx.settings.TASKNUMBER = 1;
  const std::string journal_path = JournalPath(ctx);
  fuzz::PutFile(journal_path, journal);
  const std::vector<JournalEntry> read = ReadJournalFile(journal_path);
  for (const JournalEntry& e : read) {
    if (e.area == area || e.area == area + "/") named.insert(e.number);
  }
  if (read.size() != lines) must_be_done.clear();  // the raw bytes made lines of their own

  std::vector<std::string> before(kMessages + 1);
  for (int n = 1; n <= kMessages; ++n) before[n] = fuzz::GetFile(area + "/" + std::to_string(n) + ".msg");
  const uint64_t whole = (mode & 0x10) ? 0 : WholePart(packet_path, packet);

  for (int round = 0; round < 2; ++round) {
    IgnoreStatus(RecoverInterruptedPacking(ctx), "the target looks at the files themselves");
    // The packet only ever loses a half-written tail: its whole messages stay, nothing is added.
    if (!(mode & 0x10)) {
      if (!PathExists(packet_path)) abort();
      const std::string after = fuzz::GetFile(packet_path);
      if (after.size() < whole || after.compare(0, whole, packet, 0, whole) != 0) abort();
      if (after.size() > std::max<size_t>(packet.size(), whole + 2)) abort();
    } else if (PathExists(packet_path)) {
      abort();
    }
    for (const auto& [number, action] : must_be_done) {
      if (lines_of[number] != 1) continue;
      const std::string msg = fuzz::GetFile(area + "/" + std::to_string(number) + ".msg");
      if (action == kJournalDelete) {
        if (!msg.empty()) abort();
      } else if (msg.size() < 190 || (static_cast<uint8_t>(msg[186]) & 0x08) == 0) {
        abort();
      }
    }
    // A message that no line names is as it was.
    for (int n = 1; n <= kMessages; ++n) {
      if (named.count(static_cast<uint32_t>(n)) != 0) continue;
      if (fuzz::GetFile(area + "/" + std::to_string(n) + ".msg") != before[n]) abort();
    }
  }
  return 0;
}
