// Tests of the configuration line reader: macros from DEFINE/UNDEFINE and the environment,
// comments, TABs, the three kinds of line end and the physical line numbers.
#include "tracker/config/prepared_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Replaces the process environment with a fixed map, so results do not depend on the machine. The
// map is moved into the lookup itself and lives as long as the returned table. A name that is not
// in it gives an empty string.
MacroTable TableWithEnvironment(std::map<std::string, std::string> env) {
  MacroTable table;
  table.environment = [env = std::move(env)](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  return table;
}

// Every prepared line of a file with the physical number it was read at.
std::vector<std::pair<int, std::string>> ReadAll(PreparedLineReader& reader) {
  std::vector<std::pair<int, std::string>> out;
  std::string line;
  // The number is taken right after each read because it belongs to the line just returned. An I/O
  // error ends the loop just as the end of the file does, so callers compare the count of lines.
  while (reader.ReadPreparedLine(&line) == LineRead::kLine) {
    out.emplace_back(reader.line_number(), line);
  }
  // The last call must also clear the caller's string and not leave the previous line in it.
  EXPECT_EQ(line, "");
  return out;
}

// The rows share one table and run in order: the first defines OUT, and later rows expand it.
TEST(PrepareLine, Table) {
  MacroTable table = TableWithEnvironment({{"TEMP", "/var/tmp"}});
  struct Case {
    const char* raw;
    const char* prepared;
  };
  // Macro names ignore case, "%%" stands for one percent sign, an unknown name expands to nothing,
  // and a name still open at the end of the line is expanded as well. A semicolon opens a comment
  // only at the start or after a blank or TAB, and never inside quotes. DEFINE without a name, or
  // UNDEFINE without exactly one, is returned as an ordinary line, so the caller can report it.
  const Case cases[] = {
      {"DEFINE OUT /fido/out", ""},
      {"OUTBOUND = %out%", "OUTBOUND = /fido/out"},
      {"100%%", "100%"},
      {"a%%b%%%%c", "a%b%%c"},
      {"Dir %TEMP%/x", "Dir /var/tmp/x"},
      {"[%nosuch%]", "[]"},
      {"tail %OUT", "tail /fido/out"},
      {"Key value ; remark", "Key value"},
      {"Key value ;remark", "Key value"},
      {"; whole line", ""},
      {";", ""},
      {"Key a;b", "Key a;b"},
      {"Key \"x ;y\" ;z", "Key \"x ;y\""},
      {"\tKey\tvalue\t", "Key value"},
      {"Key\t;tab before comment", "Key"},
      {"   ", ""},
      {"DEFINE", "DEFINE"},
      {"UNDEFINE", "UNDEFINE"},
      {"UNDEFINE A B", "UNDEFINE A B"},
      {"UNDEFINE NOSUCH", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareLine(table, c.raw), c.prepared) << c.raw;
}

TEST(PrepareLine, DefineTakesTheValueWhenDefinedAndNeverExpandsTwice) {
  MacroTable table = TableWithEnvironment({});
  PrepareLine(table, "DEFINE A first");
  PrepareLine(table, "DEFINE B [%A%]");
  PrepareLine(table, "DEFINE A second");
  // B was expanded when it was defined, so it holds [first] for good, and redefining A changes
  // only A.
  EXPECT_EQ(PrepareLine(table, "%B% %A%"), "[first] second");

  PrepareLine(table, "DEFINE LOOP %%A%%");  // the value is the text %A%
  EXPECT_EQ(MacroValue(table, "loop"), "%A%");
  // The inserted text %A% is not scanned again, although A is defined. This is what keeps a macro
  // that names itself from expanding without end.
  EXPECT_EQ(PrepareLine(table, "x %LOOP% y"), "x %A% y");

  PrepareLine(table, "DEFINE X");
  // A name without a value still makes an entry, appended at the end of the table.
  EXPECT_EQ(table.entries.back().name, "X");
  EXPECT_EQ(MacroValue(table, "X"), "");

  PrepareLine(table, "define Q  a, \"b c\" ,d  ");
  // The value is the rest of the line with outer blanks removed, while commas, quotes and inner
  // blanks stay as typed.
  EXPECT_EQ(MacroValue(table, "q"), "a, \"b c\" ,d");

  // A macro in a comment is expanded first but changes nothing.
  EXPECT_EQ(PrepareLine(table, "Key v ; %B%"), "Key v");
}

TEST(MacroTable, RedefineKeepsPositionUndefineRemovesLongNamesNeverMatch) {
  MacroTable table = TableWithEnvironment({});
  DefineMacro(table, "one", "1");
  DefineMacro(table, "Two", "2");
  DefineMacro(table, "ONE", "uno");
  ASSERT_EQ(table.entries.size(), 2u);
  // Redefining under another spelling overwrites name and value in place, so the table still has
  // two entries and ONE keeps the first position.
  EXPECT_EQ(table.entries[0].name, "ONE");
  EXPECT_EQ(table.entries[0].value, "uno");
  UndefineMacro(table, "two");
  EXPECT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(MacroValue(table, "TWO"), "");

  const std::string long_name(40, 'L');
  DefineMacro(table, long_name, "v");
  // A stored name is cut to 31 characters but the name looked up is not, so 40 letters never equal
  // the 31 that were kept.
  EXPECT_EQ(table.entries.back().name, std::string(31, 'L'));
  EXPECT_EQ(MacroValue(table, long_name), "");
}

// Three times 200 characters would make 600. The line keeps the first 200 and 55 of the next 200,
// then stops at 255.
TEST(MacroTable, ExpansionIsCutTo255) {
  MacroTable table = TableWithEnvironment({});
  DefineMacro(table, "BIG", std::string(200, 'b'));
  const std::string line = PrepareLine(table, "%BIG%%BIG%%BIG%");
  EXPECT_EQ(line, std::string(255, 'b'));
}

TEST(MacroTable, ProcessEnvironmentWhenNoLookupIsGiven) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) GTEST_SKIP() << "PATH is not set in this environment";
  MacroTable table;
  // Without a lookup function the table asks the process environment. Such a value is cut to 254
  // characters, one fewer than a prepared line may hold.
  EXPECT_EQ(MacroValue(table, "PATH"), std::string(path).substr(0, 254));
  EXPECT_EQ(MacroValue(table, "KORVANE_SURELY_UNSET_VARIABLE_42"), "");
}

