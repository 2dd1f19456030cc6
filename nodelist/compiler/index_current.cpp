// The index-current check on the dates of the index, the configuration and the listed files,
// and on the list of files NODEF names.
#include "nodelist/compiler/index_current.h"

#include <vector>

#include "common/files.h"
#include "nodelist/index_format.h"

namespace korvane {

namespace {

// The last-write date of a file in UTC (the form NODEF keeps), taken by opening it.
Status DateOf(const std::string& path, DosDateTime* date) {
  FileHandle file;
  if (!OpenRetry(path, OpenMode::kRead, &file).ok()) {
    return Status::Error(kTavFileError, "Can't open " + path);
  }
  const bool dated = GetFileUtcDate(file, date).ok();
  if (!CloseFile(file).ok() || !dated) {
    return Status::Error(kTavFileError, "Can't close " + path);
  }
  return Status::Ok();
}

// Reads NODEF's entries; false when it is short or damaged.
bool ReadNodefEntries(const std::string& path, std::vector<NodefEntry>* entries) {
  FileHandle file;
  if (!OpenRetry(path, OpenMode::kRead, &file).ok()) return false;
  std::string data;
  char buffer[16384];
  size_t got = 0;
  while (ReadRetry(file, buffer, sizeof buffer, &got).ok() && got > 0) data.append(buffer, got);
  IgnoreStatus(CloseFile(file), "read only: the contents are checked below");
  if (data.size() < kNodefHeaderSize || static_cast<uint8_t>(data[0]) != kNodefMark ||
      static_cast<uint8_t>(data[1]) > 1) {
    return false;
  }
  const uint8_t form = static_cast<uint8_t>(data[1]);
  const size_t size = EntrySize(form);
  if ((data.size() - kNodefHeaderSize) % size != 0) return false;
  for (size_t at = kNodefHeaderSize; at < data.size(); at += size) {
    NodefEntry entry;
    if (!DecodeNodefEntry(reinterpret_cast<const uint8_t*>(data.data()) + at, form, &entry)) {
      return false;
    }
    entries->push_back(entry);
  }
  return true;
}

}  // namespace

Status CheckIndexCurrent(const CompilerSettings& settings, bool* current) {
  *current = false;
  int64_t nodex_size = 0;
  if (!FileExists(settings.nodex_path) ||
      !FileSizeByName(settings.nodex_path, &nodex_size).ok() || nodex_size <= 11 ||
      !FileExists(settings.nodef_path)) {
    return Status::Ok();
  }
  DosDateTime nodef_date = 0, nodex_date = 0, config_date = 0;
  for (auto [path, date] : {std::pair{&settings.nodef_path, &nodef_date},
                            std::pair{&settings.nodex_path, &nodex_date},
                            std::pair{&settings.config_path, &config_date}}) {
    Status status = DateOf(*path, date);
    if (!status.ok()) return status;
  }
  const int64_t nodef_time = DosToUnix(nodef_date), nodex_time = DosToUnix(nodex_date);
  if (std::max(nodef_time, nodex_time) < DosToUnix(config_date)) return Status::Ok();
  // A NODEX older than its NODEF belongs to an earlier build.
  if (nodex_time < nodef_time) return Status::Ok();

  std::vector<NodefEntry> entries;
  if (!ReadNodefEntries(settings.nodef_path, &entries)) return Status::Ok();
  // The index must list exactly the chosen files: nodelists first, then override lists.
  std::vector<const ListEntry*> chosen;
  for (const ListEntry& e : settings.lists) {
    if (e.kind == 0) chosen.push_back(&e);
  }
  for (const ListEntry& e : settings.lists) {
    if (e.kind != 0) chosen.push_back(&e);
  }
  if (entries.size() != chosen.size()) return Status::Ok();
  for (size_t i = 0; i < entries.size(); i++) {
    const NodefEntry& entry = entries[i];
    const ListEntry& want = *chosen[i];
    const std::string path = settings.base_dir + entry.name;
    if (entry.name != want.name || !FileExists(path)) return Status::Ok();
    DosDateTime date = 0;
    Status status = DateOf(path, &date);
    if (!status.ok()) return status;
    int64_t size = 0;
    if (date != entry.date || !FileSizeByName(path, &size).ok() ||
        size != int64_t{entry.size}) {
      return Status::Ok();
    }
  }
  *current = true;
  return Status::Ok();
}

}  // namespace korvane
