// Unpacking a packet of ours into the dynamic base: the packet is claimed and read whole, every
// message stored, and only a complete result lets it go; anything less, even a kill, is undone.
#include "tracker/events/unpack.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/platform_sync.h"
#include "common/strings.h"
#include "msgbase/fido_base.h"
#include "tracker/routing/control_lines.h"
#include "tracker/core/exit_codes.h"
#include "tracker/scan/pack_commit.h"

namespace korvane {

namespace {

constexpr char kClaimSuffix[] = ".unpacking";
// A claim that cannot be undone ends the run: nothing may be packed twice or numbered above it.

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

// Puts `bytes` into the header at `offset`; false when they run past its end.
bool PutHeaderField(std::string* header, uint32_t offset, const std::string& bytes) {
  if (offset + bytes.size() > kFidoHeaderSize) return false;
  header->replace(offset, bytes.size(), bytes);
  return true;
}

// Stores one message, built whole and written at once; ok, or why the base would not take it.
Status StoreMessage(FidoMsgBase& base, const PackedMessage& m, const NetAddress& node,
                    uint32_t* number) {
  const uint16_t attribute = static_cast<uint16_t>(m.attribute | kUnpackedExtraAttributes);
  const std::string from_line =
      std::string(1, kCtrlA) + std::string(kUnpackedFromPrefix) + FormatAddress(node) + '\r';
  std::string bytes(kFidoHeaderSize, '\0');
  bytes.reserve(kFidoHeaderSize + from_line.size() + m.text.size() + 1);
  const bool written = PutHeaderField(&bytes, kFidoFromName, Padded(m.from, 36)) &&
                       PutHeaderField(&bytes, kFidoToName, Padded(m.to, 36)) &&
                       PutHeaderField(&bytes, kFidoSubject, Padded(m.subject, 72)) &&
                       PutHeaderField(&bytes, kFidoDateField, m.date) &&
                       PutHeaderField(&bytes, kFidoDestNode, Le16Bytes(m.dest_node)) &&
                       PutHeaderField(&bytes, kFidoOrigNode, Le16Bytes(m.orig_node)) &&
                       PutHeaderField(&bytes, kFidoOrigNet, Le16Bytes(m.orig_net)) &&
                       PutHeaderField(&bytes, kFidoDestNet, Le16Bytes(m.dest_net)) &&
                       PutHeaderField(&bytes, kFidoAttribute, Le16Bytes(attribute));
  if (!written) return BaseOsError(kErrWriteFault, "cannot write a header");
  bytes += from_line;
  bytes += m.text;
  const Status status = base.StoreWhole(std::move(bytes));
  if (!status.ok()) return status;
  *number = base.CurrentNumber();
  return Status();
}

// Takes the messages of this packet back out of the base again; the first failure, or ok.
Status RemoveStored(FidoMsgBase& base, const std::vector<uint32_t>& numbers) {
  Status first;
  for (uint32_t n : numbers) {
    base.SetCurrentNumber(n);
    const Status deleted = base.DeleteMessage();
    if (first.ok() && !deleted.ok()) first = deleted;
  }
  return first;
}

// The stored messages and their directory to the disk, before the packets they came from go:
// one by one when they are few, else by their file system (that of their folder: the messages
// were written there in this run).
Status SyncStoredMessages(FidoMsgBase& base, const std::vector<StoredPacket>& packets) {
  std::vector<std::string> names;
  for (const StoredPacket& p : packets) {
    for (uint32_t n : p.numbers) names.push_back(base.MessageFileName(n));
  }
  if (names.empty()) return Status();
  const std::string folder = base.Directory().empty() ? "." : base.Directory();
  if (names.size() + 1 > kSyncOneByOneAtMost) return PlatformSyncWrittenFiles(names, {folder});
  names.push_back(folder);
  return PlatformSyncAll(names);
}

void Note(RunContext& ctx, char level, const std::string& text) {
  ConsoleWriteLine(text);
  LogLine(ctx.log, level, text);
}

// Gives a claimed packet its name back. When the name is taken, the claim is parked instead, so
// that it owns no messages of the dynamic base any more. False when neither could be done: the
// claim still says its messages are those above its number, so nothing may be stored after it.
bool Unclaim(RunContext& ctx, const std::string& claimed, const std::string& packet_path) {
  if (RenameNoReplace(claimed, packet_path).ok()) return true;
  const std::string parked = ClaimedPacketName(packet_path, kFidoHighestNumber);
  if (claimed != parked && !RenameNoReplace(claimed, parked).ok()) {
    Report(ctx, "Can't restore " + packet_path + " from " + claimed);
    return false;
  }
  Report(ctx, "Can't restore " + packet_path + ", kept as " + parked);
  return true;
}

// The end of an unpack whose stored messages could not all be taken out again: the claim stays,
// so that the next run takes them out before anything is packed, and the repack stops here.
UnpackOutcome KeepClaim(RunContext& ctx, const std::string& claimed, const Status& removed) {
  Report(ctx, "Can't undo unpacking into " + claimed + ReasonSuffix(removed));
  UnpackOutcome outcome;
  outcome.result = UnpackResult::kBaseError;
  outcome.base_error = static_cast<uint32_t>(removed.code());
  return outcome;
}

// The end of an unpack that keeps the packet: its name back, or the repack stops.
UnpackOutcome KeepPacket(RunContext& ctx, const std::string& claimed,
                         const std::string& file_name, UnpackOutcome outcome) {
  if (!Unclaim(ctx, claimed, file_name)) {
    outcome.result = UnpackResult::kBaseError;
    if (outcome.base_error == 0) outcome.base_error = kErrWriteFault;
  }
  return outcome;
}

// Whether the stored message file holds the packed message as the unpack stores it.
bool IsStoredFrom(const std::string& file, const PackedMessage& m) {
  FileHandle f;
  if (!PlatformOpen(file, OpenMode::kRead, &f).ok() || !f.opened().is_regular) return false;
  const std::string head = Padded(m.from, 36) + Padded(m.to, 36) + Padded(m.subject, 72) + m.date;
  const std::string from_line = std::string(1, kCtrlA) + std::string(kUnpackedFromPrefix);
  const size_t want = kFidoHeaderSize + from_line.size() + m.text.size() + 64;
  std::string bytes(want + kFidoHeaderSize, '\0');
  size_t got = 0;
  if (!PlatformRead(f, bytes.data(), bytes.size(), &got).ok() || got > want) return false;
  bytes.resize(got);
  if (got < kFidoHeaderSize || bytes.compare(0, head.size(), head) != 0) return false;
  const std::string_view text = std::string_view(bytes).substr(kFidoHeaderSize);
  return text.starts_with(from_line) && text.find(m.text) != std::string_view::npos;
}

// The names (in the dynamic base `base_dir`) of the messages that the claim stored: the claimed
// packet's messages, the first one numbered highest + 1, as far as each is there as stored.
std::vector<std::string> MessagesStoredByClaim(const std::string& claimed,
                                               const std::string& base_dir, uint32_t highest) {
  std::vector<std::string> stored;
  std::vector<PackedMessage> messages;
  std::unique_ptr<BufFile> f = BufFile::Init(kPacketBufferSize);
  const bool parsed = f && f->Open(claimed, OpenMode::kRead) &&
                      f->handle().opened().is_regular && ParsePacketMessages(*f, &messages);
  if (f && f->is_open()) f->Close();
  if (!parsed || messages.empty()) return stored;
  std::vector<std::string> names(messages.size());
  FindSearch search;
  for (int r = FindFirstEntry(base_dir + "*.MSG", 0, &search); r == 0;
       r = FindNextEntry(&search)) {
    const uint32_t n = FidoNumberOfName(search.entry.name);
    if (n > highest && n - highest <= messages.size()) names[n - highest - 1] = search.entry.name;
  }
  FindCloseEntry(&search);
  for (size_t i = 0; i < messages.size(); ++i) {
    if (names[i].empty() || !IsStoredFrom(base_dir + names[i], messages[i])) break;
    stored.push_back(names[i]);
  }
  return stored;
}

// The end of an unpack that the dynamic base failed (`why`): the messages stored from the packet
// taken out again and the packet given its name back; or, when they cannot be taken out, the
// claim kept for the next run.
UnpackOutcome TakeBack(RunContext& ctx, FidoMsgBase& base, const std::vector<uint32_t>& stored,
                       const std::string& claimed, const std::string& file_name,
                       const Status& why) {
  if (const Status removed = RemoveStored(base, stored); !removed.ok()) {
    return KeepClaim(ctx, claimed, removed);
  }
  Report(ctx, "Error in " + file_name + ReasonSuffix(why));
  UnpackOutcome outcome;
  outcome.result = UnpackResult::kBaseError;
  outcome.base_error = static_cast<uint32_t>(why.code());
  return KeepPacket(ctx, claimed, file_name, outcome);
}

// The end of an unpack whose messages are on the disk (or need not be synced): the claim goes;
// if it cannot go, its mail must not exist twice.
UnpackOutcome LetClaimGo(RunContext& ctx, PacketCache& packet, FidoMsgBase& base,
                         const StoredPacket& p) {
  UnpackOutcome outcome;
  if (const Status erased = PlatformDeleteExact(p.claimed); !erased.ok()) {  // our own name
    if (const Status removed = RemoveStored(base, p.numbers); !removed.ok()) {
      return KeepClaim(ctx, p.claimed, removed);
    }
    Report(ctx, "Can't delete " + p.file_name + ReasonSuffix(erased));
    outcome.result = UnpackResult::kNotDeleted;
    return KeepPacket(ctx, p.claimed, p.file_name, outcome);
  }
  packet.known_ends.erase(p.file_name);
  outcome.result = UnpackResult::kUnpacked;
  outcome.messages = static_cast<uint32_t>(p.numbers.size());
  return outcome;
}

}  // namespace

bool UnpackGroupFull(const UnpackGroup& group) {
  return group.messages >= kFlushEveryMessages || group.bytes >= kFlushEveryBytes;
}

UnpackCommit CommitUnpackGroup(RunContext& ctx, PacketCache& packet, FidoMsgBase& base,
                               UnpackGroup& group) {
  UnpackCommit commit;
  const std::vector<StoredPacket> packets = std::move(group.packets);
  group = UnpackGroup();
  const Status synced = SyncStoredMessages(base, packets);
  for (const StoredPacket& p : packets) {
    const UnpackOutcome o = synced.ok()
                                ? LetClaimGo(ctx, packet, base, p)
                                : TakeBack(ctx, base, p.numbers, p.claimed, p.file_name, synced);
    if (o.result == UnpackResult::kUnpacked) ++commit.unpacked;
    if (o.result == UnpackResult::kBaseError && commit.base_error == 0) {
      commit.base_error = o.base_error;
    }
  }
  return commit;
}

std::string ClaimedPacketName(const std::string& packet_path, uint32_t highest) {
  const SplitPathParts parts = SplitPath(packet_path);
  return parts.directory + "." + parts.name + parts.extension + "." + IntToStr(highest) +
         kClaimSuffix;
}

bool ParseClaimedName(const std::string& entry, std::string* packet_entry, uint32_t* highest) {
  const size_t suffix = sizeof kClaimSuffix - 1;
  if (entry.size() <= suffix + 1 || entry[0] != '.' || !entry.ends_with(kClaimSuffix)) {
    return false;
  }
  const std::string body = entry.substr(1, entry.size() - 1 - suffix);
  const size_t dot = body.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string digits = body.substr(dot + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(StrToIntOrZero(digits));
  if (n > kFidoHighestNumber) return false;
  *packet_entry = body.substr(0, dot);
  *highest = n;
  return true;
}

Status UndoInterruptedUnpack(RunContext& ctx, const std::string& dir, const std::string& entry) {
  std::string packet_entry;
  uint32_t highest = 0;
  if (!ParseClaimedName(entry, &packet_entry, &highest)) return Status::Ok();
  const std::string claimed = WithTrailingSlash(dir) + entry;
  const std::string packet_path = WithTrailingSlash(dir) + packet_entry;

  // The messages stored from the packet leave the dynamic base; if one stays, so does the
  // claim, and the run stops before anything is packed twice or numbered above it. Only what
  // this claim stored goes: its packet's messages in their order, numbered from just above the
  // claim's number, each one as the packet holds it. A name planted to look like a claim, or
  // one whose packet cannot be read (nothing was stored from it), takes nothing.
  bool removed = true;
  if (highest < kFidoHighestNumber && !ctx.settings.DYNAMICPATH.empty()) {
    const std::string base_dir = WithTrailingSlash(ctx.settings.DYNAMICPATH);
    std::vector<std::string> stored = MessagesStoredByClaim(claimed, base_dir, highest);
    for (const std::string& name : stored) removed &= PlatformDelete(base_dir + name).ok();
  }
  if (!removed) {
    const std::string text = "Can't undo interrupted unpacking of " + packet_path;
    Report(ctx, text);
    return Status::Error(kExitBadSettingsFile, text);
  }

  // Then the packet gets its name back (or the claim is parked).
  if (RenameNoReplace(claimed, packet_path).ok()) {
    Note(ctx, '*', "Interrupted unpacking of " + packet_path + " undone");
    return Status::Ok();
  }
  if (highest == kFidoHighestNumber) {
    Report(ctx, "Can't restore " + packet_path + ", kept as " + claimed);
    return Status::Ok();
  }
  if (!Unclaim(ctx, claimed, packet_path)) {
    return Status::Error(kExitBadSettingsFile, "Can't restore " + packet_path + " from " + claimed);
  }
  return Status::Ok();
}

UnpackOutcome UnpackPacket(RunContext& ctx, PacketCache& packet, const std::string& file_name,
                           const NetAddress& node, FidoMsgBase& base, UnpackGroup* group) {
  UnpackOutcome outcome;
  if (!FileExists(file_name)) {
    outcome.result = UnpackResult::kVanished;
    return outcome;
  }
  const std::string unpacking = "Unpacking " + file_name;
  ConsoleWriteLine(unpacking);
  LogLine(ctx.log, ':', unpacking);

  // The packet is claimed: renamed out of the mailer's sight, to a name that tells a later run
  // which messages of the dynamic base came from it should this run die before it is done.
  // Both names as they are: the packet's as listed, the claim's our own hidden one (a spelling
  // of it in other letters is no claim).
  const std::string claimed = ClaimedPacketName(file_name, base.HighestNumber());
  if (!PlatformRenameNoReplaceExact(file_name, claimed).ok()) {
    if (!FileExists(file_name)) {
      outcome.result = UnpackResult::kVanished;
      return outcome;
    }
    Report(ctx, "Can't delete " + file_name);
    outcome.result = UnpackResult::kNotDeleted;
    return outcome;
  }

  // The whole packet is read before anything is stored.
  std::vector<PackedMessage> messages;
  BufFile& f = *packet.file;
  bool parsed = f.Open(claimed, OpenMode::kReadWrite) && ParsePacketMessages(f, &messages);
  const bool closed = f.is_open() ? f.Close() : false;
  if (!parsed || !closed) {
    Report(ctx, "Error in " + file_name);
    outcome.result = UnpackResult::kFailed;
    return KeepPacket(ctx, claimed, file_name, outcome);
  }
  if (std::any_of(messages.begin(), messages.end(),
                  [](const PackedMessage& m) { return IsEchomailText(m.text); })) {
    Note(ctx, '*', "Echomail in " + file_name + ", not repacked");
    outcome.result = UnpackResult::kEchomail;
    return KeepPacket(ctx, claimed, file_name, outcome);
  }

  // Every message goes into the dynamic base, or none does.
  StoredPacket stored{claimed, file_name, {}};
  uint64_t bytes = 0;
  for (const PackedMessage& m : messages) {
    uint32_t number = 0;
    const Status status = StoreMessage(base, m, node, &number);
    if (!status.ok()) return TakeBack(ctx, base, stored.numbers, claimed, file_name, status);
    stored.numbers.push_back(number);
    bytes += kFidoHeaderSize + m.text.size();
  }

  // The packet goes, once the stored messages are on the disk (FLUSHPACKETS): in a group, with
  // the group's commit. If they are not known to be there, the packet stays and they are taken
  // out again.
  if (!ctx.settings.FLUSHPACKETS || stored.numbers.empty()) {
    return LetClaimGo(ctx, packet, base, stored);
  }
  if (group != nullptr) {
    outcome.result = UnpackResult::kUnpacked;
    outcome.messages = static_cast<uint32_t>(stored.numbers.size());
    outcome.pending = true;
    group->messages += stored.numbers.size();
    group->bytes += bytes;
    group->packets.push_back(std::move(stored));
    return outcome;
  }
  if (const Status synced = SyncStoredMessages(base, {stored}); !synced.ok()) {
    return TakeBack(ctx, base, stored.numbers, claimed, file_name, synced);
  }
  return LetClaimGo(ctx, packet, base, stored);
}

}  // namespace korvane
