// Opening and checking the index pair and the nodelists it lists (read only, held for the run),
// and closing them again.
#include "nodelist/index_reader.h"

#include <algorithm>

#include "common/dates.h"
#include "common/files.h"
#include "common/platform_read_at.h"
#include "common/strings.h"
#include "nodelist/index_format.h"

namespace korvane {

// Checks a compiled index against the nodelists it was built from, then holds both ready for
// lookups. Open reads NODEF first and opens its nodelists through OpenListedFile, then loads NODEX
// into records_ and derives the lookup tables from those records. A file number ties the two
// halves together: it is an entry's position in NODEF, the slot in lists_ and the value a NODEX
// record carries. Reset is the way back to the closed state, at the start of Open, after a failure
// and at the end of Close.
NodelistIndex::NodelistIndex() = default;
NodelistIndex::~NodelistIndex() = default;
NodelistIndex::NodelistIndex(NodelistIndex&&) noexcept = default;
NodelistIndex& NodelistIndex::operator=(NodelistIndex&&) noexcept = default;

namespace {

constexpr uint32_t kNodexBlockSize = 65520;  // one read of NODEX's records
// NODEX and the nodelists are read at positions of their own, never through their file
// objects' buffers: those need no room.
constexpr uint32_t kUnusedBufferSize = 16;

// The error codes of one plain open for reading and writing and one for reading only.
void TraceOpenErrors(const std::string& path, const IndexTrace& trace) {
  if (!trace) return;
  FileHandle probe;
  int first = PlatformOpen(path, OpenMode::kReadWrite, &probe).code();
  IgnoreStatus(PlatformClose(&probe), "a probe for the trace only");
  int second = PlatformOpen(path, OpenMode::kRead, &probe).code();
  IgnoreStatus(PlatformClose(&probe), "a probe for the trace only");
  trace("Opening nodelist 1st error code: " + IntToStr(first));
  trace("Opening nodelist 2nd error code: " + IntToStr(second));
}

Status NodefIoError(const std::string& path, const Status& cause) {
  return Status::OsError(kIndexNodefIoError, cause.os_error(), "I/O error on " + path);
}

// The size of a file as its open found it a moment ago, else as it is now; -1 on error.
int64_t SizeAtOpen(BufFile& file) {
  const OpenedFileState& opened = file.handle().opened();
  return opened.known ? opened.size : file.Size();
}

}  // namespace

// Assigning a fresh object releases the files and also clears LookupNode's cache, which would
// otherwise answer from the previous index.
void NodelistIndex::Reset() { *this = NodelistIndex(); }

Status NodelistIndex::OpenListedFile(const std::string& dir, const NodefEntry& entry,
                                     size_t file_number, const IndexTrace& trace) {
  const std::string path = dir + entry.name;
  // One look at the file gives its kind, size and date.
  PathInfo info;
  const bool null_device = IsNullDeviceName(path);
  const bool looked = null_device || PlatformStatPath(path, &info).ok();
  if (!looked || (!null_device && (info.attributes & (kAttrDirectory | kAttrSystem |
                                                      kAttrVolumeLabel)) != 0)) {
    TraceOpenErrors(path, trace);
    return Status::OsError(kIndexListMissing, kErrFileNotFound, path + " is missing");
  }
  // The compiler keeps the dates in UTC; an index of earlier versions holds them in local time.
  const DosDateTime utc_date = null_device ? 0 : UnixToDos(info.mtime_seconds);
  const DosDateTime local_date = null_device ? 0 : SecondsToLocalDos(info.mtime_seconds);
  const bool same_date = utc_date == entry.date || local_date == entry.date;
  if (!same_date || info.size != int64_t{entry.size}) {
    return Status::Error(kIndexOutOfDate, path + " changed after the index was built");
  }
  std::unique_ptr<BufFile> file = BufFile::Init(kUnusedBufferSize);
  if (!file || !file->OpenExisting(path, OpenMode::kRead)) {
    TraceOpenErrors(path, trace);
    return Status::OsError(kIndexListMissing, file ? file->error() : 0, "cannot open " + path);
  }
  lists_[file_number] = std::move(file);
  names_.push_back(entry.name);
  return Status::Ok();
}

void NodelistIndex::FindTextEnds() {
  // Per file, the offsets of the lines the records point at: all of them, and those that end a
  // net's section (every record but a Hub record), each sorted.
  std::vector<std::vector<uint64_t>> any(lists_.size());
  std::vector<std::vector<uint64_t>> sections(lists_.size());
  for (const NodexRecord& r : records_) {
    if (r.file >= lists_.size()) continue;
    any[r.file].push_back(r.offset);
    const bool hub = r.net != 0 && r.node != 0;
    if (!hub) sections[r.file].push_back(r.offset);
  }
  for (size_t f = 0; f < lists_.size(); f++) {
    std::sort(any[f].begin(), any[f].end());
    std::sort(sections[f].begin(), sections[f].end());
  }
  std::vector<uint64_t> sizes(lists_.size(), 0);
  for (size_t f = 0; f < lists_.size(); f++) {
    if (!lists_[f]) continue;
    sizes[f] = static_cast<uint64_t>(std::max<int64_t>(SizeAtOpen(*lists_[f]), 0));
  }
  auto next_after = [](const std::vector<uint64_t>& offsets, uint64_t offset, uint64_t last) {
    auto it = std::upper_bound(offsets.begin(), offsets.end(), offset);
    return it == offsets.end() ? std::max(last, offset) : *it;
  };
  section_end_.reserve(records_.size());
  hub_end_.reserve(records_.size());
  for (const NodexRecord& r : records_) {
    if (r.file >= lists_.size()) {
      section_end_.push_back(r.offset);
      hub_end_.push_back(r.offset);
      continue;
    }
    section_end_.push_back(next_after(sections[r.file], r.offset, sizes[r.file]));
    hub_end_.push_back(next_after(any[r.file], r.offset, sizes[r.file]));
  }
}

// Walks the records once, carrying the region forward. emplace keeps an existing key, so the first
// record of a duplicate wins. Zone 2, then region 24, then a Host of net 2400 with region 0 give
// region_at_ the values 2, 24, 24.
void NodelistIndex::IndexRecords() {
  uint16_t region = 0;
  for (size_t i = 0; i < records_.size(); i++) {
    const NodexRecord& r = records_[i];
    if (r.region != 0) {
      region = r.region;
    } else if (r.net == 0) {
      region = r.zone;  // a Zone record
      first_zone_.emplace(r.zone, i);
    }
    region_at_.push_back(region);
    if (r.node == 0) {
      if (r.net != 0) first_net_.emplace(NetKey(r.zone, r.net), i);
      // A region is entered under its own number as a net too, so an address that uses the region
      // number as its net is found in the same map.
      if (r.region != 0) first_net_.emplace(NetKey(r.zone, r.region), i);
    }
    if (r.region != 0) first_region_.emplace(NetKey(r.zone, r.region), i);
    if (r.net != 0) first_net_node_.emplace(NetNodeKey(r.zone, r.net, r.node), i);
  }
}

// Each field has 16 bits of its own, so different triples cannot share a key: zone 2, net 24, node
// 100 gives 0x0000000200180064. The zone is widened first because a shift by 32 needs a 64-bit
// operand.
uint64_t NetNodeKey(uint16_t zone, uint16_t net, uint16_t node) {
  return (uint64_t{zone} << 32) | (uint64_t{net} << 16) | node;
}

uint32_t NetKey(uint16_t zone, uint16_t net) { return (uint32_t{zone} << 16) | net; }

Status NodelistIndex::Open(const std::string& dir, int64_t max_age_seconds,
                           const IndexTrace& trace) {
  Reset();
  // Every failure leaves the index closed, with no file held.
  auto fail = [this](Status status) {
    Reset();
    return status;
  };
  const std::string nodef_path = dir + "NODEF.KVR";
  FileHandle nodef;
  const Status opened = OpenRetry(nodef_path, OpenMode::kRead, &nodef);
  if (!opened.ok()) {
    return Status::OsError(kIndexNodefMissing, opened.os_error(), "cannot open " + nodef_path);
  }
  // The size and date as the open found them, else asked for.
  const OpenedFileState& found = nodef.opened();
  int64_t size = found.size;
  if (!found.known) {
    const Status sized = FileSizeOf(nodef, &size);
    if (!sized.ok()) return fail(NodefIoError(nodef_path, sized));
  }
  const Status damaged = Status::Error(kIndexNodefBad, nodef_path + " is damaged");
  if (size < static_cast<int64_t>(kNodefHeaderSize)) return fail(damaged);

  if (max_age_seconds > 0) {
    DosDateTime written = found.known ? SecondsToLocalDos(found.mtime_seconds) : 0;
    if (!found.known) {
      const Status dated = GetFileDate(nodef, &written);
      if (!dated.ok()) return fail(NodefIoError(nodef_path, dated));
    }
    if (DosToUnix(NowDos()) - DosToUnix(written) > max_age_seconds) {
      return fail(Status::Error(kIndexTooOld, nodef_path + " is older than the greatest age"));
    }
  }

  // The header and every entry read come in one read; a part the read did not bring fails
  // where it is needed, as a short read of that part.
  const size_t wanted = static_cast<size_t>(
      std::min<int64_t>(size, kNodefHeaderSize + kMaxIndexedFiles * kLongEntrySize));
  std::vector<uint8_t> nodef_bytes(wanted);
  size_t nodef_got = 0;
  const Status nodef_read = ReadRetry(nodef, nodef_bytes.data(), wanted, &nodef_got);
  const Status short_read = nodef_read.ok() ? Status::Error(kErrHandleEof, "short read")
                                            : nodef_read;
  if (nodef_got < kNodefHeaderSize) return fail(NodefIoError(nodef_path, short_read));
  const uint8_t* header = nodef_bytes.data();
  if (header[0] != kNodefMark || header[1] > 1) return fail(damaged);
  const uint8_t form = header[1];
  const size_t entry_size = EntrySize(form);
  if ((size - kNodefHeaderSize) % entry_size != 0) {
    return fail(Status::Error(kIndexNodefSize, nodef_path + " ends inside an entry"));
  }

  size_t entries = static_cast<size_t>((size - kNodefHeaderSize) / entry_size);
  if (entries > kMaxIndexedFiles) entries = kMaxIndexedFiles;
  lists_.resize(entries);
  for (size_t i = 0; i < entries; i++) {
    const size_t at = kNodefHeaderSize + i * entry_size;
    if (nodef_got < at + entry_size) return fail(NodefIoError(nodef_path, short_read));
    const uint8_t* bytes = nodef_bytes.data() + at;
    NodefEntry entry;
    if (!DecodeNodefEntry(bytes, form, &entry) ||
        entry.name.find('/') != std::string::npos) {
      return fail(damaged);
    }
    entry_count_ = i + 1;
    if (entry.kind != kEntryNodelist && entry.kind != kEntryOverride) continue;
    Status listed = OpenListedFile(dir, entry, i, trace);
    if (!listed.ok()) return fail(listed);
  }
  const Status closed = CloseFile(nodef);
  if (!closed.ok()) return fail(NodefIoError(nodef_path, closed));
  if (entry_count_ == 0) {
    return fail(Status::Error(kIndexNoEntries, nodef_path + " lists no file"));
  }

  const std::string nodex_path = dir + "NODEX.KVR";
  const Status nodex_missing =
      Status::OsError(kIndexNodexMissing, kErrFileNotFound, nodex_path + " is missing");
  nodex_ = BufFile::Init(kUnusedBufferSize);
  if (!nodex_ || !nodex_->OpenExisting(nodex_path, OpenMode::kRead)) {
    const int met = nodex_ ? nodex_->status().code() : 0;
    if (met == kErrFileNotFound || met == kErrPathNotFound) return fail(nodex_missing);
    return fail(Status::OsError(kIndexNodexMissing, nodex_ ? nodex_->error() : 0,
                                "cannot open " + nodex_path));
  }
  // Only a plain file counts as there (an open refuses a folder).
  const OpenedFileState& nodex_found = nodex_->handle().opened();
  if (nodex_found.known && !nodex_found.is_regular) return fail(nodex_missing);
  const int64_t nodex_size = SizeAtOpen(*nodex_);
  if (nodex_size <= 0 || nodex_size % static_cast<int64_t>(kNodexRecordSize) != 0) {
    return fail(Status::Error(kIndexNodexSize, nodex_path + " is not whole records"));
  }
  const Status no_end =
      Status::Error(kIndexNodexEnd, nodex_path + " does not end in the zero record");
  std::vector<uint8_t> block(kNodexBlockSize - kNodexBlockSize % kNodexRecordSize);
  // Reads whole records at a position, all of those wanted or fails.
  auto read_at = [this, nodex_size](uint8_t* into, int64_t position, size_t wanted) {
    size_t got = 0;
    return position + static_cast<int64_t>(wanted) <= nodex_size &&
           PlatformReadAt(nodex_->handle(), into, wanted, position, &got).ok() && got == wanted;
  };
  // A NODEX of one block (the usual size) comes in one read, its end record with it.
  const bool one_block = nodex_size <= static_cast<int64_t>(block.size());
  const int64_t last_at = nodex_size - static_cast<int64_t>(kNodexRecordSize);
  uint8_t last[kNodexRecordSize];
  if (one_block) {
    if (!read_at(block.data(), 0, static_cast<size_t>(nodex_size)) ||
        DecodeNodexRecord(block.data() + last_at).zone != 0) {
      return fail(no_end);
    }
  } else if (!read_at(last, last_at, kNodexRecordSize) || DecodeNodexRecord(last).zone != 0) {
    return fail(no_end);
  }
  // The records are few (a handful per net): they are kept in memory, with the first record of
  // every zone and net, so that a lookup finds at once what a scan from the start would find.
  bool ended = false;
  for (int64_t done = 0; done < nodex_size && !ended;) {
    const size_t part = static_cast<size_t>(
        std::min<int64_t>(nodex_size - done, static_cast<int64_t>(block.size())));
    if (!one_block && !read_at(block.data(), done, part)) return fail(no_end);
    for (size_t at = 0; at < part && !ended; at += kNodexRecordSize) {
      const NodexRecord record = DecodeNodexRecord(block.data() + at);
      ended = record.IsEnd();
      if (!ended) records_.push_back(record);
    }
    done += static_cast<int64_t>(part);
  }
  IndexRecords();
  FindTextEnds();
  ListSectionNodes();
  is_open_ = true;
  return Status::Ok();
}

Status NodelistIndex::Close() {
  if (!is_open_) {
    Reset();
    return Status::Ok();
  }
  Status result;
  if (nodex_ && !nodex_->Close()) {
    result = Status::OsError(kIndexNodexCloseError, nodex_->error(), "cannot close NODEX.KVR");
  }
  for (size_t f = 0; f < lists_.size(); f++) {
    // Close is called before result is tested, so the remaining files are still closed after an
    // error; only the first error is reported, NODEX's ahead of any nodelist's.
    if (lists_[f] && !lists_[f]->Close() && result.ok()) {
      result = Status::OsError(kIndexListCloseError, lists_[f]->error(),
                               "cannot close nodelist file " + IntToStr(static_cast<int64_t>(f)));
    }
  }
  // Comes after the error codes are taken, since it destroys the file objects; the index ends up
  // closed even when a close failed.
  Reset();
  return result;
}

}  // namespace korvane
