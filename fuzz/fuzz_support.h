// Shared by the fuzz targets: a private temporary folder per process, whole-file writes and
// the seed files a target writes when KORVANE_FUZZ_SEEDS names a folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace korvane::fuzz {

// Removes everything inside dir (folders too), leaving dir itself.
inline void ClearDir(const std::string& dir) {
  DIR* dp = opendir(dir.c_str());
  if (dp == nullptr) return;
  while (const dirent* e = readdir(dp)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ClearDir(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  closedir(dp);
}

// Console lines of the code under test go nowhere (libFuzzer reports on stderr).
inline void QuietStdout() {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 1);
    close(null_fd);
  }
}

// A folder of its own for this process, made once and removed with everything in it at exit.
inline const std::string& WorkDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/korvane_fuzz_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) abort();
    return std::string(d);
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      const std::string& d = WorkDir();
      ClearDir(d);
      rmdir(d.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

inline void PutFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  std::fclose(f);
}

// A file written whole with a fixed modification time: a choice by date (the newest list of a
// mask) then depends on the input alone, never on the second the file happened to be written.
inline void PutDatedFile(const std::string& path, std::string_view bytes, time_t mtime) {
  PutFile(path, bytes);
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) abort();
}

inline std::string GetFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The folder seeds go to, or empty when the target is fuzzing.
inline std::string SeedDir() {
  const char* d = getenv("KORVANE_FUZZ_SEEDS");
  if (d == nullptr || *d == 0) return std::string();
  mkdir(d, 0755);
  return d;
}

inline void WriteSeed(const std::string& dir, const std::string& name, std::string_view bytes) {
  PutFile(dir + "/" + name, bytes);
}

// Fixed clock and zone, so a run does not depend on where or when it runs.
inline void FixClock() {
  setenv("TZ", "UTC0", 1);
  setenv("KORVANE_NOW", "1797595200", 1);
}

// The start of a target whose code writes screen lines: the fixed clock and zone in force, the
// screen quiet, and the seed folder to write to ("" when seeds are not asked for).
inline std::string QuietStartWithSeedDir() {
  FixClock();
  PlatformResetTimeZone();
  QuietStdout();
  return SeedDir();
}

}  // namespace korvane::fuzz