TEST(PreparedLineReader, LineEndsAndPhysicalLineNumbers) {
  // The same five lines in four styles must give the same result. In the mixed one, "\n\r\n" is
  // the end of the first line followed by an empty second line, so a line feed before a carriage
  // return must not be taken as one pair.
  const std::string body[] = {
      "; comment\r\n\r\nFIRST one\r\nDEFINE N 5\r\n\tSECOND %n%\r\n",
      "; comment\n\nFIRST one\nDEFINE N 5\n\tSECOND %n%\n",
      "; comment\r\rFIRST one\rDEFINE N 5\r\tSECOND %n%\r",
      "; comment\n\r\nFIRST one\rDEFINE N 5\r\n\tSECOND %n%",  // mixed, no final line end
  };
  for (const std::string& text : body) {
    TempDir dir;
    WriteFile(dir / "korvane.cfg", text);
    // A new table for each body, so that N has to come from this text and not from the one before.
    MacroTable table = TableWithEnvironment({});
    PreparedLineReader reader(table);
    ASSERT_TRUE(reader.Open(dir / "korvane.cfg"));
    const auto lines = ReadAll(reader);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0], (std::pair<int, std::string>{3, "FIRST one"}));
    EXPECT_EQ(lines[1], (std::pair<int, std::string>{5, "SECOND 5"}));
    // Reaching the end leaves the number at the last line. A closing line end does not begin a
    // sixth one.
    EXPECT_EQ(reader.line_number(), 5);
    EXPECT_TRUE(reader.Close());
  }
}

