// Fuzz target for the nodelist readers: text lines through the cursor, the line splitter and the
// compiler's scanner; a whole compile and the index reader's lookups; raw NODEF/NODEX bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/buf_file.h"
#include "common/files.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/index_builder.h"
#include "nodelist/compiler/list_choice.h"
#include "nodelist/compiler/list_scanner.h"
#include "nodelist/index_format.h"
#include "nodelist/index_reader.h"
#include "nodelist/nodelist_line.h"

using namespace korvane;

namespace {

// Mixes what the readers must tell apart: lines ended by CR LF, by LF alone (Hold) and by CR alone
// (Down), an empty line, comments, entries with an empty first field, and a closing 0x1A. Net 50
// stands in both zones, so a lookup that ignores the zone can find the wrong node.
const char* const kSample =
    ";A nodelist for the fuzzer\r\n"
    "Zone,2,Zone_Two,Somewhere,Zone_Coord,1-1-1,300,CM\r\n"
    ",1,Zone_Two_One,Somewhere,Op,1-1-2,300\r\n"
    "Region,20,Region_Twenty,Somewhere,Reg,1-1-3,300\r\n"
    ",2,Region_Indep,Somewhere,Op,1-1-4,300\r\n"
    "Host,50,Net_Fifty,Somewhere,Host,1-1-5,300\r\n"
    ",1,Before_Hub,Somewhere,Op,1-1-6,300\r\n"
    ";S comment\r\n\r\n"
    "Hub,100,Hub_Hundred,Somewhere,Hub,1-1-7,300\r\n"
    ",5,Under_Hub,Somewhere,Op,1-1-8,300\r\n"
    "Pvt,6,Private_Six,Somewhere,Op,-Unpublished-,300\r\n"
    "Hold,7,Held_Seven,Somewhere,Op,1-1-9,300\n"
    "Down,8,Down_Eight,Somewhere,Op,1-1-10,300\r"
    "Zone,3,Zone_Three,Elsewhere,Zone_Coord,1-1-18,300\r\n"
    "Host,50,Net_3_50,Elsewhere,Host,1-1-19,300\r\n"
    ",1,Node_3_50_1,Elsewhere,Op,1-1-20,300\r\n\x1a";

// Repeats net 50 with another name and adds node 3, which the sample's net 2:50 lacks.
const char* const kOverride =
    "Host,50,Net_Fifty_New,Somewhere,Host,1-1-5,300\r\n"
    ",3,New_Node,Somewhere,Op,1-1-6,300\r\n";

std::string Dir() { return fuzz::WorkDir() + "/"; }

// Inputs share one folder within a process, so index, temporary and list files of an earlier input
// are removed before the next is set up.
void ClearDir() {
  for (const char* name : {"nodef.kvr", "nodex.kvr", "nodef.$$$", "nodex.$$$", "nodelist.001",
                           "override.lst"}) {
    PlatformDelete(Dir() + name);
  }
}

// Compiles nodelist.001 (and override.lst of the given kind, when kind > 0); 0 when built.
int Compile(int override_kind) {
  // A new context for each compile: the steps below pass their results on through it, and nothing
  // carries over to the next input.
  CompilerContext ctx;
  ctx.settings.base_dir = Dir();
  ctx.settings.nodef_path = ctx.settings.base_dir + kNodefName;
  ctx.settings.nodex_path = ctx.settings.base_dir + kNodexName;
  // The name asked for differs from the file on disk, nodelist.001. WriteSeeds relies on that file
  // being chosen, as it aborts unless Compile(0) succeeds.
  Status status = ChooseListFile("nodelist.999", 0, &ctx.settings, &ctx.log);
  if (!status.ok()) return status.code();
  if (override_kind > 0) {
    const std::string spec = override_kind == 3 ? "override.lst" : "override.lst 2";
    status = ChooseListFile(spec, override_kind, &ctx.settings, &ctx.log);
    if (!status.ok()) return status.code();
  }
  // The order matters: both index files are built before they are installed. The first failure
  // stops the chain and removes the temporary files.
  for (auto step : {BuildNodef, BuildNodex, InstallIndex}) {
    status = step(ctx);
    if (!status.ok()) {
      DeleteTempFiles(ctx);
      return status.code();
    }
  }
  return 0;
}

// Runs the queries on an opened index, whose contents may be arbitrary bytes in mode 2. Answers
// are not compared with anything; only the length of a returned line is checked. At most 300
// records are used, to bound the time.
void Lookups(NodelistIndex& index) {
  const size_t n = index.records().size() < 300 ? index.records().size() : 300;
  for (size_t i = 0; i < n; ++i) {
    const NodexRecord& r = index.records()[i];
    uint16_t region = 0, hub = 0;
    std::string line;
    const NetAddress self{r.zone, r.net, r.node, 0};
    index.LookupNode(self, &region, &hub, &line);
    if (line.size() > kMaxNodelistLine) abort();
    // Nodes 1 and 5 are in the sample's net 2:50, one listed before the hub and one under it; in
    // other nets they may be missing, which tries the failing path too.
    index.LookupNode(NetAddress{r.zone, r.net, 1, 0}, &region, &hub, &line);
    index.LookupNode(NetAddress{r.zone, r.net, 5, 0}, &region, &hub, &line);
    index.NetInRegion(NetAddress{r.zone, r.region, 0, 0}, self);
    index.NodeUnderHub(self, NetAddress{r.zone, r.net, 5, 0});
    // The three masks put AddrHash in the node field, AddrHash in the point field, and AddrAny in
    // all fields but the net.
    index.AddressMatchesMask(NetAddress{r.zone, r.region, AddrHash, 0}, self);
    index.AddressMatchesMask(NetAddress{r.zone, r.net, r.node, AddrHash},
                             NetAddress{r.zone, r.net, 5, 0});
    index.AddressMatchesMask(NetAddress{AddrAny, r.net, AddrAny, AddrAny}, self);
  }
  uint16_t region = 0, hub = 0;
  std::string line;
  // These two are asked even when the index has no records. Both exist in the sample, in nets of
  // the same number but different zones.
  index.LookupNode(NetAddress{2, 50, 5, 0}, &region, &hub, &line);
  index.LookupNode(NetAddress{3, 50, 1, 0}, &region, &hub, &line);
  (void)index.names();
}

void OpenAndLook() {
  NodelistIndex index;
  // Any other code means the index was refused, which is normal for fuzzed bytes; Close is called
  // either way.
  if (index.Open(Dir(), 0).code() == kIndexOpen) Lookups(index);
  index.Close();
}

// Mode 0: the text through the cursor and the splitter, and through the scanner in chunks.
void FuzzText(uint8_t param, std::string_view text) {
  fuzz::PutFile(Dir() + "nodelist.001", text);
  {
    // The buffer runs from 512 to 4544 bytes in steps of 64, so lines cross its end at different
    // places.
    std::unique_ptr<BufFile> file = BufFile::Init(512 + 64 * (param & 0x3F));
    if (!file || !file->Open(Dir() + "nodelist.001", OpenMode::kRead)) abort();
    ListCursor cursor(file.get(), 0);
    std::string_view line;
    size_t lines = 0;
    while (cursor.Next(&line)) {
      if (line.size() > kMaxNodelistLine || line.empty()) abort();
      SplitNodelistLine(line);
      LeadingFieldNumber(reinterpret_cast<const uint8_t*>(line.data()), line.size());
      if (++lines > text.size() + 1) abort();
    }
  }
  // The low two bits choose the kind, 0 to 3, and the other six the chunk, 1 to 820 bytes.
  // Parameter 5 gives kind 1 and chunks of 14 bytes.
  const int kind = param % 4;
  const size_t chunk = 1 + (param >> 2) * 13;
  // The callback checks each record as the scanner reports it: the level must be 0 to 4 and the
  // zone must not be 0.
  ListScanner scanner(kind, 2, 1, static_cast<int64_t>(text.size()),
                      [](const NodexRecord& r, int level) {
                        if (level < 0 || level > 4 || r.zone == 0) abort();
                      });
  // The compiler's reading loop: each chunk starts where the last one's consumed bytes end.
  size_t start = 0;
  while (start < text.size()) {
    const size_t len = text.size() - start < chunk ? text.size() - start : chunk;
    const size_t used = scanner.ScanChunk(reinterpret_cast<const uint8_t*>(text.data()) + start,
                                          len, static_cast<int64_t>(start));
    if (used > len) abort();
    if (scanner.offset_error()) abort();  // every line of the text lies inside it
    // This test must come before the one for zero: the last chunk may leave bytes unconsumed, but
    // while text remains, no progress means an endless loop.
    if (start + len >= text.size()) break;
    if (used == 0) abort();  // the reader would read the same chunk for ever
    start += used;
  }
}

// Mode 1: the text compiled as a nodelist (text after the first NUL as an override list).
void FuzzCompile(uint8_t param, std::string_view text) {
  ClearDir();
  // Without a NUL, find gives npos and the substr below takes the whole text, so one line serves
  // both cases.
  const size_t nul = text.find('\0');
  fuzz::PutFile(Dir() + "nodelist.001", text.substr(0, nul));
  int kind = 0;
  if (nul != std::string_view::npos) {
    // Kind 1 to 3; parameter 5 gives 3. A NUL as the last byte still selects an override list, an
    // empty one.
    kind = 1 + param % 3;
    fuzz::PutFile(Dir() + "override.lst", text.substr(nul + 1));
  }
  // Most arbitrary text need not compile, so a failure is no finding; the index is opened only
  // after a full build.
  if (Compile(kind) == 0) OpenAndLook();
}

uint16_t Take16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Mode 2: NODEF and NODEX as given, the rest as nodelist.001; with bit 0 of the parameter every
// NODEF entry gets the date and size of nodelist.001, so the lookups are reached.
void FuzzIndex(uint8_t param, const uint8_t* data, size_t size) {
  if (size < 4) return;
  ClearDir();
  size_t nodef_len = Take16(data), nodex_len = Take16(data + 2);
  data += 4;
  size -= 4;
  // Lengths are cut to what remains, as size shrinks with each piece. With 10 bytes after the
  // lengths and 8 and 8 asked for, NODEF gets 8, NODEX 2 and the list none.
  if (nodef_len > size) nodef_len = size;
  std::string nodef(reinterpret_cast<const char*>(data), nodef_len);
  data += nodef_len;
  size -= nodef_len;
  if (nodex_len > size) nodex_len = size;
  std::string nodex(reinterpret_cast<const char*>(data), nodex_len);
  data += nodex_len;
  size -= nodex_len;
  const std::string list_path = Dir() + "nodelist.001";
  fuzz::PutFile(list_path, std::string(reinterpret_cast<const char*>(data), size));
  if ((param & 1) && nodef.size() >= kNodefHeaderSize) {
    // Byte 1 tells the form of the name field. Any value but the short form counts as long, for
    // both sizes alike, so the entry step and the field offset agree.
    const uint8_t form = static_cast<uint8_t>(nodef[1]);
    const size_t entry = EntrySize(form == kNameFormShort ? kNameFormShort : kNameFormLong);
    const size_t field = NameFieldSize(form == kNameFormShort ? kNameFormShort : kNameFormLong);
    DosDateTime date = 0;  // stays 0 when the list is missing
    // Must follow the writing of the list, whose date is new for each input.
    FileDateByName(list_path, &date);
    // Only whole entries are patched; a cut one at the end is left alone, which keeps the writes
    // inside the string.
    for (size_t at = kNodefHeaderSize; at + entry <= nodef.size(); at += entry) {
      for (int i = 0; i < 4; ++i) {
        // An entry is two bytes, the name field, then date and size of four bytes each, low byte
        // first. By now size is the length of the list alone, not of the input.
        nodef[at + 2 + field + i] = static_cast<char>(date >> (8 * i));
        nodef[at + 2 + field + 4 + i] = static_cast<char>(size >> (8 * i));
      }
    }
  }
  fuzz::PutFile(Dir() + "nodef.kvr", nodef);
  fuzz::PutFile(Dir() + "nodex.kvr", nodex);
  OpenAndLook();
}

void WriteSeeds() {
  const std::string seeds = fuzz::SeedDir();
  if (seeds.empty()) return;
  const std::string text = kSample;
  // The first byte is the mode and the second the parameter, here kind 1 with a buffer of 832
  // bytes.
  fuzz::WriteSeed(seeds, "text", std::string("\x00\x05", 2) + text);
  // Parameter 0x40 gives the smallest buffer, 512, and chunks of 209 bytes, so the line of 300
  // letters cannot fit in one chunk.
  fuzz::WriteSeed(seeds, "text_long", std::string("\x00\x40", 2) + text + ",9," + std::string(300, 'n') +
                                          "\r\n" + text);
  fuzz::WriteSeed(seeds, "compile", std::string("\x01\x00", 2) + text);
  fuzz::WriteSeed(seeds, "compile_net", std::string("\x01\x00", 2) + text + '\0' + kOverride);
  // A compiled index, packed for mode 2.
  ClearDir();
  fuzz::PutFile(Dir() + "nodelist.001", text);
  if (Compile(0) != 0) abort();
  const std::string nodef = fuzz::GetFile(Dir() + "nodef.kvr");
  const std::string nodex = fuzz::GetFile(Dir() + "nodex.kvr");
  // Mode 2 with bit 0 set: the list is written anew when the seed runs, so the date stored in this
  // NODEF would no longer match without the patching.
  std::string packed = "\x02\x01";
  for (size_t v : {nodef.size(), nodex.size()}) {
    packed.push_back(static_cast<char>(v & 0xFF));
    packed.push_back(static_cast<char>(v >> 8));
  }
  fuzz::WriteSeed(seeds, "index", packed + nodef + nodex + text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  // Must come before WriteSeeds, which compiles a list. Only stdout is redirected; stderr stays
  // for the fuzzer's reports.
  if (!std::freopen("/dev/null", "w", stdout)) abort();  // the compiler's screen lines
  WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The remainder maps any first byte to a mode, so 5 runs mode 2.
  const int mode = data[0] % 3;
  const uint8_t param = data[1];
  if (mode == 0) {
    FuzzText(param, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  } else if (mode == 1) {
    FuzzCompile(param, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  } else {
    FuzzIndex(param, data + 2, size - 2);
  }
  return 0;
}
