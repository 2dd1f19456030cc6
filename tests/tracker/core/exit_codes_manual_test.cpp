// The exit codes korvane(1) and the README document against the codes the tracker defines:
// a code added, dropped or renumbered without its documentation fails here.
#include "tracker/core/exit_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

std::set<std::string> DefinedCodes() {
  std::set<std::string> codes;
  for (const ExitCodeEntry& e : kExitCodes) codes.insert(std::string(e.manual_name));
  return codes;
}

// The tags of the ".TP" paragraphs of the EXIT STATUS section: ".B 16" gives "16".
std::set<std::string> ManualCodes(const std::string& page) {
  std::set<std::string> codes;
  std::istringstream in(page);
  std::string line;
  bool in_section = false, tag_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      in_section = line == ".SH EXIT STATUS";
      continue;
    }
    if (!in_section) continue;
    if (line == ".TP") {
      tag_next = true;
    } else if (tag_next) {
      tag_next = false;
      if (line.rfind(".B ", 0) == 0) codes.insert(line.substr(3));
    }
  }
  return codes;
}

// The rows of the README's table headed "| code | meaning |".
std::set<std::string> ReadmeCodes(const std::string& readme) {
  std::set<std::string> codes;
  const size_t table = readme.find("| code | meaning |");
  if (table == std::string::npos) return codes;
  std::istringstream in(readme.substr(table));
  std::string line;
  std::getline(in, line);  // the head
  std::getline(in, line);  // |---|---|
  while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
    codes.insert(line.substr(2, line.find(" |", 2) - 2));
  }
  return codes;
}

TEST(ExitCodesManual, ManualAndReadmeListEveryCodeTheTrackerDefines) {
  const std::string page = ReadFile(SourceDir() + "/man/korvane.1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(ManualCodes(page), DefinedCodes());
  EXPECT_EQ(ReadmeCodes(ReadFile(SourceDir() + "/README.md")), DefinedCodes());
}

TEST(ExitCodesManual, CodesAreDistinctPowersOfTwoBelowTheSignals) {
  // Codes combine by the highest one met: each is its own bit, under 128.
  int seen = 0;
  for (const ExitCodeEntry& e : kExitCodes) {
    if (e.code == kSignalExitBase || e.code == kExitDone) continue;
    EXPECT_EQ(e.code & (e.code - 1), 0) << e.code;
    EXPECT_EQ(seen & e.code, 0) << e.code;
    EXPECT_LT(e.code, kSignalExitBase);
    seen |= e.code;
  }
}

}  // namespace
}  // namespace korvane::test
