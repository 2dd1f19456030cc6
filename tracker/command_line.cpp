// Option matching: options with a value are known by their first two characters, the others
// only as the whole argument; the tests compare the upper-case copy, values come as typed.
#include "tracker/command_line.h"

#include "common/address.h"
#include "common/platform.h"
#include "common/strings.h"

namespace korvane {

namespace {

// Goes through the arguments once, each judged on its own, so a repeated option overwrites the
// earlier value and an illegal one leaves the options as they were. A help request returns from
// the middle of the loop: arguments after it are not looked at, and those before it have already
// taken effect.
constexpr std::size_t kMaxForcedEvent = 31;

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> lines = {
      "",
      "Syntax:   KORVANE [options]",
      "",
      "",
      "Options are:",
      "",
      "    ? | /? | -?   --  Help",
      "    /Cfile        --  Set configuration file",
      "    /Eevent       --  Set current event",
      "    /K            --  Kill empty outbounds",
      "    /O            --  Force work with old index",
      "    /R[mask]      --  Repack mail",
      "    /S            --  Force rescan mail",
      "    /Tnumber      --  Set task number",
      "    /#[addr]      --  Get nodelist info",
      "",
  };
  return lines;
}

void ShowUsage() {
  for (const std::string& line : UsageLines()) ConsoleWriteLine(line);
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& args, CmdOptions& options,
                                   const std::function<void(const std::string&)>& log_error) {
  bool illegal_seen = false;
  for (const std::string& typed : args) {
    const std::string arg = CutText(typed);
    const std::string upper = UpperCaseStr(arg);
    const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
    bool legal = true;
    if (upper == "?" || upper == "/?" || upper == "-?") {
      ShowUsage();
      return CommandLineResult::kHelpShown;
    } else if (upper.starts_with("/C")) {
      // A bare /C keeps the name already set. Blanks go first so that the quotes are at the ends
      // when they are stripped.
      if (arg.size() > 2) options.ConfigFileName = StripQuotes(TrimBlanks(value));
    } else if (upper.starts_with("/E")) {
      // A bare /E still counts as given, with an empty event; "/Enight" gives "NIGHT".
      options.EventGiven = true;
      options.ForcedEvent = CutText(UpperCaseStr(value), kMaxForcedEvent);
    } else if (upper.starts_with("/R")) {
      // A bare /R means the mask "*". The parsed mask serves only as a check; the options keep the
      // text.
      const std::string mask_text = value.empty() ? std::string("*") : value;
      NetAddress mask;
      if (ParseAddressMask(mask_text, ZeroAddress, true, &mask)) {
        options.RepackMask = mask_text;
        options.RepackGiven = true;
      } else {
        legal = false;
      }
    } else if (upper == "/K") {
      // Compared as a whole, so "/KX" is illegal.
      options.KillEmpty = true;
    } else if (upper.starts_with("/#")) {
      NetAddress address;
      if (ParseAddress(value, ZeroAddress, &address)) {
        options.QueryText = value;
        options.QueryGiven = true;
      } else {
        legal = false;
      }
    } else if (upper == "/O") {
      options.OldIndex = true;
    } else if (upper == "/S") {
      options.ForceRescan = true;
    } else if (upper.starts_with("/T")) {
      int32_t number = 0;
      // "/T0" fails the range test, is reported, and leaves TaskNumber unchanged.
      if (ParseInt(value, &number) && number >= 1) {
        options.TaskNumber = number;
      } else {
        legal = false;
      }
    } else {
      legal = false;
    }
    if (!legal) {
      const std::string text = "Illegal option: " + upper;
      ConsoleWriteLine(text);
      log_error(text);
      illegal_seen = true;
    }
  }
  if (illegal_seen) ConsoleWriteLine("");
  return CommandLineResult::kGoOn;
}

}  // namespace korvane
