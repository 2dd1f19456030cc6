// Unpacking a packet of ours into the dynamic base: the whole packet is read first, then every
// message is stored, and only a complete result lets the packet go; anything less is undone.
#include "tracker/unpack.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "msgbase/fido_base.h"
#include "tracker/control_lines.h"

namespace korvane {

namespace {

constexpr uint16_t kMessageTypeEnd = 0;
constexpr uint16_t kMessageType2 = 2;
constexpr size_t kDateFieldSize = 20;

bool ReadExact(BufFile& f, void* out, uint32_t count) {
  uint32_t got = 0;
  return f.Read(out, count, &got) && got == count;
}

bool ReadWord(BufFile& f, uint16_t* v) {
  uint8_t b[2];
  if (!ReadExact(f, b, 2)) return false;
  *v = GetLe16(b);
  return true;
}

// A header string: must end in its NUL before the end of the file.
bool ReadHeaderString(BufFile& f, int max, std::string* s) {
  bool found = false, at_end = false;
  return ReadPacketString(f, max, s, &found, &at_end) && found && !at_end;
}

bool ReadMessage(BufFile& f, PackedMessage* m) {
  if (!ReadWord(f, &m->origNode) || !ReadWord(f, &m->destNode) || !ReadWord(f, &m->origNet) ||
      !ReadWord(f, &m->destNet) || !ReadWord(f, &m->attribute) || !ReadWord(f, &m->cost)) {
    return false;
  }
  m->date.assign(kDateFieldSize, '\0');
  if (!ReadExact(f, m->date.data(), kDateFieldSize)) return false;
  if (!ReadHeaderString(f, 36, &m->to) || !ReadHeaderString(f, 36, &m->from) ||
      !ReadHeaderString(f, 72, &m->subject)) {
    return false;
  }
  // The text in chunks up to its NUL; a text that runs into the end of the file is damaged.
  m->text.clear();
  for (;;) {
    std::string chunk;
    bool found = false, at_end = false;
    if (!ReadPacketString(f, kPacketStringMax, &chunk, &found, &at_end)) return false;
    m->text += chunk;
    if (at_end) return false;
    if (found) return true;
  }
}

void Report(RunContext& ctx, const std::string& text) {
  ConsoleWriteLine(text + "\a");
  ConsoleWriteLine("");
  LogLine(ctx.log, '!', text);
}

std::string Padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// Stores one message; 0, or the status of the base (never 0 on failure).
uint32_t StoreMessage(FidoMsgBase& base, const PackedMessage& m, const NetAddress& node,
                      uint32_t* number) {
  uint32_t status = base.CreateMessage();
  if (status != kMsgOk) return status;
  const uint16_t attribute = static_cast<uint16_t>(m.attribute | kUnpackedExtraAttributes);
  const bool written = base.WriteRawHeader(kFidoFromName, Padded(m.from, 36)) &&
                       base.WriteRawHeader(kFidoToName, Padded(m.to, 36)) &&
                       base.WriteRawHeader(kFidoSubject, Padded(m.subject, 72)) &&
                       base.WriteRawHeader(kFidoDateField, m.date) &&
                       base.WriteRawHeader(kFidoDestNode, Le16Bytes(m.destNode)) &&
                       base.WriteRawHeader(kFidoOrigNode, Le16Bytes(m.origNode)) &&
                       base.WriteRawHeader(kFidoOrigNet, Le16Bytes(m.origNet)) &&
                       base.WriteRawHeader(kFidoDestNet, Le16Bytes(m.destNet)) &&
                       base.WriteRawHeader(kFidoAttribute, Le16Bytes(attribute));
  if (!written) {
    base.CreateMessage();  // abandons the half-made message
    return kErrWriteFault;
  }
  base.WriteControlLine(std::string(1, kCtrlA) + std::string(kUnpackedFromPrefix) +
                        FormatAddress(node));
  base.WriteText(m.text);
  status = base.FinishMessage();
  if (status != kMsgOk) return status;
  *number = base.CurrentNumber();
  return kMsgOk;
}

// Takes the messages of this packet back out of the base again.
void RemoveStored(FidoMsgBase& base, const std::vector<uint32_t>& numbers) {
  for (uint32_t n : numbers) {
    base.SetCurrentNumber(n);
    base.DeleteMessage();
  }
}

}  // namespace

bool ReadPacketString(BufFile& f, int max, std::string* s, bool* found, bool* at_end) {
  s->clear();
  *found = false;
  *at_end = false;
  const int64_t size = f.Size();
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

bool IsEchomailText(const std::string& text) { return text.rfind("AREA:", 0) == 0; }

bool ParsePacketMessages(BufFile& f, std::vector<PackedMessage>* messages) {
  messages->clear();
  const int64_t size = f.Size();
  if (size < static_cast<int64_t>(kEmptyPacketSize)) return false;
  if (!f.Seek(kPacketHeaderSize)) return false;
  for (;;) {
    uint16_t type = 0;
    if (!ReadWord(f, &type)) return false;  // the packet ends without its end mark
    if (type == kMessageTypeEnd) return true;
    if (type != kMessageType2) return false;
    PackedMessage m;
    if (!ReadMessage(f, &m)) return false;
    messages->push_back(std::move(m));
  }
}

UnpackOutcome UnpackPacket(RunContext& ctx, PacketFile& packet, const std::string& file_name,
                           const NetAddress& node, FidoMsgBase& base) {
  UnpackOutcome outcome;
  if (!FileExists(file_name)) {
    outcome.result = UnpackResult::kVanished;
    return outcome;
  }
  const std::string unpacking = "Unpacking " + file_name;
  ConsoleWriteLine(unpacking);
  LogLine(ctx.log, ':', unpacking);

  // 1. The whole packet is read before anything is stored.
  std::vector<PackedMessage> messages;
  BufFile& f = *packet.file;
  bool parsed = f.Open(file_name, OpenMode::kReadWrite) && ParsePacketMessages(f, &messages);
  const bool closed = f.is_open() ? f.Close() : false;
  if (!parsed || !closed) {
    Report(ctx, "Error in " + file_name);
    outcome.result = UnpackResult::kFailed;
    return outcome;
  }
  if (std::any_of(messages.begin(), messages.end(),
                  [](const PackedMessage& m) { return IsEchomailText(m.text); })) {
    const std::string text = "Echomail in " + file_name + ", not repacked";
    ConsoleWriteLine(text);
    LogLine(ctx.log, '*', text);
    outcome.result = UnpackResult::kEchomail;
    return outcome;
  }

  // 2. Every message into the dynamic base, or none.
  std::vector<uint32_t> stored;
  for (const PackedMessage& m : messages) {
    uint32_t number = 0;
    const uint32_t status = StoreMessage(base, m, node, &number);
    if (status != kMsgOk) {
      RemoveStored(base, stored);
      Report(ctx, "Error in " + file_name);
      outcome.result = UnpackResult::kBaseError;
      outcome.baseError = status;
      return outcome;
    }
    stored.push_back(number);
  }

  // 3. The packet goes; if it cannot, its mail must not exist twice.
  if (EraseFile(file_name) != kErrNone) {
    RemoveStored(base, stored);
    Report(ctx, "Can't delete " + file_name);
    outcome.result = UnpackResult::kNotDeleted;
    return outcome;
  }
  packet.known_ends.erase(file_name);
  outcome.result = UnpackResult::kUnpacked;
  outcome.messages = static_cast<uint32_t>(stored.size());
  return outcome;
}

}  // namespace korvane
