// The built binaries start and end.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace korvane::test {

TEST(Smoke, BinariesRun) {
  EXPECT_GE(RunProgram(KorvaneBin(), {"/?"}).exit_code, 0);
  EXPECT_GE(RunProgram(TaviskwBin(), {"-?"}).exit_code, 0);
}

}  // namespace korvane::test
