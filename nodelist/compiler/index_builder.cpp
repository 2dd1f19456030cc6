// BuildNodef, BuildNodex and the replacement of the old index by the new one: both temporary
// files written and flushed first, then renamed over the old ones, NODEX first.
#include "nodelist/compiler/index_builder.h"

#include <algorithm>

#include "common/files.h"
#include "common/platform.h"
#include "nodelist/compiler/list_reader.h"
#include "nodelist/index_format.h"

namespace korvane {

namespace {

Status CantWrite(const std::string& name) {
  return Status::Error(kTavFileError, "Can't write to " + name);
}

Status CreateTemp(CompilerContext& ctx, const std::string& path, FileHandle* file) {
  if (!CreateRetry(path, file).ok()) return CantWrite(path);
  ctx.temp_files.push_back(path);
  return Status::Ok();
}

// Flushes the finished file to the disk and closes it.
Status FinishTemp(const std::string& path, FileHandle& file) {
  const bool flushed = FlushToDisk(file).ok();
  if (!CloseFile(file).ok() || !flushed) {
    return Status::Error(kTavFileError, "Can't close " + path);
  }
  return Status::Ok();
}

}  // namespace

Status BuildNodef(CompilerContext& ctx) {
  CompilerMessage(ctx.log, "Processing nodelists: ", 1, 0);
  const std::string temp = ctx.settings.base_dir + kNodefTempName;
  FileHandle file;
  Status status = CreateTemp(ctx, temp, &file);
  if (!status.ok()) return status;

  size_t longest = 0;
  for (const ListEntry& e : ctx.settings.lists) longest = std::max(longest, e.name.size());
  const uint8_t form = NameFormFor(longest);
  std::string header;
  EncodeNodefHeader(form, &header);
  if (!WriteRetry(file, header.data(), header.size()).ok()) return CantWrite(temp);

  // Nodelists first, then the override lists, each group in configuration order.
  std::vector<const ListEntry*> order;
  for (const ListEntry& e : ctx.settings.lists) {
    if (e.kind == 0) order.push_back(&e);
  }
  for (const ListEntry& e : ctx.settings.lists) {
    if (e.kind != 0) order.push_back(&e);
  }
  uint8_t file_number = 0;
  for (const ListEntry* e : order) {
    NodefEntry entry;
    entry.kind = e->kind == 0 ? kEntryNodelist : kEntryOverride;
    entry.name = e->name;
    entry.date = e->date;
    entry.size = e->size;
    std::string bytes;
    EncodeNodefEntry(entry, form, &bytes);
    if (!WriteRetry(file, bytes.data(), bytes.size()).ok()) return CantWrite(temp);
    status = ReadListFile(ctx, *e, file_number);
    if (!status.ok()) return status;
    file_number++;
  }
  return FinishTemp(temp, file);
}

Status BuildNodex(CompilerContext& ctx) {
  const std::string temp = ctx.settings.base_dir + kNodexTempName;
  FileHandle file;
  Status status = CreateTemp(ctx, temp, &file);
  if (!status.ok()) return status;
  if (ctx.records.size() > ctx.total_nodes) {
    return Status::Error(kTavInternalCount, "Internal error 1");
  }
  std::vector<NodexRecord> records = ctx.records.Records();
  records.push_back(NodexRecord{});  // the zero record that ends the index
  std::string bytes;
  bytes.reserve(records.size() * kNodexRecordSize);
  for (const NodexRecord& r : records) {
    uint8_t out[kNodexRecordSize];
    EncodeNodexRecord(r, out);
    bytes.append(reinterpret_cast<const char*>(out), sizeof out);
  }
  if (!WriteRetry(file, bytes.data(), bytes.size()).ok()) return CantWrite(temp);
  return FinishTemp(temp, file);
}

Status InstallIndex(CompilerContext& ctx) {
  // NODEX first: a run that stops between the two renames leaves an old NODEF that no longer
  // matches, never a new NODEF that passes for current over an old NODEX.
  const std::string pairs[2][2] = {
      {ctx.settings.base_dir + kNodexTempName, ctx.settings.nodex_path},
      {ctx.settings.base_dir + kNodefTempName, ctx.settings.nodef_path},
  };
  for (const auto& pair : pairs) {
    // An old index file of another case is replaced too, so that no stale one stays beside it.
    const std::string target = ResolveCase(pair[1]);
    if (!RenameReplace(pair[0], target).ok()) {
      return Status::Error(kTavFileError, "Can't create " + pair[1]);
    }
    ctx.temp_files.erase(std::remove(ctx.temp_files.begin(), ctx.temp_files.end(), pair[0]),
                         ctx.temp_files.end());
  }
  return Status::Ok();
}

void DeleteTempFiles(CompilerContext& ctx) {
  for (const std::string& path : ctx.temp_files) {
    IgnoreStatus(PlatformDelete(path),
                 "a temporary index left behind is made again by the next compile");
  }
  ctx.temp_files.clear();
}

}  // namespace korvane
