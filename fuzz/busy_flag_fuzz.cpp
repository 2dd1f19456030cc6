// Fuzz target for the content of busy flags: the input is a task number and the flags found in
// an outbound (its zone and point folders too); exactly the flags that hold this task's line are
// removed as left by a stopped run, and a node stays busy while any other flag is there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "fuzz/fuzz_support.h"
#include "tracker/outbound/outbound.h"
#include "tracker/core/run_context.h"

using namespace korvane;

namespace {

constexpr size_t kMaxFlags = 12;

// Where flag i lies: the outbound, a zone folder or a point folder; ".bsy" or ".BSY" or ".csy".
std::string FlagStem(const std::string& out, size_t i) {
  static const char* const folders[] = {"/out/", "/out.003/", "/out/0032000a.pnt/"};
  char name[16];
  std::snprintf(name, sizeof name, "%08zx", i);
  return out + folders[i % 3] + name;
}

const char* FlagExtension(size_t i) {
  static const char* const ext[] = {".bsy", ".BSY", ".bsy", ".csy"};
  return ext[i / 3 % 4];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::QuietStartWithSeedDir();
  if (dir.empty()) return 0;
  fuzz::WriteSeed(dir, "own", std::string("\x05\x00", 2) + "5\r\n" + std::string(1, '\0') +
                                  "12345\n" + std::string(1, '\0') + "5\r\n");
  fuzz::WriteSeed(dir, "others", std::string("\x0c\x00", 2) + "1\r\n" + std::string(1, '\0') +
                                     "12\r\n\r\n" + std::string(1, '\0') + "12" +
                                     std::string(1, '\0') + std::string(1, '\0') + "12\r\n");
  fuzz::WriteSeed(dir, "negative", std::string("\xff\xff", 2) + "-1\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t task = static_cast<int16_t>(GetLe16(data));
  std::vector<std::string> contents;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  for (size_t start = 0; contents.size() < kMaxFlags;) {
    const size_t end = rest.find('\0', start);
    contents.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  const std::string root = fuzz::WorkDir() + "/ob";
  fuzz::ClearDir(root);
  for (const char* d : {"", "/out", "/out.003", "/out/0032000a.pnt", "/out.zzz"}) {
    mkdir((root + d).c_str(), 0755);
  }
  for (size_t i = 0; i < contents.size(); ++i) {
    fuzz::PutFile(FlagStem(root, i) + FlagExtension(i), contents[i]);
  }

  RunContext ctx;
  ctx.state.home_dir = fuzz::WorkDir() + "/";
  ctx.settings.OUTBOUND = root + "/out/";
  ctx.settings.TASKNUMBER = task;
  const int removed = RemoveStaleBusyFlags(ctx);

  const std::string own = IntToStr(task) + "\r\n";
  int expected = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string flag = FlagStem(root, i) + FlagExtension(i);
    const bool stale = contents[i] == own && std::string(FlagExtension(i)) != ".csy";
    if (stale) ++expected;
    if (FileExists(flag) == stale) abort();
  }
  if (removed != expected) abort();

  // Taking each node's flag: only where none is left, and then it holds our line.
  OutboundState out;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string stem = FlagStem(root, i);
    const bool was_busy = NodeIsBusy(stem);
    const bool taken = out.flags.Take(stem, task);
    if (taken == was_busy) abort();
    if (taken && fuzz::GetFile(stem + ".bsy") != own) abort();
  }
  out.flags.ReleaseAll();
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string flag = FlagStem(root, i) + FlagExtension(i);
    const bool stale = contents[i] == own && std::string(FlagExtension(i)) != ".csy";
    if (FileExists(flag) == stale) abort();  // the others' flags are still there
  }
  return 0;
}
