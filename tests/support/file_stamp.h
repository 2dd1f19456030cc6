// File dates by name for the tests: the stamp as the lookups give it, and a test failure when
// the file is not there to have one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"

namespace korvane::test {

inline DosDateTime LocalDateOf(const std::string& name) {
  DosDateTime date = 0;
  EXPECT_TRUE(FileDateByName(name, &date).ok()) << name;
  return date;
}

inline DosDateTime UtcDateOf(const std::string& name) {
  DosDateTime date = 0;
  EXPECT_TRUE(FileUtcDateByName(name, &date).ok()) << name;
  return date;
}

}  // namespace korvane::test
