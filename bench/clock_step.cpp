// A library preloaded into crashmail's benchmark runs: time() moves one second on at every call.
// crashmail names each new packet from the clock, 256 names a second, and spins until the next
// second when they are used up; with the clock stepping it never waits, and only its times change.
#include <time.h>

namespace {
long steps = 0;  // seconds added so far: one per call
}  // namespace

extern "C" time_t time(time_t* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t t = now.tv_sec + steps++;
  if (out != nullptr) *out = t;
  return t;
}
