// Opening and checking the index pair and the nodelists it lists (read only, held for the run),
// and closing them again.
#include "nodelist/index_reader.h"

#include <algorithm>

#include "common/dates.h"
#include "common/files.h"
#include "common/strings.h"
#include "nodelist/index_format.h"

namespace korvane {

NodelistIndex::NodelistIndex() = default;
NodelistIndex::~NodelistIndex() = default;
NodelistIndex::NodelistIndex(NodelistIndex&&) noexcept = default;
NodelistIndex& NodelistIndex::operator=(NodelistIndex&&) noexcept = default;

namespace {

constexpr uint32_t kNodexBufferSize = 65520;

// Drops every file and name of a failed or closed index.
void ResetIndex(NodelistIndex& index) {
  index.is_open = false;
  index.nodex.reset();
  index.records.clear();
  index.region_at.clear();
  index.first_net.clear();
  index.first_zone.clear();
  index.first_region.clear();
  index.first_net_node.clear();
  index.section_end.clear();
  index.hub_end.clear();
  index.line_block.clear();
  index.node_lines.clear();
  index.section_listed.clear();
  index.section_lines.clear();
  index.line_block.shrink_to_fit();
  index.lists.clear();
  index.names.clear();
  index.entry_count = 0;
  index.cache_valid = false;
  index.cache_line.clear();
}

int Fail(NodelistIndex& index, int code) {
  ResetIndex(index);
  return code;
}

// The error codes of one plain open for reading and writing and one for reading only.
void TraceOpenErrors(const std::string& path, const IndexTrace& trace) {
  if (!trace) return;
  FileHandle probe;
  int first = PlatformOpen(path, OpenMode::kReadWrite, &probe);
  PlatformClose(&probe);
  int second = PlatformOpen(path, OpenMode::kRead, &probe);
  PlatformClose(&probe);
  trace("Opening nodelist 1st error code: " + IntToStr(first));
  trace("Opening nodelist 2nd error code: " + IntToStr(second));
}

bool ReadExact(FileHandle& file, void* buffer, size_t count) {
  size_t got = 0;
  return ReadRetry(file, buffer, count, &got) && got == count;
}

// Opens one listed nodelist (read only, so a compiler run or a query is not locked out).
int OpenListedFile(NodelistIndex& index, const std::string& dir, const NodefEntry& entry,
                   size_t file_number, const IndexTrace& trace) {
  const std::string path = dir + entry.name;
  if (!FileExists(path)) {
    TraceOpenErrors(path, trace);
    return kIndexListMissing;
  }
  // The compiler keeps the dates in UTC; an index of earlier versions holds them in local time.
  const bool same_date =
      FileUtcDateByName(path) == entry.date || FileDateByName(path) == entry.date;
  if (!same_date || FileSizeByName(path) != int64_t{entry.size}) return kIndexOutOfDate;
  std::unique_ptr<BufFile> file = BufFile::Init(ListBufferSize(file_number));
  if (!file || !file->Open(path, OpenMode::kRead)) {
    TraceOpenErrors(path, trace);
    return kIndexListMissing;
  }
  index.lists[file_number] = std::move(file);
  index.names.push_back(entry.name);
  return kIndexOpen;
}

// The ends of the text that starts at each record's line (see section_end and hub_end).
void FindTextEnds(NodelistIndex& index) {
  // Per file, the offsets of the lines the records point at: all of them, and those that end a
  // net's section (every record but a Hub record), each sorted.
  std::vector<std::vector<uint64_t>> any(index.lists.size());
  std::vector<std::vector<uint64_t>> sections(index.lists.size());
  for (const NodexRecord& r : index.records) {
    if (r.file >= index.lists.size()) continue;
    any[r.file].push_back(r.offset);
    const bool hub = r.net != 0 && r.node != 0;
    if (!hub) sections[r.file].push_back(r.offset);
  }
  for (size_t f = 0; f < index.lists.size(); f++) {
    std::sort(any[f].begin(), any[f].end());
    std::sort(sections[f].begin(), sections[f].end());
  }
  std::vector<uint64_t> sizes(index.lists.size(), 0);
  for (size_t f = 0; f < index.lists.size(); f++) {
    if (!index.lists[f]) continue;
    sizes[f] = static_cast<uint64_t>(std::max<int64_t>(index.lists[f]->Size(), 0));
  }
  auto next_after = [](const std::vector<uint64_t>& offsets, uint64_t offset, uint64_t last) {
    auto it = std::upper_bound(offsets.begin(), offsets.end(), offset);
    return it == offsets.end() ? std::max(last, offset) : *it;
  };
  index.section_end.reserve(index.records.size());
  index.hub_end.reserve(index.records.size());
  for (const NodexRecord& r : index.records) {
    if (r.file >= index.lists.size()) {
      index.section_end.push_back(r.offset);
      index.hub_end.push_back(r.offset);
      continue;
    }
    index.section_end.push_back(next_after(sections[r.file], r.offset, sizes[r.file]));
    index.hub_end.push_back(next_after(any[r.file], r.offset, sizes[r.file]));
  }
}

}  // namespace

uint64_t NetNodeKey(uint16_t zone, uint16_t net, uint16_t node) {
  return (uint64_t{zone} << 32) | (uint64_t{net} << 16) | node;
}

uint32_t NetKey(uint16_t zone, uint16_t net) { return (uint32_t{zone} << 16) | net; }

uint32_t ListBufferSize(size_t file_number) {
  if (file_number < 16) return 65520;
  if (file_number < 32) return 32768;
  return 16384;
}

int OpenIndex(NodelistIndex& index, const std::string& dir, int64_t max_age_seconds,
              const IndexTrace& trace) {
  ResetIndex(index);
  FileHandle nodef;
  if (!OpenRetry(dir + "NODEF.KVR", OpenMode::kRead, &nodef)) return kIndexNodefMissing;
  const int64_t size = FileSizeOf(nodef);
  if (size < 0) return Fail(index, kIndexNodefIoError);
  if (size < static_cast<int64_t>(kNodefHeaderSize)) return Fail(index, kIndexNodefBad);

  if (max_age_seconds > 0) {
    DosDateTime written = 0;
    if (!GetFileDate(nodef, &written)) return Fail(index, kIndexNodefIoError);
    if (DosToUnix(NowDos()) - DosToUnix(written) > max_age_seconds) {
      return Fail(index, kIndexTooOld);
    }
  }

  uint8_t header[kNodefHeaderSize];
  if (!ReadExact(nodef, header, sizeof header)) return Fail(index, kIndexNodefIoError);
  if (header[0] != kNodefMark || header[1] > 1) return Fail(index, kIndexNodefBad);
  const uint8_t form = header[1];
  const size_t entry_size = EntrySize(form);
  if ((size - kNodefHeaderSize) % entry_size != 0) return Fail(index, kIndexNodefSize);

  size_t entries = static_cast<size_t>((size - kNodefHeaderSize) / entry_size);
  if (entries > kMaxIndexedFiles) entries = kMaxIndexedFiles;
  index.lists.resize(entries);
  uint8_t bytes[kLongEntrySize];
  for (size_t i = 0; i < entries; i++) {
    if (!ReadExact(nodef, bytes, entry_size)) return Fail(index, kIndexNodefIoError);
    NodefEntry entry;
    if (!DecodeNodefEntry(bytes, form, &entry) ||
        entry.name.find('/') != std::string::npos) {
      return Fail(index, kIndexNodefBad);
    }
    index.entry_count = i + 1;
    if (entry.kind != kEntryNodelist && entry.kind != kEntryOverride) continue;
    int result = OpenListedFile(index, dir, entry, i, trace);
    if (result != kIndexOpen) return Fail(index, result);
  }
  if (!CloseFile(nodef)) return Fail(index, kIndexNodefIoError);
  if (index.entry_count == 0) return Fail(index, kIndexNoEntries);

  const std::string nodex_path = dir + "NODEX.KVR";
  if (!FileExists(nodex_path)) return Fail(index, kIndexNodexMissing);
  index.nodex = BufFile::Init(kNodexBufferSize);
  if (!index.nodex || !index.nodex->Open(nodex_path, OpenMode::kRead)) {
    return Fail(index, kIndexNodexMissing);
  }
  const int64_t nodex_size = index.nodex->Size();
  if (nodex_size <= 0 || nodex_size % static_cast<int64_t>(kNodexRecordSize) != 0) {
    return Fail(index, kIndexNodexSize);
  }
  uint8_t last[kNodexRecordSize];
  uint32_t got = 0;
  if (!index.nodex->Seek(static_cast<uint64_t>(nodex_size) - kNodexRecordSize) ||
      !index.nodex->Read(last, kNodexRecordSize, &got) || got != kNodexRecordSize ||
      DecodeNodexRecord(last).zone != 0) {
    return Fail(index, kIndexNodexEnd);
  }
  // The records are few (a handful per net): they are kept in memory, with the first record of
  // every zone and net, so that a lookup finds at once what a scan from the start would find.
  if (!index.nodex->Seek(0)) return Fail(index, kIndexNodexEnd);
  std::vector<uint8_t> block(kNodexBufferSize - kNodexBufferSize % kNodexRecordSize);
  bool ended = false;
  for (int64_t done = 0; done < nodex_size && !ended;) {
    if (!index.nodex->Read(block.data(), static_cast<uint32_t>(block.size()), &got) ||
        got == 0 || got % kNodexRecordSize != 0) {
      return Fail(index, kIndexNodexEnd);
    }
    for (size_t at = 0; at < got && !ended; at += kNodexRecordSize) {
      const NodexRecord record = DecodeNodexRecord(block.data() + at);
      ended = record.IsEnd();
      if (!ended) index.records.push_back(record);
    }
    done += got;
  }
  uint16_t region = 0;
  for (size_t i = 0; i < index.records.size(); i++) {
    const NodexRecord& r = index.records[i];
    if (r.region != 0) {
      region = r.region;
    } else if (r.net == 0) {
      region = r.zone;  // a Zone record
      index.first_zone.emplace(r.zone, i);
    }
    index.region_at.push_back(region);
    if (r.node == 0) {
      if (r.net != 0) index.first_net.emplace(NetKey(r.zone, r.net), i);
      if (r.region != 0) index.first_net.emplace(NetKey(r.zone, r.region), i);
    }
    if (r.region != 0) index.first_region.emplace(NetKey(r.zone, r.region), i);
    if (r.net != 0) index.first_net_node.emplace(NetNodeKey(r.zone, r.net, r.node), i);
  }
  FindTextEnds(index);
  ListSectionNodes(index);
  index.is_open = true;
  return kIndexOpen;
}

int CloseIndex(NodelistIndex& index) {
  if (!index.is_open) {
    ResetIndex(index);
    return 0;
  }
  int result = 0;
  if (index.nodex && !index.nodex->Close()) result = kIndexNodexCloseError;
  for (auto& file : index.lists) {
    if (file && !file->Close() && result == 0) result = kIndexListCloseError;
  }
  ResetIndex(index);
  return result;
}

const std::vector<std::string>& IndexedNodelistNames(const NodelistIndex& index) {
  return index.names;
}

}  // namespace korvane
