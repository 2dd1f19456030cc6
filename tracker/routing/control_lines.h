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
  bool RouteSeen = false;      // a valid "#ROUTE" line; cleared when the packet writer uses it
  std::string RouteLine;     // that line as handed over (no Ctrl-A)
  uint16_t RouteWordIndex = 0; // word of RouteLine that names the next hop (set by RouteNextHop)
  NetAddress RouteNextHop;     // the next hop the routing command names (set by RouteNextHop)
  bool FlagsSeen = false;
  std::string FlagsLine;     // Ctrl-A and the last FLAGS line
  bool IntlSeen = false;
  NetAddress IntlDest;         // the INTL destination; completed by the scan
  bool DomainSeen = false;
  NetAddress DomainDest;
  NetAddress DomainOrig;
  std::vector<NetAddress> ViaPath;  // one address per Via line, text order (CHECKLOOPS only)
  bool ForeignViaSeen = false;  // a Via line that names no address of ours: it came from afar
  std::string MsgidText;     // the MSGID line from its second word on
  std::string ReplyAddrText; // the REPLYADDR line after its first blank
  NetAddress ReplyToAddr;      // 0:0/0.0 when none
  std::string ReplyToName;   // the REPLYTO line from its third word on
  NetAddress UnpackedFrom;     // the node of our own "Unpacked from" line, 0:0/0.0 when none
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
// defaults) counts as no routing command: RouteSeen is cleared. Nothing happens without one.
void RouteNextHop(ControlLineState& state, const Settings& settings, const NetAddress& origin);

// The hook the message bases call with each control line; it fills `state`. Both objects must
// outlive every base that holds the hook.
ControlLineHook MakeControlLineHook(ControlLineState& state, const Settings& settings);

}  // namespace korvane
