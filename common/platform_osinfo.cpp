// What the process learns about its surroundings: environment variables, its own program
// file and directory, a random seed, and the operating system's name and version for the log.
#include <pthread.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/platform.h"
#include "common/platform_disk.h"

namespace korvane {

// Answers questions about the process and its host through mostly independent functions; where a
// path or name lookup fails, the caller gets a plain substitute (an empty string, the name as
// given, "uid N" or "POSIX") and no error code. Paths are asked through Disk(), the rest directly
// from the system libraries. PlatformAbsolutePath builds on PlatformCurrentDir, and
// PlatformProcessId shares its cached number with a fork handler.
std::string PlatformGetEnv(const std::string& name, bool* is_set) {
  const char* v = std::getenv(name.c_str());
  if (is_set) *is_set = v != nullptr;
  return v ? std::string(v) : std::string();
}

namespace {

// Asked once (the name of a temporary flag holds it); a forked child asks again.
int cached_pid = 0;

void ForgetPid() { cached_pid = 0; }

}  // namespace

int PlatformProcessId() {
  // Registered once, on the first call, to run in the child; if that fails, the cache is bypassed
  // and each call asks getpid.
  static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
  if (cached_pid == 0 || !registered) cached_pid = static_cast<int>(::getpid());
  return cached_pid;
}

std::string PlatformProgramPath() {
  std::string buf(4096, '\0');
  ssize_t n = Disk().ReadLink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so its count sets the length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string PlatformCurrentDir() {
  std::string buf(4096, '\0');
  if (Disk().CurrentDir(buf.data(), buf.size()) == nullptr) return "";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string PlatformAbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const std::string here = PlatformCurrentDir();
  if (here.empty()) return name;
  // Only joined: "." and ".." in the name stay as they are.
  return here.back() == '/' ? here + name : here + "/" + name;
}

uint32_t PlatformRandomSeed() {
  std::random_device device;
  return device() ^ static_cast<uint32_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string PlatformUserName() {
  const uid_t uid = ::geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  // A missing entry also returns 0, with found left null. The name points into buf, so it is
  // copied out on return.
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string OsVersionText() {
  struct utsname u;
  if (::uname(&u) != 0) return "POSIX";
  // The release starts with major.minor.patch ("6.1.0-18-amd64").
  std::string release = u.release;
  long numbers[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
    long n = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      // Keeps n at 9999999 or less; further digits are skipped but still consumed.
      if (n < 1000000) n = n * 10 + (release[i] - '0');
      ++i;
    }
    numbers[k] = n;
    if (i < release.size() && release[i] == '.') ++i;
    else break;
  }
  std::string text = u.sysname;
  // "6.1.0-18-amd64" gives "6.1/0"; parts not reached stay 0, so "6.1-rc2" gives the same.
  text += " " + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "/" +
          std::to_string(numbers[2]);
  std::string machine = u.machine;
  if (!machine.empty()) text += " " + machine;
  return text;
}

}  // namespace korvane
