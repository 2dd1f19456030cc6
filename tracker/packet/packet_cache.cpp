// The run's packet file object: the creation of empty packets, and the end check and repair
// that runs before anything is appended to a packet left by an earlier run.
#include "tracker/packet/packet_cache.h"

#include <algorithm>
#include <cstdint>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/platform_read_at.h"
#include "tracker/packet/packet_reader.h"

namespace korvane {

bool InitPacketCache(PacketCache* packet) {
  packet->file = BufFile::Init(kPacketBufferSize);
  packet->known_ends.clear();
  return packet->file != nullptr;
}

namespace {

constexpr int kSetAsideAttempts = 100;

// False, with why in packet.error.
bool Refused(PacketCache& packet, Status why) {
  packet.error = std::move(why);
  return false;
}

}  // namespace

bool CreatePacket(PacketCache& packet, uint8_t type, const NetAddress& origin,
                  const NetAddress& destination, const std::string& origin_domain,
                  const std::string& destination_domain, const std::string& password,
                  const std::string& file_name, const LocalClock& clock) {
  packet.error = Status();
  if (!packet.file) return Refused(packet, Status::Error(kErrNoMemory, "no packet buffer"));
  CloseKeptPacket(packet, file_name);
  // Mail already in a file of this name must never be cut away by a new header.
  int64_t size = 0;
  if (FileSizeByName(file_name, &size).ok() && size > 0) {
    return Refused(packet, Status::Error(kErrFileExists, "holds mail already: " + file_name));
  }
  PacketHeaderFields fields{type, origin, destination, origin_domain, destination_domain, password};
  std::string header = EncodePacketHeader(fields, UnpackDosDateTime(NowDosQuick(clock)));
  if (header.empty()) {
    return Refused(packet,
                   Status::Error(kErrInvalidParameter, "unknown packet type: " + file_name));
  }
  BufFile& f = *packet.file;
  if (!f.Open(file_name, OpenMode::kCreate)) return Refused(packet, f.status());
  f.Write(header.data(), static_cast<uint32_t>(header.size()));
  const char mark[2] = {0, 0};
  f.Write(mark, 2);
  bool ok = f.Close();
  if (ok) {
    packet.known_ends[file_name] = kEmptyPacketSize;
  } else {
    packet.error = f.status();
    packet.known_ends.erase(file_name);
    // it held no mail before: a torn header must not stay for the mailer
    IgnoreStatus(PlatformDelete(file_name),
                 "the failed write is reported; a torn header left is a packet the next run makes anew");
  }
  return ok;
}

PacketState CheckPacketForAppend(PacketCache& packet, const std::string& name,
                                 std::string* set_aside_name) {
  if (set_aside_name) set_aside_name->clear();
  if (!packet.file) return PacketState::kFailed;
  CloseKeptPacket(packet, name);  // looked at through its name alone
  int64_t size = 0;
  if (!FileSizeByName(name, &size).ok()) return PacketState::kMissing;
  if (size == 0) return PacketState::kEmpty;
  auto known = packet.known_ends.find(name);
  if (known != packet.known_ends.end() && known->second == static_cast<uint64_t>(size)) {
    return PacketState::kReady;
  }
  BufFile& f = *packet.file;
  packet.error = Status();
  if (!f.Open(name, OpenMode::kReadWrite)) {
    packet.error = f.status();
    return PacketState::kFailed;
  }
  PacketLayout layout = ReadPacketLayout(f, static_cast<uint64_t>(size));
  if (f.error() != 0) {
    packet.error = f.status();
    f.Close();
    return PacketState::kFailed;
  }
  if (layout.well_formed) {
    packet.known_ends[name] = static_cast<uint64_t>(size);
    if (f.Close()) return PacketState::kReady;
    packet.error = f.status();
    return PacketState::kFailed;
  }
  if (layout.header_ok && !layout.malformed) {
    bool repaired = RepairPacketEnd(f, layout);
    uint64_t end = f.Position();
    const Status met = f.status();
    if (!f.Close() || !repaired) {
      packet.error = met.ok() ? f.status() : met;
      packet.known_ends.erase(name);
      return PacketState::kFailed;
    }
    packet.known_ends[name] = end;
    return PacketState::kRepaired;
  }
  f.Close();
  packet.known_ends.erase(name);
  for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt) {
    std::string aside = SetAsideName(name, attempt);
    int rc = RenameNoReplace(name, aside).code();
    if (rc == 0) {
      if (set_aside_name) *set_aside_name = aside;
      return PacketState::kSetAside;
    }
    if (rc != kErrFileExists) {
      packet.error = PlatformStatus(rc, name);
      return PacketState::kFailed;
    }
  }
  packet.error = Status::Error(kErrFileExists, "no free name to set it aside: " + name);
  return PacketState::kFailed;
}

