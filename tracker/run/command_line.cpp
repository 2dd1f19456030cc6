// Option matching: options with a value are known by their first two characters, the others
// only as the whole argument; the tests compare the upper-case copy, values come as typed.
#include "tracker/run/command_line.h"

#include "common/address.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/core/version.h"

namespace korvane {

namespace {

// Turns the argument list into CmdOptions in one pass from left to right, and builds the help and
// version text. A later value option overwrites an earlier one of the same kind. The help text
// names the configuration file known at that moment, so a /C counts there only when it stands
// before the help request. Help and a /# address that does not parse return at once, with the
// options set so far left in place. AsksForVersion is a separate pass that changes nothing, so it
// can run first.
constexpr std::size_t kMaxForcedEvent = 31;

}  // namespace

const std::vector<std::string>& UsageLines() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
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
      "    --help | -h   --  Help",
      "    -V            --  Show the version (also --version)",
      "",
  };
  return lines;
}

std::vector<std::string> UsageWhereLines(const std::string& home_dir,
                                         const std::string& config_name) {
  const bool from_env = !GetEnv("KORVANE").empty();
  // A name with a slash is shown as it stands. Any other is joined to home_dir without a
  // separator, so home_dir must end in "/": "/ftn/" and "a.cfg" give "/ftn/a.cfg".
  const std::string config =
      config_name.find('/') != std::string::npos ? config_name : home_dir + config_name;
  return {
      "Home directory:      " + home_dir +
          (from_env ? " (from KORVANE)" : " (KORVANE is not set: the program's folder)"),
      "Configuration file:  " + config,
  };
}

void ShowUsage(const std::string& home_dir, const std::string& config_name) {
  for (const std::string& line : UsageLines()) ConsoleWriteLine(line);
  for (const std::string& line : UsageWhereLines(home_dir, config_name)) ConsoleWriteLine(line);
}

std::string VersionLine() { return "korvane " + std::string(kVersionNumber); }

bool AsksForVersion(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const std::string upper = UpperCaseStr(CutText(arg));
    if (upper == "--VERSION" || upper == "-V") return true;
  }
  return false;
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& args, CmdOptions& options,
                                   const std::function<void(const std::string&)>& log_error,
                                   const std::string& home_dir) {
  bool illegal_seen = false;
  for (const std::string& typed : args) {
    const std::string arg = CutText(typed);
    const std::string upper = UpperCaseStr(arg);
    // The size test keeps substr from throwing on a one-character argument such as "?". "/T12"
    // gives "12", and a bare "/T" gives an empty value.
    const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
    bool legal = true;
    if (upper == "?" || upper == "/?" || upper == "-?" || upper == "--HELP" || upper == "-H") {
      ShowUsage(home_dir, options.config_file_name);
      return CommandLineResult::kHelpShown;
    } else if (upper.starts_with("/C")) {
      // A bare /C is legal and leaves the name already in the options.
      if (arg.size() > 2) options.config_file_name = StripQuotes(TrimBlanks(value));
    } else if (upper.starts_with("/E")) {
      // A bare /E counts as given too, with an empty event value.
      options.event_given = true;
      options.forced_event = CutText(UpperCaseStr(value), kMaxForcedEvent);
    } else if (upper.starts_with("/R")) {
      // A bare /R stands for the mask "*". The options change only after the mask has parsed, so a
      // bad one leaves an earlier /R in force.
      const std::string mask_text = value.empty() ? std::string("*") : value;
      NetAddress mask;
      if (ParseAddressMask(mask_text, ZeroAddress, true, &mask)) {
        options.repack_mask = mask_text;
        options.repack_given = true;
      } else {
        legal = false;
      }
    } else if (upper == "/K") {
      options.kill_empty = true;
    } else if (upper.starts_with("/#")) {
      NetAddress address;
      if (ParseAddress(value, ZeroAddress, &address)) {
        options.query_text = value;
        options.query_given = true;
      } else {
        // The user asked for a read-only answer: a typing error must not become a mail run.
        ConsoleWriteLine("Illegal address: " + value);
        ConsoleWriteLine("");
        ShowExitReason("Illegal address: " + value);
        return CommandLineResult::kBadQuery;
      }
    } else if (upper == "/O") {
      options.old_index = true;
    } else if (upper == "/S") {
      options.force_rescan = true;
    } else if (upper.starts_with("/T")) {
      int32_t number = 0;
      // Task numbers start at 1: "/T0" is reported as illegal and leaves task_number alone.
      if (ParseInt(value, &number) && number >= 1) {
        options.task_number = number;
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
  // Reached only when no argument ended the loop early, so help and a bad query never add this
  // line.
  if (illegal_seen) ConsoleWriteLine("");
  return CommandLineResult::kGoOn;
}

}  // namespace korvane
