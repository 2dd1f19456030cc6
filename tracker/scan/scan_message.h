// What the scan knows about the message under processing, shared by the files of the scan:
// the open base of the area, the settled addresses, the flags, the route and the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "msgbase/message_base.h"
#include "tracker/packet/packet_writer.h"
#include "tracker/routing/routing.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"
#include "tracker/scan/statistics.h"

namespace korvane {

// The area being scanned: its base object (of either kind), its statistics file, status.
struct ScannedArea {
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
std::string MessageFileOf(const ScannedArea& scan, uint32_t number);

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
struct ScannedMessage {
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
};

// A mark that could not be written: the message's file and the reason on the screen and in the
// log; the message stays as it was and the run ends with 32.
void ReportMarkFailure(RunContext& ctx, const ScannedArea& scan, const ScannedMessage& m,
                       const Status& failed);

// A service message that could not be written to the dynamic base: the area stops with the
// service's reason.
void DynamicBaseFailed(ScanSession& session, ScannedArea& scan);

// The message source the packer and the service messages read the current message through.
MessageSource SourceOf(ScannedArea& scan);
// The answered message for a service message about the current message.
AnsweredMessage AnsweredOf(ScannedArea& scan, const ScannedMessage& m);

// Everything the tracker does with the current message of the area, then the next one.
void ProcessMessage(RunContext& ctx, ScanSession& session, ScannedArea& scan);

// The files of a local attach or request, one field of the subject after the other, in the
// order the message step drives them: each line for a flow or request file planned under the
// node's flag, journaled (the message step's), added and ended, then the field reported.
struct FilePlacing {
  NodeTarget target;
  bool attach = false;   // else a request
  bool update = false;   // an update request: the lines carry the files' times
  std::vector<std::string> fields;
  size_t next = 0;       // the field to plan next
  bool stopped = false;  // a failure stopped the placing (the area status says which)
  // The field in hand: its name, the size counted for an attach, the code of its plan.
  std::string name;
  int64_t size = 0;
  int status = 0;
};

// The target of the destination settled, the subject normalised and split into its fields.
void StartPlacing(RunContext& ctx, ScannedMessage& m, FilePlacing* placing);
// The next field that needs a line of a flow or request file (`line`, its code in
// placing->status): true. The fields before it that need none are placed and reported; false
// when no field is left or the placing stopped.
bool NextFileLine(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                  FilePlacing* placing, NodeLine* line);
// The field in hand reported by its final code (counted, said missing, or the area stopped with
// the outbound's reason).
void EndFileField(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                  FilePlacing* placing, int status);

// The packing of a message for its hop, in the order the message step drives it: the packet
// planned and made ready, the journal line (the message step's), the append, the packet closed
// (a file box's renamed), the end.
struct PacketPlan {
  bool box = false;          // a new packet in the node's file box
  std::string file;          // the packet written (a file box's: its temporary name)
  std::string shown_name;    // the packet's name on the screen (a file box's: its final name)
  std::string stem;          // the node's outbound stem, whose busy flag is held ("" for a box)
  PackRequest request;
};

// The packet for the hop named, its node's flag taken, the packet made ready and held open. True
// when the message is to be journaled and appended; false when it is not packed now, all said
// and the area status set (or the message's hop has no packet).
bool PlanPacket(RunContext& ctx, ScanSession& session, ScannedArea& scan, ScannedMessage& m,
                PacketPlan* plan);
// No journal line could be had: the packet let go, the message stays unsent.
void DropPacket(ScanSession& session, ScannedArea& scan);
// The message appended to the held packet. False when it failed (m.packed says why).
bool AppendToPacket(ScanSession& session, ScannedMessage& m, const PacketPlan& plan);
// After the append: said and counted, the packet closed. True when a file box's packet was
// renamed to its final name (or tried: the area status says how it went).
bool ClosePacket(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                 const PacketPlan& plan, bool packed);
// The end of the packing: the node's flag kept or given back, a file box's temporary packet
// removed on a failure, the traffic log.
void EndPacking(RunContext& ctx, ScanSession& session, ScannedArea& scan, const ScannedMessage& m,
                const PacketPlan& plan);

}  // namespace korvane
