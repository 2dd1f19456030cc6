// The control lines of the message being processed: routing command, FLAGS, INTL, DOMAIN, the
// Via path for loop checks, MSGID and reply data, filled while a base opens the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/strings.h"
#include "msgbase/control_line_hook.h"
#include "tracker/core/settings.h"

namespace korvane {

// One record per message under processing; emptied before each message.
struct ControlLineState {
  bool route_seen = false;           // a valid "#ROUTE" line; the packet writer clears it on use
  std::string route_line;            // that line as handed over (no Ctrl-A)
  uint16_t route_word_index = 0;     // the word of route_line naming the hop (set by FindRouteHop)
  NetAddress route_hop;              // the next hop the routing command names (set by FindRouteHop)
  bool flags_seen = false;
  std::string flags_line;            // Ctrl-A and the last FLAGS line
  bool intl_seen = false;
  NetAddress intl_dest;              // the INTL destination; completed by the scan
  bool domain_seen = false;
  NetAddress domain_dest;
  NetAddress domain_orig;
  std::vector<NetAddress> via_path;  // one address per Via line, text order (CHECKLOOPS only)
  bool foreign_via_seen = false;     // a Via line that names no address of ours: it came from afar
  std::string msgid_text;            // the MSGID line from its second word on
  std::string reply_addr_text;       // the REPLYADDR line after its first blank
  NetAddress reply_to_addr;          // 0:0/0.0 when none
  std::string reply_to_name;         // the REPLYTO line from its third word on
  NetAddress unpacked_from;          // the node of our own "Unpacked from" line, 0:0/0.0 when none
};

// The exact start of the line that the unpacker writes into a message it takes out of a packet
// (after the Ctrl-A): "KVR", byte F9 and "Unpacked from ", then the node's address.
inline constexpr std::string_view kUnpackedFromPrefix = "KVR\xF9Unpacked from ";

// Empties the record before the next message.
void ResetControlLines(ControlLineState& state);

// Takes one control line (without its Ctrl-A) into the record; lines of other kinds and lines
// of a known kind but the wrong form are ignored.
void ReadControlLine(ControlLineState& state, const Settings& settings, const std::string& line);

// A routing line ("#ROUTE ..."): kept when no routing command was kept yet and every word after
// the keyword is an address.
void CaptureRouteLine(ControlLineState& state, const std::string& line);

// True when the line begins with a routing keyword ("#ROUTE " or "#ROUTE: ", any case).
bool IsRouteLine(std::string_view line);

// Finds the next hop of the routing command: the own addresses at its start are skipped and the
// first other system is the hop (points dropped with ROUTE3D). A command that names no foreign
// system (a bare "#ROUTE", only own addresses, a word that does not parse with the origin's
// defaults) counts as no routing command: route_seen is cleared. Nothing happens without one.
void FindRouteHop(ControlLineState& state, const Settings& settings, const NetAddress& origin);

// The hook the message bases call with each control line; it fills `state`. Both objects must
// outlive every base that holds the hook.
ControlLineHook MakeControlLineHook(ControlLineState& state, const Settings& settings);

}  // namespace korvane
