// Fuzz target for the listing and numbering of a *.MSG directory: the input is a list of file
// names with their bytes; the base must list exactly the message files there are, walk them in
// order, and renumber those beyond the highest number without losing or overwriting a file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/fido_base.h"

using namespace korvane;

namespace {

constexpr size_t kMaxEntries = 48;

// The regular files of the folder: (name, bytes), sorted by bytes then name.
std::vector<std::string> Contents(const std::string& dir) {
  std::vector<std::string> out;
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(dir, &entries).ok()) abort();
  for (const DirEntryInfo& e : entries) {
    if (e.info.is_regular) out.push_back(fuzz::GetFile(dir + "/" + e.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Message numbers as the names say, and whether any is beyond the highest a base keeps.
std::set<uint32_t> Numbers(const std::string& dir, bool* above) {
  std::set<uint32_t> out;
  *above = false;
  std::vector<DirEntryInfo> entries;
  if (!PlatformListDir(dir, &entries).ok()) abort();
  for (const DirEntryInfo& e : entries) {
    if (!e.info.is_regular) continue;
    const uint32_t n = FidoNumberOfName(e.name);
    if (n == 0) continue;
    if (n > kFidoHighestNumber) {
      *above = true;
    } else {
      out.insert(n);
    }
  }
  return out;
}

// Walks the base from the first message: the numbers it visits, strictly rising.
std::set<uint32_t> Walk(FidoMsgBase& base) {
  std::set<uint32_t> seen;
  uint32_t last = 0;
  for (base.GotoMessage(1); base.HasMessage(); base.NextMessage()) {
    const uint32_t n = base.CurrentNumber();
    if (n <= last || n > kFidoHighestNumber || seen.size() > kMaxEntries) abort();
    last = n;
    seen.insert(n);
  }
  if (seen.size() != base.MessageCount()) abort();
  if (base.HighestNumber() != last) abort();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  fuzz::WriteSeed(dir, "plain", std::string("\x00", 1) + "1.msg\thello\n2.msg\tsecond\n7.MSG\tx\n");
  fuzz::WriteSeed(dir, "renumber",
                  std::string("\x01", 1) + "1.msg\ta\n32000.msg\tb\n3.msg\tc\n999999999.msg\td\n"
                  "40000.Msg\te\n2.msg\tf\n");
  fuzz::WriteSeed(dir, "odd", std::string("\x01", 1) + "01.msg\n0.msg\n1.msg\n1.MSG\tsame\n"
                  "+5.msg\n12.msgx\nlastread\t\x01\x00\n-3.msg\n31999.msg\n1000000000.msg\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool renumber = data[0] & 1;
  const std::string dir = fuzz::WorkDir() + "/netmail";
  fuzz::ClearDir(dir);
  mkdir(dir.c_str(), 0755);
  // One entry a line: name, then a TAB and the file's bytes; "+name" is a folder.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t entries = 0;
  for (size_t start = 0; start < text.size() && entries < kMaxEntries; ++entries) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    const std::string bytes = tab == std::string::npos ? "" : line.substr(tab + 1);
    for (char& c : name) {
      if (c == '/' || c == '\0') c = '_';
    }
    const bool folder = !name.empty() && name[0] == '+';
    if (folder) name.erase(0, 1);
    if (name.empty() || name == "." || name == ".." || name.size() > 64) continue;
    if (folder) {
      mkdir((dir + "/" + name).c_str(), 0755);
    } else {
      // A name that is a folder already stays a folder.
      if (FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
  }

  bool above = false;
  const std::set<uint32_t> expected = Numbers(dir, &above);
  FidoMsgBase base;
  base.SetPath(dir);
  if (!base.Prepare().ok()) abort();
  if (Walk(base) != expected) abort();
  if (base.NeedsRenumber() != above) abort();
  if (renumber && above) {
    const std::vector<std::string> before = Contents(dir);
    base.Renumber();
    if (Contents(dir) != before) abort();  // only renamed: nothing lost, nothing overwritten
    bool still_above = false;
    const std::set<uint32_t> now = Numbers(dir, &still_above);
    if (still_above || base.NeedsRenumber() || base.RenumberOverflow()) abort();
    if (Walk(base) != now) abort();
    for (uint32_t n : expected) {
      if (now.count(n) == 0) abort();  // messages within range keep their numbers
    }
  }
  base.Close();
  return 0;
}
