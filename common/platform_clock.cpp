// The clock: real time, or the fixed instant of KORVANE_NOW; local time under the program's own
// zone or TZ; the zone string ("Win+h[:m]" / "Sum+h[:m]"); sleeping, or a test's pause instead.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/platform.h"

namespace korvane {

namespace {

// The fixed instant of KORVANE_NOW, when it holds a number.
bool FixedNow(int64_t* seconds) {
  const char* v = std::getenv("KORVANE_NOW");
  if (v == nullptr || *v == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0') return false;
  *seconds = n;
  return true;
}

// The program's own zone; empty functions: TZ and the system's zone decide.
LocalZoneRule& OwnZone() {
  static LocalZoneRule rule;
  return rule;
}

// The last instants turned into local time under the C library's zone, and their parts: the
// clock is read many times a second, each reading the same instant. Forgotten when the zone is
// read again.
struct LocalMemo {
  static constexpr int kSize = 4;
  bool valid[kSize] = {};
  int64_t seconds[kSize] = {};
  LocalTimeParts parts[kSize];
  int next = 0;      // the slot the next new instant takes
  int last_hit = 0;  // kept: the instant asked for again and again (the present) stays
};

LocalMemo& Memo() {
  static LocalMemo memo;
  return memo;
}

// The C library reads the zone again when told to; with TZ unset it looks at the system's zone
// file on every such call. Told only when TZ is not what it was at the last look.
void RefreshZone(bool always = false) {
  static bool seen = false;
  static bool was_set = false;
  static std::string last;
  const char* tz = std::getenv("TZ");
  if (!always && seen && was_set == (tz != nullptr) && (tz == nullptr || last == tz)) return;
  seen = true;
  was_set = tz != nullptr;
  last = tz ? tz : "";
  ::tzset();
  Memo() = LocalMemo();
}

// The local time of an instant under the C library's zone, remembered; null when it has none.
const LocalTimeParts* LibraryLocalTime(int64_t seconds) {
  LocalMemo& memo = Memo();
  for (int i = 0; i < LocalMemo::kSize; ++i) {
    if (memo.valid[i] && memo.seconds[i] == seconds) {
      memo.last_hit = i;
      return &memo.parts[i];
    }
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return nullptr;
  LocalTimeParts parts;
  parts.year = tm.tm_year + 1900;
  parts.month = tm.tm_mon + 1;
  parts.day = tm.tm_mday;
  parts.hour = tm.tm_hour;
  parts.minute = tm.tm_min;
  parts.second = tm.tm_sec;
  parts.weekday = tm.tm_wday;
  parts.gmtoff = tm.tm_gmtoff;
  parts.is_dst = tm.tm_isdst > 0;
  parts.zone = tm.tm_zone ? tm.tm_zone : "";
  int slot = memo.next;
  if (slot == memo.last_hit) slot = (slot + 1) % LocalMemo::kSize;
  memo.next = (slot + 1) % LocalMemo::kSize;
  memo.valid[slot] = true;
  memo.seconds[slot] = seconds;
  memo.parts[slot] = std::move(parts);
  return &memo.parts[slot];
}

// The local zone's offset from UTC at an instant, in seconds east.
int64_t OffsetAt(int64_t seconds) {
  const LocalTimeParts* parts = LibraryLocalTime(seconds);
  return parts != nullptr ? parts->gmtoff : 0;
}

}  // namespace

int64_t PlatformNowSeconds() {
  int64_t fixed;
  if (FixedNow(&fixed)) return fixed;
  return static_cast<int64_t>(::time(nullptr));
}

int64_t PlatformNowMillis() {
  int64_t fixed;
  if (FixedNow(&fixed)) return fixed * 1000;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t PlatformSteadyMillis() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PlatformResetTimeZone() {
  OwnZone() = LocalZoneRule();
  RefreshZone(true);
}

void PlatformUseLocalZone(LocalZoneRule rule) { OwnZone() = std::move(rule); }

LocalTimeParts PlatformLocalTime(int64_t seconds) {
  if (OwnZone().to_local) return OwnZone().to_local(seconds);
  RefreshZone();  // TZ may have changed since the last call
  const LocalTimeParts* parts = LibraryLocalTime(seconds);
  return parts != nullptr ? *parts : LocalTimeParts();
}

int64_t PlatformLocalToSeconds(int year, int month, int day, int hour, int minute, int second) {
  if (OwnZone().to_seconds) return OwnZone().to_seconds(year, month, day, hour, minute, second);
  RefreshZone();
  // The fields read as UTC, less the zone's offset at the instant they name. (mktime would
  // consult the zone file again on every call.) Taken twice, so that a time close to a change
  // of offset finds the side it lies on.
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const int64_t as_utc = static_cast<int64_t>(::timegm(&tm));
  int64_t t = as_utc - OffsetAt(as_utc);
  t = as_utc - OffsetAt(t);
  return t;
}

std::string PlatformZoneStringAt(int64_t seconds) {
  LocalTimeParts lt = PlatformLocalTime(seconds);
  long bias = -lt.gmtoff / 60;  // minutes to add to local time for UTC
  std::string text = lt.is_dst ? "Sum" : "Win";
  text += bias < 0 ? "-" : "+";
  long magnitude = bias < 0 ? -bias : bias;
  text += std::to_string(magnitude / 60);
  if (magnitude % 60 != 0) text += ":" + std::to_string(magnitude % 60);
  return text;
}

std::string PlatformZoneString() { return PlatformZoneStringAt(PlatformNowSeconds()); }

namespace {

// The pause in place of the real one; empty: the process sleeps.
std::function<void(int)>& SleepInForce() {
  static std::function<void(int)> sleep;
  return sleep;
}

}  // namespace

SleepScope::SleepScope(std::function<void(int milliseconds)> sleep)
    : previous_(std::exchange(SleepInForce(), std::move(sleep))) {}

SleepScope::~SleepScope() { SleepInForce() = std::move(previous_); }

void PlatformSleepMs(int milliseconds) {
  ConsoleFlush();  // whoever watches the screen sees why we wait
  if (SleepInForce()) {
    SleepInForce()(milliseconds);
    return;
  }
  if (milliseconds <= 0) return;
  struct timespec req;
  req.tv_sec = milliseconds / 1000;
  req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace korvane