Status OpenAppendingPacket(PacketCache& packet, const std::string& name) {
  CloseAppendingPacket(packet);
  CloseKeptPacket(packet, name);
  AppendingPacket& h = packet.appending;
  if (Status opened = OpenRetry(name, OpenMode::kReadWrite, &h.file); !opened.ok()) return opened;
  h.name = name;
  h.size = h.file.opened().size;
  h.mtime_seconds = h.file.opened().mtime_seconds;
  return Status();
}

bool IsAppendingTo(const PacketCache& packet, const std::string& name) {
  return packet.appending.file.IsOpen() && packet.appending.name == name;
}

std::string AppendingPacketHeader(PacketCache& packet) {
  AppendingPacket& h = packet.appending;
  if (h.header.empty() && h.file.IsOpen()) {
    std::string header(kPacketHeaderSize, '\0');
    size_t got = 0;
    if (PlatformReadAt(h.file, header.data(), header.size(), 0, &got).ok() &&
        got == header.size()) {
      h.header = header;
    }
  }
  return h.header;
}

namespace {

// Closes a packet, first giving it the time it is to carry (0: the time it has).
void CloseDated(FileHandle& file, DosDateTime stamp) {
  if (!file.IsOpen()) return;
  if (stamp != 0) SetFileDate(file, stamp);
  IgnoreStatus(PlatformClose(&file), "the packet's bytes were checked as written");
}

}  // namespace

void CloseAppendingPacket(PacketCache& packet) {
  // A packet taken from the kept ones carries its oldest message's time once it is closed.
  CloseDated(packet.appending.file, packet.appending.kept_stamp);
  packet.appending = AppendingPacket{};
}

namespace {

// At most this many packets are kept open; fewer when the run may not open so many files.
constexpr size_t kMostKeptPackets = 2048;
// The descriptors left for the rest of the run: the messages kept for their marks, folders, logs.
constexpr size_t kKeptPacketsSpare = 1536;

// The descriptors asked for: the packets, the rest, and the folders kept beneath the outbound.
constexpr size_t kOpenFilesWanted = 8192;

size_t KeptPacketLimit() {
  const size_t allowed = PlatformOpenFilesAllowed(kOpenFilesWanted);
  if (allowed >= kMostKeptPackets + kKeptPacketsSpare) return kMostKeptPackets;
  return allowed > 2 * kKeptPacketsSpare ? allowed - kKeptPacketsSpare : allowed / 8;
}

// The kept packet `name` made the appending one, at its known end: true when it was kept.
bool TakeKeptPacket(PacketCache& packet, const std::string& name) {
  auto kept = packet.kept.find(name);
  if (kept == packet.kept.end()) return false;
  auto end = packet.known_ends.find(name);
  if (end == packet.known_ends.end()) {  // never so: an end is known while it is kept
    CloseDated(kept->second.file, kept->second.stamp);
    packet.kept.erase(kept);
    return false;
  }
  CloseAppendingPacket(packet);
  AppendingPacket& h = packet.appending;
  h.file = std::move(kept->second.file);
  h.name = name;
  h.size = static_cast<int64_t>(end->second);
  h.kept_stamp = kept->second.stamp;
  packet.kept.erase(kept);
  return h.file.IsOpen();
}

}  // namespace

bool KeepAppendingPacket(PacketCache& packet, DosDateTime stamp) {
  AppendingPacket& h = packet.appending;
  if (!packet.keep_open || !h.file.IsOpen() || h.name.empty()) return false;
  if (packet.kept_limit == 0) packet.kept_limit = KeptPacketLimit();
  if (packet.kept.size() >= packet.kept_limit) return false;
  KeptPacket& k = packet.kept[h.name];
  CloseDated(k.file, k.stamp);  // none is kept under this name while it is appended to; never two
  k.file = std::move(h.file);
  k.stamp = stamp;
  h = AppendingPacket{};  // its file moved to the kept one
  return true;
}

void CloseKeptPacket(PacketCache& packet, const std::string& name) {
  auto kept = packet.kept.find(name);
  if (kept == packet.kept.end()) return;
  CloseDated(kept->second.file, kept->second.stamp);
  packet.kept.erase(kept);
}

void CloseKeptPackets(PacketCache& packet) {
  for (auto& [name, k] : packet.kept) CloseDated(k.file, k.stamp);
  packet.kept.clear();
}

