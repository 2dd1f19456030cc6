// Appends to logs that stay open: each append one write at the file's end, so that other runs
// and programs appending to the same file never tear our lines, nor we theirs.
#include "common/log_append.h"

#include <unordered_map>

#include "common/files.h"
#include "common/platform.h"

namespace korvane {

namespace {

constexpr int64_t kNameCheckMs = 1000;

struct KeptFile {
  FileHandle file;
  FileIdentity identity;  // what the name denoted when the file was opened
  int64_t name_checked_ms = 0;
  int appends_unchecked = 0;
};

// Never destroyed: the files stay open to the process's end, which closes them (a destructor
// at exit would run after the disk layer is gone).
std::unordered_map<std::string, KeptFile>& KeptFiles() {
  static auto* files = new std::unordered_map<std::string, KeptFile>();
  return *files;
}

int Fail(KeptFile& kept, int code) {
  IgnoreStatus(PlatformClose(&kept.file),
               "the append failed already; that code is the one reported");
  return code;
}

}  // namespace

int AppendKeptOpen(const std::string& file_name, std::string_view bytes) {
  if (IsNullDeviceName(file_name)) return kErrNone;
  KeptFile& kept = KeptFiles()[file_name];
  const int64_t now = PlatformSteadyMillis();
  if (kept.file.IsOpen() && (now - kept.name_checked_ms >= kNameCheckMs ||
                             kept.appends_unchecked >= kKeptNameCheckAppends)) {
    kept.name_checked_ms = now;
    kept.appends_unchecked = 0;
    if (!PlatformStillNamed(kept.identity, file_name)) {
      IgnoreStatus(PlatformClose(&kept.file),
                   "the name was moved away or removed: the file is only let go, then opened anew");
    }
  }
  if (!kept.file.IsOpen()) {
    int code = kErrNone;
    for (int pass = 0; pass < kRetryCount; ++pass) {
      code = PlatformOpenAppend(file_name, &kept.file).code();
      if (!IsRetryError(code)) break;
      if (pass + 1 < kRetryCount) PlatformSleepMs(kRetryDelayMs);
    }
    if (code == kErrNone) code = PlatformIdentityOf(kept.file, &kept.identity).code();
    if (code != kErrNone) return Fail(kept, code);
    kept.name_checked_ms = now;
    kept.appends_unchecked = 0;
  }
  ++kept.appends_unchecked;
  const int code =
      bytes.empty() ? kErrNone : PlatformWrite(kept.file, bytes.data(), bytes.size()).code();
  if (code != kErrNone) return Fail(kept, code);
  return kErrNone;
}

void CloseKeptOpenFiles() { KeptFiles().clear(); }

}  // namespace korvane
