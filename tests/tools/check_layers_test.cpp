// tools/check_layers.py: the project's own includes all look down, and on small trees the script
// finds an include that climbs, two folders that include each other and a folder on no floor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Runs tools/check_layers.py under python3 and judges it by exit code and printed text, first on
// the project's own source tree, then on small trees built in temp folders. CheckLayers assembles
// the command line for both tests, and both skip, or fail under CI=true, when no python3 is found.
std::string Python() { return FindPeerProgram("python3"); }

// Extra options go before the root, so {"--graph"} yields the script, --graph, then the folder to
// check.
RunResult CheckLayers(const std::string& root, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {SourceDir() + "/tools/check_layers.py"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(root);
  return RunProgram(Python(), args);
}

TEST(Layers, IncludesLookDown) {
  KORVANE_REQUIRE_OR_SKIP(!Python().empty(), "python3 is not installed");
  const RunResult r = CheckLayers(SourceDir(), {"--graph"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("every include looks down"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("floors of tracker/"), std::string::npos) << r.out;
}

// A tree of two scopes: the top floors a < b, and inside b the floors low < (left, right) < high.
constexpr char kLayout[] =
    "# floors\n"
    "```floors .\n"
    "a\n"
    "b\n"
    "```\n"
    "```floors b\n"
    "low\n"
    "left right  # side by side\n"
    "high\n"
    "```\n";

// `says` is matched as a substring, so a case passes whatever else the script prints around it.
struct LayerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  int exit_code;
  std::string says;  // a piece of the output
};

TEST(Layers, FaultsInSmallTrees) {
  KORVANE_REQUIRE_OR_SKIP(!Python().empty(), "python3 is not installed");
  // Both targets lie below b/left, b/right and b/high, so appending these lines to a file there
  // adds no fault.
  const std::string sound_b = "#include \"b/low/l.h\"\n#include \"a/x.h\"\n";
  // Expected messages carry line numbers: in b/low/m.cpp the climbing include follows an include
  // and a blank line, hence ":3". That case also holds a sound include, which must not be what is
  // reported.
  const std::vector<LayerCase> cases = {
      {"every include looks down",
       {{"b/high/h.cpp", "#include \"b/left/p.h\"\n#include \"b/right/q.h\"\n" + sound_b},
        {"b/left/p.h", sound_b}, {"b/right/q.h", sound_b}},
       0, "every include looks down"},
      {"a lower top-level folder includes a higher one",
       {{"a/y.cpp", "#include \"b/low/l.h\"\n"}}, 1,
       "a/y.cpp:1: a/ includes b/low/l.h from b/, a higher floor"},
      {"a stage includes the floor above it",
       {{"b/low/m.cpp", "#include \"a/x.h\"\n\n#include \"b/high/h.h\"\n"}}, 1,
       "b/low/m.cpp:3: b/low/ includes b/high/h.h from b/high/, a higher floor"},
      {"folders side by side include each other",
       {{"b/left/p.cpp", "#include \"b/right/q.h\"\n"}, {"b/right/q.cpp", "#include \"b/left/p.h\"\n"}},
       1, "b/left/ and b/right/ include each other (b/left/p.cpp:1, b/right/q.cpp:1)"},
      {"one folder includes the one beside it",
       {{"b/right/q.cpp", "#include \"b/left/p.h\"\n"}}, 1,
       "b/right/ includes b/left/p.h from b/left/, which stands beside it"},
      {"a folder on no floor",
       {{"b/new/n.cpp", "#include \"b/low/l.h\"\n"}}, 1,
       "folder b/new/ stands on no floor of docs/layout.md"},
      {"an include that names no file",
       {{"b/high/h.cpp", "#include \"b/low/gone.h\"\n"}}, 1,
       "b/high/h.cpp:1: includes b/low/gone.h, which is no file of the tree"},
      {"tests may include any floor",
       {{"tests/t_test.cpp", "#include \"b/high/h.h\"\n#include \"a/x.h\"\n"}}, 0,
       "every include looks down"},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's files from affecting the next.
    TempDir dir;
    WriteFile(dir / "docs/layout.md", kLayout);
    // These stubs give the cases' includes real targets. b/low/gone.h is deliberately not among
    // them, so only that case meets an include without a file.
    for (const char* f : {"a/x.h", "b/low/l.h", "b/left/p.h", "b/right/q.h", "b/high/h.h"}) {
      WriteFile(dir / f, "#pragma once\n");
    }
    // Written after the stubs because a case may replace one: the first case gives b/left/p.h and
    // b/right/q.h includes of their own.
    for (const auto& [path, content] : c.files) WriteFile(dir / path, content);
    const RunResult r = CheckLayers(dir.path());
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace korvane::test
