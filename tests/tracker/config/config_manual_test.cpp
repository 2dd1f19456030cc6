// The manual page korvane.cfg(5) against the configuration reader: every keyword the reader
// matches in [MAIN], [LINK] and [STAT] has an entry in its section, with its default stated,
// so a keyword added without its documentation fails here.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tracker/config/config_parser.h"

namespace korvane {
namespace {

// Section title -> keyword -> the text of its entry. An entry is a ".TP" paragraph whose tag
// line is a font macro (.B, .BI, .BR) starting with the keyword.
using Entries = std::map<std::string, std::map<std::string, std::string>>;

std::string FirstWord(std::string tag) {
  const size_t blank = tag.find(' ');
  std::string rest = tag.substr(blank == std::string::npos ? tag.size() : blank + 1);
  if (!rest.empty() && rest[0] == '"') rest = rest.substr(1);
  const size_t end = rest.find_first_of(" \"\\");
  return rest.substr(0, end);
}

Entries ReadManual(const std::string& text) {
  Entries entries;
  std::istringstream in(text);
  std::string line, section, keyword;
  bool tag_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      if (!section.empty() && section[0] == '"') section = section.substr(1, section.size() - 2);
      keyword.clear();
      continue;
    }
    if (line == ".TP") {
      tag_next = true;
      keyword.clear();
      continue;
    }
    if (tag_next) {
      tag_next = false;
      if (line.rfind(".B", 0) == 0) {
        keyword = FirstWord(line);
        entries[section][keyword] = "";
      }
      continue;
    }
    if (!keyword.empty()) entries[section][keyword] += line + "\n";
  }
  return entries;
}

TEST(ConfigManual, EveryKeywordOfTheReaderIsDocumented) {
  const std::string page = test::ReadFile(test::SourceDir() + "/man/korvane.cfg.5");
  ASSERT_FALSE(page.empty()) << "man/korvane.cfg.5 is missing";
  const Entries entries = ReadManual(page);
  struct Section {
    std::string title;
    std::vector<std::string> keywords;
    bool with_default;
  } sections[] = {
      {"[MAIN] KEYWORDS", MainKeywordNames(), true},
      {"[LINK] KEYWORDS", LinkKeywordNames(), true},
      {"[STAT] KEYWORDS", StatKeywordNames(), false},
  };
  for (const Section& s : sections) {
    ASSERT_FALSE(s.keywords.empty()) << s.title;
    ASSERT_TRUE(entries.count(s.title)) << "no section " << s.title;
    const auto& documented = entries.at(s.title);
    for (const std::string& keyword : s.keywords) {
      const auto entry = documented.find(keyword);
      if (entry == documented.end()) {
        ADD_FAILURE() << keyword << " is not documented under " << s.title;
        continue;
      }
      if (s.with_default) {
        EXPECT_NE(entry->second.find("Default:"), std::string::npos)
            << keyword << ": its entry names no default";
      }
    }
  }
}

// The test above must not pass by reading nothing: the parser sees a known entry's text.
TEST(ConfigManual, EntriesAreReadWithTheirText) {
  const Entries entries = ReadManual(
      ".SH \"[MAIN] KEYWORDS\"\n.TP\n.BI \"LISTED9999 = \" boolean\nCounts as listed.\n"
      "Default: yes.\n.TP\n.B NODE\nx\n");
  ASSERT_TRUE(entries.count("[MAIN] KEYWORDS"));
  const auto& main = entries.at("[MAIN] KEYWORDS");
  ASSERT_TRUE(main.count("LISTED9999"));
  EXPECT_EQ(main.at("LISTED9999"), "Counts as listed.\nDefault: yes.\n");
  EXPECT_TRUE(main.count("NODE"));
}

}  // namespace
}  // namespace korvane
