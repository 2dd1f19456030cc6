// ReadListFile: chunks read and rescanned from the start of a cut line, the progress display,
// the node counts and the warnings about lines that were not recorded.
#include "nodelist/compiler/list_reader.h"

#include <cstdio>

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "nodelist/compiler/list_scanner.h"

namespace korvane {

namespace {

// One list file is read in chunks that a ListScanner turns into records, and its callback adds
// them to ctx.records between BeginFile and EndFile. The scanner reports how much of each chunk it
// used, and the next read starts there, so a line cut by a chunk's end is seen whole. The
// scanner's counts then go to the log, and its node count is added to the total kept in ctx across
// files.
std::string Digits8(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", n);
  return text;
}

std::string Column5(uint16_t n) { return PadLeft(IntToStr(n), ' ', 5); }

// The 31 backspaces match the text's fixed width, 5 + 9 + 5 + 7 + 5, so each record overwrites the
// last. Five columns hold any 16-bit number.
void ShowRecord(const NodexRecord& r) {
  ConsoleWrite(std::string(31, '\b') + Column5(r.zone) + " Region: " + Column5(r.region) +
               " Host: " + Column5(r.net));
}

}  // namespace

Status ReadListFile(CompilerContext& ctx, const ListEntry& entry, uint8_t file_number) {
  const bool screen = ctx.settings.screen;
  ctx.records.BeginFile(entry.kind);
  CompilerMessage(ctx.log, entry.kind == 0 ? "nodelist " : "override ", 1, 9);
  CompilerMessage(ctx.log, entry.name, 1, 13);
  if (screen) ConsoleWrite("    Zone:" + std::string(31, ' '));

  const std::string path = ctx.settings.base_dir + entry.name;
  FileHandle file;
  if (!OpenRetry(path, OpenMode::kRead, &file).ok()) {
    return Status::Error(kTavFileError, "Can't open " + path);
  }
  int64_t size = 0;
  if (!FileSizeOf(file, &size).ok()) {
    return Status::Error(kTavFileError, "Can't read from " + path + " (0)");
  }
  // At exactly 16777216 bytes the last offset is 16777215, which still fits 24 bits.
  if (size > kMaxListFileSize) {
    return Status::Error(kTavListTooLarge, "List file " + path + " is too large to index (" +
                                               IntToStr(size) + " bytes, at most 16777216)");
  }
  ListScanner scanner(entry.kind, entry.zone, file_number, size,
                      [&](const NodexRecord& record, int level) {
                        if (screen) ShowRecord(record);
                        ctx.records.Add(record, level);
                      });
  ctx.read_buffer.resize(kReadChunkSize);
  int64_t chunk_start = 0;
  // An empty file skips the loop but still reaches EndFile and the counts.
  while (chunk_start < size) {
    size_t got = 0;
    const bool read_ok = ReadRetry(file, ctx.read_buffer.data(), kReadChunkSize, &got).ok();
    // Reading nothing before the expected size must fail here, because chunk_start would stop
    // advancing and the loop would never end.
    if (!read_ok || got == 0) {
      return Status::Error(kTavFileError, "Can't read from " + path + " (" +
                                              IntToStr(static_cast<int64_t>(got)) + ")");
    }
    const size_t consumed = scanner.ScanChunk(ctx.read_buffer.data(), got, chunk_start);
    if (scanner.offset_error()) return Status::Error(kTavInternalOffset, "Internal error 2");
    // Leaving before the seek matters when the last line has no terminator: its bytes stay
    // unconsumed and would be read again forever.
    if (chunk_start + static_cast<int64_t>(got) >= size) break;
    // If a 32000-byte chunk at 0 cuts a line that starts at 31950, the next chunk starts at 31950.
    chunk_start += static_cast<int64_t>(consumed);
    if (!SeekFile(file, chunk_start).ok()) {
      return Status::Error(kTavFileError, "I/O error on " + path);
    }
  }
  if (!CloseFile(file).ok()) return Status::Error(kTavFileError, "Can't close " + path);
  ctx.records.EndFile();

  const ScanCounts& counts = scanner.counts();
  ctx.total_nodes += counts.nodes;
  if (screen) {
    // 36 is "Zone:" plus the 31 columns, so the summary starts after the four blanks, as in the
    // other branch.
    ConsoleWrite(std::string(36, '\b'));
  } else {
    ConsoleWrite("    ");
  }
  CompilerMessage(ctx.log,
                  "Nodes read: " + Digits8(counts.nodes) + " Nodes total: " +
                      Digits8(ctx.total_nodes),
                  1, 0);
  if (counts.zoneless > 0) {
    CompilerMessage(ctx.log,
                    "Skipped " + IntToStr(counts.zoneless) + " keyword lines before the first "
                    "Zone line of " + entry.name,
                    3, 0);
  }
  if (counts.bad_numbers > 0) {
    CompilerMessage(ctx.log,
                    "Skipped " + IntToStr(counts.bad_numbers) +
                        " keyword lines with a number above 65535 in " + entry.name,
                    3, 0);
  }
  if (counts.long_lines > 0) {
    CompilerMessage(ctx.log,
                    "Skipped " + IntToStr(counts.long_lines) +
                        " lines longer than 32000 bytes in " + entry.name,
                    3, 0);
  }
  return Status::Ok();
}

}  // namespace korvane
