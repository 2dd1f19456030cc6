// A pause that does not wait, for the tests of retry loops: the pauses are counted (and an action
// may run at each), in place of the real sleep for the process while the object lives.
#pragma once

#include <cstdint>
#include <functional>

#include "common/platform.h"

namespace korvane::test {

class CountedSleep {
 public:
  CountedSleep() = default;
  CountedSleep(const CountedSleep&) = delete;
  CountedSleep& operator=(const CountedSleep&) = delete;

  int pauses = 0;
  int64_t total_ms = 0;
  // Called after each pause with the number of pauses so far (another process may let go).
  std::function<void(int pauses)> on_pause;

 private:
  SleepScope scope_{[this](int milliseconds) {
    pauses++;
    total_ms += milliseconds;
    if (on_pause) on_pause(pauses);
  }};
};

}  // namespace korvane::test
