// Counting packed mail and attached bytes per node into the area's statistics file: the records
// read once, counted in memory under their key and address, and written back at the close.
#include "tracker/scan/statistics.h"

#include "common/byte_order.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/strings.h"
#include "nodelist/index_reader.h"

namespace korvane {

namespace {

// Keeps the traffic counters of one area in memory between OpenStatistics and CloseStatistics.
// Opening checks or creates the header and loads the whole file into an image, with a map from key
// and address to each record's offset. CountTransfer picks the counter for a packed message and
// AddToCounter changes its record in the image, noting the lowest changed offset. Closing writes
// the image from that offset on, so counts reach the disk only if CloseStatistics is called.
void PutAddress(std::string& r, size_t at, const NetAddress& a) {
  PutLe16(r.data() + at, a.zone);
  PutLe16(r.data() + at + 2, a.net);
  PutLe16(r.data() + at + 4, a.node);
  PutLe16(r.data() + at + 6, a.point);
}

NetAddress GetAddress(const std::string& r, size_t at) {
  const char* p = r.data() + at;
  return NetAddress{GetLe16(p), GetLe16(p + 2), GetLe16(p + 4), GetLe16(p + 6)};
}

// Turns counting off and keeps the error for CloseStatistics. A failed status with code 0 becomes
// kErrGeneral, because 0 means no error there.
bool Fail(StatisticsFile& s, const Status& status) {
  s.disabled = true;
  s.last_error = status.code() != 0 ? status.code() : kErrGeneral;
  return false;
}

// The ten bytes that name a counter: its key and its address as stored.
std::string CounterName(uint16_t key, const NetAddress& a) {
  // Must match the first ten bytes of an encoded counter exactly, since LoadCounters cuts its map
  // keys straight from the records.
  std::string r(10, '\0');
  PutLe16(r.data(), key);
  PutAddress(r, 2, a);
  return r;
}

// The file's records read into memory; the first record of each key and address counts.
Status LoadCounters(StatisticsFile& s, int64_t size) {
  s.image.assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  Status status = SeekFile(s.file, 0);
  if (status.ok()) status = ReadRetry(s.file, s.image.data(), s.image.size(), &got);
  if (!status.ok()) return status;
  // The read may bring fewer bytes than the size promised; cutting the image keeps the padding
  // from being taken for records.
  s.image.resize(got);
  s.counters.clear();
  s.dirty_from = -1;
  const int64_t records = static_cast<int64_t>(s.image.size()) / kStatRecordSize;
  // Starts at 1 because record 0 is the header. The division drops a torn tail: 70 bytes give 2
  // records, the header and one counter at offset 26.
  for (int64_t i = 1; i < records; ++i) {
    s.counters.emplace(s.image.substr(static_cast<size_t>(i * kStatRecordSize), 10),
                       i * kStatRecordSize);
  }
  return Status();
}

// Every change to the image goes through here, so that dirty_from stays the lowest changed offset.
// A gap before a record beyond the end is filled with zeros.
void PutRecord(StatisticsFile& s, int64_t offset, const std::string& record) {
  const size_t end = static_cast<size_t>(offset) + record.size();
  if (s.image.size() < end) s.image.resize(end, '\0');
  s.image.replace(static_cast<size_t>(offset), record.size(), record);
  if (s.dirty_from < 0 || offset < s.dirty_from) s.dirty_from = offset;
}

// Writes what changed since the opening, flushed to disk when asked.
Status StoreCounters(StatisticsFile& s) {
  // Nothing was counted, so the file is left untouched.
  if (s.dirty_from < 0) return Status();
  const size_t from = static_cast<size_t>(s.dirty_from);
  Status status = SeekFile(s.file, s.dirty_from);
  // One write covers everything from the first change to the end, unchanged records in between
  // included. With changes at 52 and 130 it starts at 52.
  if (status.ok()) status = WriteRetry(s.file, s.image.data() + from, s.image.size() - from);
  if (!status.ok()) return status;
  s.dirty_from = -1;
  return s.flush ? FlushToDisk(s.file) : Status();
}

}  // namespace

std::string EncodeStatHeader(const NetAddress& main_address, uint32_t created_dos) {
  std::string r(kStatRecordSize, '\0');
  r[0] = 'A';
  r[1] = 'F';
  PutAddress(r, 2, main_address);
  PutLe32(r.data() + 22, created_dos);
  return r;
}

// Layout: key at 0, address at 2 to 9, zeros at 10 to 17, total at 18, count at 22, all
// little-endian. DecodeStatCounter reads the same offsets, so the two must change together.
std::string EncodeStatCounter(const StatCounter& c) {
  std::string r(kStatRecordSize, '\0');
  PutLe16(r.data(), c.key);
  PutAddress(r, 2, c.address);
  PutLe32(r.data() + 18, c.total);
  PutLe32(r.data() + 22, c.count);
  return r;
}

StatCounter DecodeStatCounter(const std::string& r) {
  StatCounter c;
  // A short record yields an all-zero counter instead of a read past its end.
  if (r.size() < kStatRecordSize) return c;
  c.key = GetLe16(r.data());
  c.address = GetAddress(r, 2);
  c.total = GetLe32(r.data() + 18);
  c.count = GetLe32(r.data() + 22);
  return c;
}

int32_t OpenStatistics(StatisticsFile& s, const std::string& file_name,
                       const NetAddress& main_address, bool flush) {
  // Counts still in memory for a file left open are not stored here; CloseStatistics has to come
  // first to keep them.
  if (s.open) IgnoreStatus(CloseFile(s.file), "a file opened again starts anew");
  s.open = false;
  s.cache_valid = false;
  // Set before anything can fail, so that every early return leaves counting off; only the end of
  // a successful opening clears it.
  s.disabled = true;
  s.last_error = 0;
  s.name = file_name;
  s.main_address = main_address;
  s.flush = flush;
  if (file_name.empty()) return 0;

  // A new file is written and closed, then opened again below by the same path as an existing one.
  if (!FileExists(file_name)) {
    FileHandle created;
    const Status made = CreateRetry(file_name, &created);
    if (!made.ok()) return made.code();
    std::string header = EncodeStatHeader(main_address, NowDos());
    int code = WriteRetry(created, header.data(), header.size()).code();
    const Status closed = CloseFile(created);
    if (!closed.ok() && code == 0) code = closed.code();
    if (code != 0) return code;
  }
  // Other tasks scanning an area with the same file take turns: the open is retried while the
  // file is held.
  const Status opened = OpenRetry(file_name, OpenMode::kReadWrite, &s.file);
  if (!opened.ok()) return opened.code();
  s.open = true;
  int64_t size = 0;
  const Status sized = FileSizeOf(s.file, &size);
  if (!sized.ok()) {
    int code = sized.code();
    IgnoreStatus(CloseFile(s.file), "the failure before it is the one reported");
    s.open = false;
    return code;
  }
  int32_t status = 0;
  if (size == 0) {
    // An empty file (made by hand, or cut short by a crash) gets its header now.
    std::string header = EncodeStatHeader(main_address, NowDos());
    const Status written = WriteRetry(s.file, header.data(), header.size());
    if (!written.ok()) {
      int code = written.code();
      IgnoreStatus(CloseFile(s.file), "the failure before it is the one reported");
      s.open = false;
      return code;
    }
  } else {
    std::string header(kStatRecordSize, '\0');
    size_t got = 0;
    Status read = SeekFile(s.file, 0);
    if (read.ok()) read = ReadRetry(s.file, header.data(), kStatRecordSize, &got);
    if (!read.ok()) {
      int code = read.code();
      IgnoreStatus(CloseFile(s.file), "the failure before it is the one reported");
      s.open = false;
      return code;
    }
    // A header too short to hold a full record is reported like a foreign one.
    if (got < kStatRecordSize || !(GetAddress(header, 2) == main_address)) {
      status = kStatForeignHeader;
    }
  }
  int64_t loaded = 0;
  // The size is asked for again, as an empty file has just grown by its header.
  Status load = FileSizeOf(s.file, &loaded);
  if (load.ok()) load = LoadCounters(s, loaded);
  if (!load.ok()) {
    int code = load.code();
    IgnoreStatus(CloseFile(s.file), "the failure before it is the one reported");
    s.open = false;
    return code;
  }
  s.disabled = false;
  return status;
}

void AddToCounter(StatisticsFile& s, const NetAddress& address, uint16_t key, uint32_t amount) {
  if (s.disabled || !s.open) return;
  const std::string name = CounterName(key, address);
  auto it = s.counters.find(name);
  if (it != s.counters.end()) {
    // The record is decoded, raised and put back at its own offset: total 1000 and count 2 become
    // 1500 and 3 for an amount of 500.
    StatCounter c = DecodeStatCounter(s.image.substr(static_cast<size_t>(it->second), kStatRecordSize));
    c.total += amount;
    c.count += 1;
    PutRecord(s, it->second, EncodeStatCounter(c));
    return;
  }
  // A new counter goes after the last whole record (a torn last record is overwritten).
  const int64_t records = static_cast<int64_t>(s.image.size()) / kStatRecordSize;
  // Offset 0 belongs to the header, hence at least 1. With 70 bytes the new record goes to 52 and
  // covers the 18 torn bytes there.
  const int64_t offset = (records < 1 ? 1 : records) * kStatRecordSize;
  StatCounter c{key, address, amount, 1};
  PutRecord(s, offset, EncodeStatCounter(c));
  // Entered at once, so the next transfer with this key and address raises this record instead of
  // appending another.
  s.counters.emplace(name, offset);
}

void CountTransfer(StatisticsFile& s, NodelistIndex& index, const std::vector<StatRecord>& records,
                   const NetAddress& origin, const NetAddress& destination, const NetAddress& hop,
                   uint32_t amount, uint8_t kind) {
  if (s.disabled || !s.open) return;
  // The address tested against the mask and the address counted are chosen separately, so a record
  // can match on the destination and count under the hop. Any other value means the origin.
  auto pick = [&](uint8_t which) -> const NetAddress& {
    if (which == StatRecord::kDest) return destination;
    if (which == StatRecord::kPack) return hop;
    return origin;
  };
  for (const StatRecord& r : records) {
    if (r.kind != kind) continue;
    if (!index.AddressMatchesMask(r.mask, pick(r.match_by))) continue;
    AddToCounter(s, pick(r.count_by), r.counter, amount);
    // One transfer raises at most one counter, so the order of the records decides when several
    // masks fit.
    return;
  }
}

int CloseStatistics(StatisticsFile& s) {
  if (s.open) {
    if (!s.disabled) {
      const Status stored = StoreCounters(s);
      if (!stored.ok()) Fail(s, stored);
    }
    const Status closed = CloseFile(s.file);
    // An earlier error is kept, being the likelier cause of the later one.
    if (!closed.ok() && s.last_error == 0) s.last_error = closed.code();
    s.open = false;
  }
  // Failures of the opening are returned by OpenStatistics and not stored in last_error, so they
  // are not reported a second time here.
  int code = s.last_error;
  s.last_error = 0;
  s.disabled = true;
  s.cache_valid = false;
  s.image.clear();
  s.counters.clear();
  s.dirty_from = -1;
  return code;
}

void ReportStatisticsOpen(Log& log, int32_t status, const std::string& file_name) {
  if (status == 0) return;
  std::string text = status == kStatForeignHeader ? "Wrong main address in statistics file "
                                                   : "Can't open statistics file ";
  ConsoleWriteLine(text + file_name);
  LogLine(log, '!', text + file_name);
}

void ReportStatisticsClose(Log& log, int error, const std::string& file_name) {
  if (error == 0) return;
  std::string text = "Error " + IntToStr(error) + " in statistics file " + file_name;
  ConsoleWriteLine(text);
  LogLine(log, '!', text);
}

}  // namespace korvane