TEST(PreparedLineReader, TrailingBlankLinesAreCountedAndEndReturnsEmpty) {
  MacroTable table = TableWithEnvironment({});
  PreparedLineReader reader(table);
  reader.OpenText("A\n\n; x\n\n", "mem.cfg");
  std::string line;
  EXPECT_EQ(reader.ReadPreparedLine(&line), LineRead::kLine);
  EXPECT_EQ(line, "A");
  // One call passes the blank line, the comment and the last blank line before it reports the end,
  // so the number jumps from 1 to 4.
  EXPECT_EQ(reader.ReadPreparedLine(&line), LineRead::kEnd);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.line_number(), 4);
  // The end is a lasting state, and further calls are allowed.
  EXPECT_EQ(reader.ReadPreparedLine(&line), LineRead::kEnd);
}

TEST(PreparedLineReader, LongLineKeeps255AndLosesTheRestAcrossReadChunks) {
  // Long enough that the cut line crosses the reader's internal read chunks.
  const std::string long_line = "K " + std::string(10000, 'v') + "TAIL";
  TempDir dir;
  WriteFile(dir / "route.cfg", long_line + "\r\nNEXT\r\n");
  MacroTable table = TableWithEnvironment({});
  PreparedLineReader reader(table);
  ASSERT_TRUE(reader.Open(dir / "route.cfg"));
  const auto lines = ReadAll(reader);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, long_line.substr(0, 255));
  EXPECT_EQ(lines[1], (std::pair<int, std::string>{2, "NEXT"}));
}

TEST(PreparedLineReader, MacrosOfTheConfigurationAreKnownInTheRouteFile) {
  TempDir dir;
  WriteFile(dir / "korvane.cfg", "DEFINE HUB 2:5020/1\nUNDEFINE GONE\n");
  WriteFile(dir / "route.cfg", "Route %hub% 2:*\n");
  MacroTable table = TableWithEnvironment({});
  {
    // The first reader is gone before the second starts. The macros survive because they live in
    // the table that both readers were given.
    PreparedLineReader config(table);
    ASSERT_TRUE(config.Open(dir / "korvane.cfg"));
    // Both lines are directives, so the file yields nothing, and removing a name that was never
    // defined is no error.
    EXPECT_TRUE(ReadAll(config).empty());
  }
  PreparedLineReader route(table);
  ASSERT_TRUE(route.Open(dir / "route.cfg"));
  const auto lines = ReadAll(route);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "Route 2:5020/1 2:*");
}

TEST(PreparedLineReader, OpenMatchesTheNameIgnoringCaseAndFailsForAMissingFile) {
  TempDir dir;
  WriteFile(dir / "KORVANE.CFG", "X 1\n");
  MacroTable table = TableWithEnvironment({});
  PreparedLineReader reader(table);
  ASSERT_TRUE(reader.Open(dir / "korvane.cfg"));
  EXPECT_EQ(ReadAll(reader).size(), 1u);
  PreparedLineReader missing(table);
  EXPECT_FALSE(missing.Open(dir / "none.cfg"));
  std::string line = "x";
  // Reading after a failed Open reports the end, not an I/O error, so the caller has to check what
  // Open returned.
  EXPECT_EQ(missing.ReadPreparedLine(&line), LineRead::kEnd);
}

TEST(PreparedLineReader, ReadErrorIsReported) {
  // Reading this process's memory file from offset 0 fails with an I/O error on Linux.
  const std::string name = "/proc/self/mem";
  MacroTable table = TableWithEnvironment({});
  PreparedLineReader reader(table);
  if (!reader.Open(name)) GTEST_SKIP() << name << " cannot be opened here";
  std::string line = "x";
  EXPECT_EQ(reader.ReadPreparedLine(&line), LineRead::kIoError);
  EXPECT_EQ(line, "");
  // The error stays in force: a second read must not turn into a normal end of file.
  EXPECT_EQ(reader.ReadPreparedLine(&line), LineRead::kIoError);
  EXPECT_EQ(IoErrorText(reader.file_name()), "I/O error in /proc/self/mem");
}

TEST(PreparedLineReader, MessageTexts) {
  EXPECT_EQ(IoErrorText("KORVANE.CFG"), "I/O error in KORVANE.CFG");
  EXPECT_EQ(LineErrorText(12, "route.cfg"), "Error in line 12 of route.cfg");
}

}  // namespace
}  // namespace korvane::test
