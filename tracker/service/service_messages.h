// The netmail the tracker writes itself into its dynamic base: loop and bad-destination bounces
// and audit receipts, with their quotation, MSGID serials and the header block of the traffic log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/dates.h"
#include "common/strings.h"
#include "msgbase/message_base.h"
#include "tracker/routing/control_lines.h"
#include "tracker/packet/packet_writer.h"

namespace korvane {

struct RunContext;

constexpr uint32_t kStatusDynamicBase = 390;

// The file in home_dir that keeps the last MSGID serial used, so that serials never repeat
// between runs however close together they start.
inline constexpr std::string_view kMsgidSerialFileName = "KORMSGID.DAT";

struct MsgidSerial {
  std::string file_name;  // home_dir + kMsgidSerialFileName; empty: the clock alone
  bool started = false;
  uint32_t next = 0;
  Status error;  // the first failure to keep the file up to date, until the writer reports it
};

// The next serial: the larger of the one after the last used (this run or, through the file,
// any earlier run or other task) and, at the first call, the current DosDateTime as a number.
uint32_t NextMsgidSerial(MsgidSerial& serial, const LocalClock& clock = SystemClock());

// From, to, subject and rule lines that describe a message in quotations and the traffic log.
struct HeaderBlock {
  std::string from_line;
  std::string to_line;
  std::string subject_line;
  std::string rule_line;
};

// The width of the header block in service messages and in the traffic log.
inline constexpr size_t kHeaderBlockWidth = 80;

HeaderBlock FormatHeaderBlock(const MessageSource& source, const NetAddress& origin,
                              const NetAddress& destination, const NetAddress& via,
                              bool pretty_mail, size_t max_length, const PackClock& years);

// Makes the object of the dynamic base (a FidoMsgBase with the given default zone), not opened.
using DynamicBaseFactory = std::function<std::unique_ptr<MessageBase>(uint16_t default_zone)>;

// The service message being written and the run's serial counter.
struct ServiceMessages {
  DynamicBaseFactory make_base;
  MsgidSerial serial;
  std::unique_ptr<MessageBase> current;  // open from a successful start to the finish
  Status error;  // why the last start or finish gave kStatusDynamicBase: the file and the reason
};

struct ServiceRequest {
  NetAddress own_address;    // OwnAddressInZone(origin of the answered message)
  NetAddress to_address;     // the answered message's origin
  std::string to_name;     // its from name
  std::string subject;
  std::string msgid_text;      // msgid_text of the answered message
  std::string replyaddr_text;  // reply_addr_text
  NetAddress replyto_address;    // reply_to_addr
  std::string replyto_name;    // reply_to_name
  bool receipt = false;
  uint32_t flags_mask = 0;
  bool to_sysop = false;
};

// The answered message: the current message of the scanned base and what the scan knows of it.
struct AnsweredMessage {
  MessageSource source;
  NetAddress origin;
  NetAddress destination;         // shown in the quotation's to line
  NetAddress packed_destination;  // " via " in the to line when it differs
  bool program = false;           // PGM: answered as SysOp
  bool return_receipt = false;    // the answered message is itself a receipt
};

// 0, or kStatusDynamicBase when the dynamic base cannot be prepared or the message not begun.
uint32_t StartServiceMessage(ServiceMessages& sm, RunContext& ctx, const ServiceRequest& request);
void WriteServiceLine(ServiceMessages& sm, const std::string& line);
void QuoteAnswered(ServiceMessages& sm, RunContext& ctx, const AnsweredMessage& answered,
                   bool full_quoting);
uint32_t FinishServiceMessage(ServiceMessages& sm);

// The request of every kind before its subject is set, from the answered message's header and
// control lines.
ServiceRequest ServiceRequestFor(const NetAddress& own_address, const AnsweredMessage& answered,
                                 const ControlLineState& lines);

// The three kinds, each started, filled and finished; the scan then sets rescan_dynamic.
uint32_t WriteLoopBounce(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                         const AnsweredMessage& answered, const ControlLineState& lines,
                         const NetAddress& intl_dest);
// reason: PassesNodelistCheck's ("INCORRECT", "UNLISTED", "DOWN"); destination: the one used for
// routing (zone gate or boss node where the routing replaced it).
uint32_t WriteBadDestinationBounce(ServiceMessages& sm, RunContext& ctx,
                                   const NetAddress& own_address, const AnsweredMessage& answered,
                                   const ControlLineState& lines, const std::string& reason,
                                   const NetAddress& destination, bool zone_gated,
                                   const std::vector<std::string>& nodelist_names);
uint32_t WriteAuditReceipt(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                           const AnsweredMessage& answered, const ControlLineState& lines,
                           const NetAddress& hop);

// The name our service messages are written from.
inline constexpr std::string_view kServiceFromName = "Korvane";

// The answer to a PING that reached own_address (the address it was sent to): where and when
// it arrived, and the whole original with every control and Via line.
uint32_t WritePingReply(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                        const AnsweredMessage& answered, const ControlLineState& lines,
                        const std::string& utc_time);
// The notice of a PING passing through: our address, when, the next hop and its flavour.
uint32_t WriteTraceNotice(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                          const AnsweredMessage& answered, const ControlLineState& lines,
                          const std::string& utc_time, const NetAddress& hop,
                          const std::string& flavour);

// The lines shown and logged before a bad-destination bounce; true when the bounce is to be
// written. origin_reason is empty when the origin passed PassesNodelistCheck.
bool ReportBadDestination(RunContext& ctx, const NetAddress& origin, const NetAddress& intl_dest,
                          bool zone_gated, const std::string& dest_reason,
                          const std::string& origin_reason, bool origin_is_own);

}  // namespace korvane
