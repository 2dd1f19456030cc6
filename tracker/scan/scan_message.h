// What the scan knows about the message under processing, shared by the files of the scan:
// the open base of the area, the settled addresses, the flags, the route and the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/address.h"
#include "msgbase/message_base.h"
#include "tracker/routing/routing.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"
#include "tracker/scan/statistics.h"

namespace korvane {

// The area being scanned: its base object (of either kind), its statistics file, status.
struct AreaScan {
  const AreaRecord* area = nullptr;
  bool dynamic = false;
  std::unique_ptr<MessageBase> base;
  StatisticsFile stats;
  uint32_t status = 0;
  Status error;  // what set the status, when known: the file and the OS reason
  // Messages that would not open: the reason of the last one said, and how many more met it
  // without a line of their own (a folder that refuses them all gives one line, not hundreds).
  int open_error = 0;
  uint32_t open_failures_unsaid = 0;
  std::string open_reason;
};

// The file of message `number` of the area: its own file in a FIDO folder, else the base and
// the number.
std::string MessageFileOf(const AreaScan& scan, uint32_t number);

// " (<reason>: <file>)": the OS reason of `failed` with the file it concerns.
std::string OsReasonSuffix(const Status& failed, const std::string& file);

// The flags of a message beyond the routing flags.
struct ScanFlags {
  bool sent = false;
  bool in_transit = false;
  bool locked = false;
  bool kill_sent = false;
  bool kill_file = false;
  bool truncate_file = false;
  bool orphan = false;
  bool netmail_type = true;
  bool program = false;
  bool return_receipt = false;
  bool echomail = false;
};

// Everything about one message; rebuilt for each.
struct MessageWork {
  uint32_t number = 0;
  NetAddress origin;
  NetAddress destination;   // settled; the routing destination once DecideRoute ran
  NetAddress packed_destination;
  NetAddress intl_dest;
  bool zone_gated = false;
  std::string subject;
  MessageFlags flags;
  ScanFlags scan;
  bool local = false;
  bool routed = false;      // DecideRoute chose a hop (0:0/0.0 means no route)
  RouteDecision decision;
  NetAddress hop = ZeroAddress;
  Flavour hop_flavour = Flavour::Normal;
  bool handled = false;
  bool bounced = false;
  bool bounce_written = false;  // a bad-destination bounce went into the dynamic base
  bool kill_bounced = false;
  std::string notice1;
  std::string notice2;
  bool add_via = true;
  PackResult packed;
  bool journaled = false;    // a journal line stands for this message until its mark
};

// A mark that could not be written: the message's file and the reason on the screen and in the
// log; the message stays as it was and the run ends with 32.
void ReportMarkFailure(RunContext& ctx, const AreaScan& scan, const MessageWork& m,
                       const Status& failed);

// A service message that could not be written to the dynamic base: the area stops with the
// service's reason.
void DynamicBaseFailed(ScanSession& session, AreaScan& scan);

// The message source the packer and the service messages read the current message through.
MessageSource SourceOf(AreaScan& scan);
// The answered message for a service message about the current message.
AnsweredMessage AnsweredOf(AreaScan& scan, const MessageWork& m);

// Everything the tracker does with the current message of the area, then the next one.
void ProcessMessage(RunContext& ctx, ScanSession& session, AreaScan& scan);

// The files of a local attach or request placed into the destination's outbound or
// file box. Sets the area status on a failure that stops the area.
void PlaceFiles(RunContext& ctx, ScanSession& session, AreaScan& scan, MessageWork& m);

// The packet for the hop created or extended and the message appended.
void PackForHop(RunContext& ctx, ScanSession& session, AreaScan& scan, MessageWork& m);

}  // namespace korvane
