// What a message base hands on while it opens a message: every control line (without Ctrl-A)
// goes to one hook, and the settings that change how a base reads come in one plain struct.
#pragma once

#include <functional>
#include <string>

namespace korvane {

// Called once per control line, in text order, with the line as read (no leading Ctrl-A).
using ControlLineHook = std::function<void(const std::string& line)>;

// Built once at start-up and given to every base object the run constructs.
struct MessageBaseOptions {
  ControlLineHook control_line_hook;  // empty: control lines go nowhere
  bool fido_route_no_kludge = false;  // FIDOROUTENOKLUDGE: a plain "#ROUTE" line counts too
  bool debug_dump = false;            // DEBUGDUMP: header lines appended to the dump file
  std::string debug_dump_file = "SCANDUMP.KVR";  // relative: in the current directory
};

}  // namespace korvane
