// The crash-test seam: the variable read once, a counter of file changes, and the kill or the
// signal at the chosen one.
#include "common/platform_kill_point.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace korvane {

namespace {

struct KillPoint {
  long at = 0;   // 0: off
  int signal = SIGKILL;
};

KillPoint ReadKillPoint() {
  KillPoint k;
  const char* text = ::getenv("KORVANE_TEST_KILL_AT");
  if (text == nullptr || *text == '\0') return k;
  char* end = nullptr;
  k.at = ::strtol(text, &end, 10);
  if (end != nullptr && *end == ':') k.signal = static_cast<int>(::strtol(end + 1, nullptr, 10));
  if (k.at < 0 || k.signal <= 0) k.at = 0;
  return k;
}

const KillPoint& Point() {
  static const KillPoint point = ReadKillPoint();
  return point;
}

std::atomic<long> g_count{0};

// True at the chosen change.
bool Reached() {
  const KillPoint& k = Point();
  return k.at != 0 && g_count.fetch_add(1) + 1 == k.at;
}

// Tells the test what kind of change the point fell on.
void Note(const char* kind) {
  const char* name = ::getenv("KORVANE_TEST_KILL_NOTE");
  if (name == nullptr || *name == '\0') return;
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, kind, ::strlen(kind));
  ::close(fd);
}

}  // namespace

void TestKillPoint(const char* kind) {
  if (!Reached()) return;
  Note(kind);
  ::kill(::getpid(), Point().signal);
}

void TestKillPointWrite(int fd, const void* data, size_t count) {
  if (!Reached()) return;
  const bool halve = Point().signal == SIGKILL && (Point().at % 2) == 1 && count > 1;
  Note(halve ? "write cut in half" : "write");
  if (halve) {
    [[maybe_unused]] ssize_t n = ::write(fd, data, count / 2);
  }
  ::kill(::getpid(), Point().signal);
}

void TestKillPointWriteAt(int fd, const void* data, size_t count, int64_t position) {
  if (!Reached()) return;
  const bool halve = Point().signal == SIGKILL && (Point().at % 2) == 1 && count > 1;
  Note(halve ? "write cut in half" : "write");
  if (halve) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, data, count / 2, static_cast<off_t>(position));
  }
  ::kill(::getpid(), Point().signal);
}

}  // namespace korvane
