// The %NAME% macros of a run: defined by DEFINE lines of the configuration and route files and
// looked up, when the table lacks a name, in the environment. The run context holds the table.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

struct MacroEntry {
  std::string name;   // upper case, at most 31 characters
  std::string value;
};

// The macros of a run, in the order of their first definition. One table serves the
// configuration file and then the route file, so macros defined in the first are known in the
// second. It lives in the run's context; nothing empties it during a run.
struct MacroTable {
  std::vector<MacroEntry> entries;
  // Looks up names the table does not hold; when empty, the process environment is used.
  // Tests set it to a fixed map.
  std::function<std::string(const std::string& name)> environment;
};

inline constexpr std::size_t kMaxMacroName = 31;

}  // namespace korvane
