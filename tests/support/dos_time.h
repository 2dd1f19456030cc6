// Packed DOS date-times spelled out in the tests: Dos(2024, 12, 17, 10, 30) is 17 Dec 2024,
// 10:30:00, the form file stamps and the run's clock are kept in.
#pragma once

#include "common/dates.h"

namespace korvane::test {

inline DosDateTime Dos(int y, int mo, int d, int h, int mi, int s = 0) {
  return PackDosDateTime(DateTimeParts{y, mo, d, h, mi, s});
}

}  // namespace korvane::test
