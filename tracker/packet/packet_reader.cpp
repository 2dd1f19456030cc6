// A packet is read field by field: the header words little-endian, the strings up to their NUL,
// the end of the file taken as one more NUL so that a cut packet never reads beyond its size.
#include "tracker/packet/packet_reader.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/files.h"

namespace korvane {

namespace {

constexpr uint16_t kMessageTypeEnd = 0;
constexpr uint16_t kMessageType2 = 2;
constexpr size_t kDateFieldSize = 20;
constexpr uint32_t kNameFieldMax = 36;
constexpr uint32_t kSubjectFieldMax = 72;
constexpr uint32_t kFixedMessageBytes = 14;  // type, four node/net words, attribute, cost

bool ReadWord(BufFile& f, uint16_t* v) {
  uint8_t b[2];
  if (!ReadExact(f, b, 2)) return false;
  *v = GetLe16(b);
  return true;
}

// A header string: must end in its NUL before the end of the file.
bool ReadHeaderString(BufFile& f, int64_t size, int max, std::string* s) {
  bool found = false, at_end = false;
  return ReadPacketString(f, max, s, &found, &at_end, size) && found && !at_end;
}

// `size`: the packet's size, asked once for all its messages.
bool ReadMessage(BufFile& f, int64_t size, PackedMessage* m) {
  if (!ReadWord(f, &m->orig_node) || !ReadWord(f, &m->dest_node) || !ReadWord(f, &m->orig_net) ||
      !ReadWord(f, &m->dest_net) || !ReadWord(f, &m->attribute) || !ReadWord(f, &m->cost)) {
    return false;
  }
  m->date.assign(kDateFieldSize, '\0');
  if (!ReadExact(f, m->date.data(), kDateFieldSize)) return false;
  if (!ReadHeaderString(f, size, 36, &m->to) || !ReadHeaderString(f, size, 36, &m->from) ||
      !ReadHeaderString(f, size, 72, &m->subject)) {
    return false;
  }
  // The text in chunks up to its NUL; a text that runs into the end of the file is damaged.
  m->text.clear();
  for (;;) {
    std::string chunk;
    bool found = false, at_end = false;
    if (!ReadPacketString(f, kPacketStringMax, &chunk, &found, &at_end, size)) return false;
    m->text += chunk;
    if (at_end) return false;
    if (found) return true;
  }
}

}  // namespace

bool ReadPacketString(BufFile& f, int max, std::string* s, bool* found, bool* at_end,
                      int64_t size) {
  s->clear();
  *found = false;
  *at_end = false;
  if (size < 0) size = f.Size();
  if (size < 0) return false;
  const uint64_t pos = f.Position();
  const uint64_t left = static_cast<uint64_t>(size) > pos ? static_cast<uint64_t>(size) - pos : 0;
  const uint64_t count = left + 1;  // the end of the file acts as one more NUL
  const uint64_t limit = static_cast<uint64_t>(std::clamp(max, 0, kPacketStringMax));
  uint64_t take = limit;
  if (limit >= count) {
    *at_end = true;
    take = count;
  }
  const uint64_t real = std::min(take, left);
  s->assign(static_cast<size_t>(take), '\0');
  if (real > 0 && !ReadExact(f, s->data(), static_cast<uint32_t>(real))) return false;
  const size_t nul = s->find('\0');
  if (nul != std::string::npos) {
    *found = true;
    if (nul + 1 != take) *at_end = false;
    s->resize(nul);
    const uint64_t after = std::min<uint64_t>(pos + nul + 1, static_cast<uint64_t>(size));
    return f.Seek(after);
  }
  return true;
}

bool ReadPackedMessage(BufFile& f, PackedMessage* m) {
  const int64_t size = f.Size();
  return size >= 0 && ReadMessage(f, size, m);
}

bool IsEchomailText(const std::string& text) { return text.rfind("AREA:", 0) == 0; }

bool ParsePacketMessages(BufFile& f, std::vector<PackedMessage>* messages) {
  messages->clear();
  const int64_t size = f.Size();
  if (size < static_cast<int64_t>(kEmptyPacketSize)) return false;
  // Only a packet of type 2 holds messages of this layout.
  uint16_t packet_type = 0;
  if (!f.Seek(kPacketVersionOffset) || !ReadWord(f, &packet_type) ||
      packet_type != kPacketVersion) {
    return false;
  }
  if (!f.Seek(kPacketHeaderSize)) return false;
  for (;;) {
    uint16_t type = 0;
    if (!ReadWord(f, &type)) return false;  // the packet ends without its end mark
    if (type == kMessageTypeEnd) return true;
    if (type != kMessageType2) return false;
    PackedMessage m;
    if (!ReadMessage(f, size, &m)) return false;
    messages->push_back(std::move(m));
  }
}

namespace {

// Reads bytes up to and including a NUL, at most `max` of them. 1: NUL found; 0: the file ended
// first; -1: no NUL within max (the field is damaged) or a read error.
int SkipZeroEnded(BufFile& f, uint64_t size, uint64_t* pos, uint64_t max) {
  uint8_t chunk[512];
  uint64_t seen = 0;
  while (*pos < size) {
    if (!f.Seek(*pos)) return -1;
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof chunk, size - *pos));
    uint32_t got = 0;
    if (!f.Read(chunk, want, &got)) return -1;
    if (got == 0) return 0;
    for (uint32_t i = 0; i < got; ++i) {
      ++seen;
      if (chunk[i] == 0) {
        *pos += i + 1;
        return 1;
      }
      if (seen >= max) return -1;
    }
    *pos += got;
  }
  return 0;
}