PacketState OpenPacketForAppend(PacketCache& packet, const std::string& name,
                                std::string* set_aside_name) {
  if (set_aside_name) set_aside_name->clear();
  packet.error = Status();
  if (!packet.file) return PacketState::kFailed;
  if (TakeKeptPacket(packet, name)) return PacketState::kReady;  // where this run left it
  CloseAppendingPacket(packet);
  AppendingPacket& h = packet.appending;
  const int code = OpenRetry(name, OpenMode::kReadWrite, &h.file).code();
  if (code == kErrNone) {
    h.name = name;
    h.size = h.file.opened().size;
    h.mtime_seconds = h.file.opened().mtime_seconds;
    if (h.size == 0) return PacketState::kEmpty;
    auto known = packet.known_ends.find(name);
    if (known != packet.known_ends.end() && known->second == static_cast<uint64_t>(h.size)) {
      return PacketState::kReady;
    }
    CloseAppendingPacket(packet);  // read through below, on the buffered file
  } else if (code == kErrFileNotFound || code == kErrPathNotFound) {
    return PacketState::kMissing;
  } else if (code == kErrSharingViolation) {
    packet.error = PlatformStatus(code, name);
    return PacketState::kFailed;  // another task holds it
  }
  // Anything else is looked at as the plain check does, which tells what it means.
  const PacketState state = CheckPacketForAppend(packet, name, set_aside_name);
  if (state == PacketState::kReady || state == PacketState::kRepaired) {
    IgnoreStatus(OpenAppendingPacket(packet, name),
                 "a packet not held is opened again by the append");
  }
  return state;
}

bool CreatePacketForAppend(PacketCache& packet, uint8_t type, const NetAddress& origin,
                           const NetAddress& destination, const std::string& origin_domain,
                           const std::string& destination_domain, const std::string& password,
                           const std::string& file_name, const LocalClock& clock) {
  packet.error = Status();
  if (!packet.file) return Refused(packet, Status::Error(kErrNoMemory, "no packet buffer"));
  AppendingPacket& h = packet.appending;
  if (!IsAppendingTo(packet, file_name)) {
    CloseAppendingPacket(packet);
    if (!OpenRetry(file_name, OpenMode::kCreateNew, &h.file).ok()) {
      // Taken meanwhile, or not to be made so: the plain way decides, and the append opens it.
      return CreatePacket(packet, type, origin, destination, origin_domain, destination_domain,
                          password, file_name, clock);
    }
    h.name = file_name;
    h.size = 0;
  }
  // Mail already in a file of this name must never be cut away by a new header.
  if (h.size != 0) {
    CloseAppendingPacket(packet);
    return Refused(packet, Status::Error(kErrFileExists, "holds mail already: " + file_name));
  }
  PacketHeaderFields fields{type, origin, destination, origin_domain, destination_domain, password};
  std::string header = EncodePacketHeader(fields, UnpackDosDateTime(NowDosQuick(clock)));
  if (header.empty()) {
    CloseAppendingPacket(packet);
    return Refused(packet,
                   Status::Error(kErrInvalidParameter, "unknown packet type: " + file_name));
  }
  std::string bytes = header;
  bytes.append(2, '\0');  // the end mark
  if (Status written = PlatformWriteAt(h.file, bytes.data(), bytes.size(), 0); !written.ok()) {
    packet.error = written;
    packet.known_ends.erase(file_name);
    CloseAppendingPacket(packet);
    // it held no mail before: a torn header must not stay for the mailer
    IgnoreStatus(PlatformDelete(file_name),
                 "the failed write is reported; a torn header left is a packet the next run makes anew");
    return false;
  }
  packet.known_ends[file_name] = kEmptyPacketSize;
  // The append keeps the packet's time at its oldest message: the time the header was written.
  int64_t mtime = 0;
  if (!PlatformGetFileTimeAndIdentity(h.file, &mtime, &h.made_id).ok()) {
    CloseAppendingPacket(packet);  // the append opens it and looks again
    return true;
  }
  h.size = kEmptyPacketSize;
  h.mtime_seconds = mtime;
  h.header = header;
  return true;
}

std::string SetAsideName(const std::string& name, int attempt) {
  SplitPathParts parts = SplitPath(name);
  std::string hidden = parts.directory + "." + parts.name + parts.extension;
  if (attempt > 0) hidden += "." + IntToStr(attempt);
  return hidden + ".bad";
}

std::string PacketTempName(const std::string& final_name) {
  SplitPathParts parts = SplitPath(final_name);
  return parts.directory + "." + parts.name + parts.extension + ".tmp";
}

int PublishPacket(PacketCache& packet, const std::string& temp_name,
                  const std::string& final_name) {
  const Status renamed = RenameNoReplace(temp_name, final_name);
  const int rc = renamed.code();
  packet.error = renamed;
  auto known = packet.known_ends.find(temp_name);
  if (known != packet.known_ends.end()) {
    if (rc == 0) packet.known_ends[final_name] = known->second;
    packet.known_ends.erase(temp_name);
  }
  return rc;
}

}  // namespace korvane