bool ReadAt(BufFile& f, uint64_t pos, uint8_t* out, uint32_t count) {
  return f.Seek(pos) && ReadExact(f, out, count);
}

}  // namespace

PacketLayout ReadPacketLayout(BufFile& f, uint64_t size) {
  PacketLayout layout;
  uint8_t header[kPacketHeaderSize];
  if (size < kPacketHeaderSize || !ReadAt(f, 0, header, kPacketHeaderSize)) return layout;
  if (GetLe16(header + kPacketVersionOffset) != kPacketVersion) return layout;
  layout.header_ok = true;
  layout.mark_offset = kPacketHeaderSize;
  layout.byte_before_mark = header[kPacketHeaderSize - 1];
  uint64_t pos = kPacketHeaderSize;
  const uint64_t no_limit = UINT64_MAX;
  for (;;) {
    uint8_t type[2];
    if (pos + 2 > size || !ReadAt(f, pos, type, 2)) return layout;
    uint16_t message_type = GetLe16(type);
    if (message_type == kMessageTypeEnd) {
      layout.well_formed = (pos + 2 == size);
      return layout;
    }
    if (message_type != kMessageType2) {
      layout.malformed = true;
      return layout;
    }
    uint64_t p = pos + kFixedMessageBytes;
    if (p > size) return layout;
    for (uint64_t max : {uint64_t{kDateFieldSize}, uint64_t{kNameFieldMax}, uint64_t{kNameFieldMax},
                         uint64_t{kSubjectFieldMax}, no_limit}) {
      int found = SkipZeroEnded(f, size, &p, max);
      if (found == 1) continue;
      layout.malformed = found < 0;
      return layout;
    }
    pos = p;
    ++layout.messages;
    layout.mark_offset = pos;
    layout.byte_before_mark = 0;  // the NUL that ends the text
  }
}

bool RepairPacketEnd(BufFile& f, const PacketLayout& layout) {
  if (!layout.header_ok || layout.malformed) return false;
  const char mark[2] = {0, 0};
  if (!f.Seek(layout.mark_offset)) return false;
  f.Write(mark, 2);
  return f.Truncate() && f.error() == 0;
}

}  // namespace korvane
