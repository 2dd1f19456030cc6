// Appends the current message of an open base to a packet: the packed-message header, the text
// with its FLAGS and routing lines rewritten, the notices, the trace lines and our Via line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/dates.h"
#include "common/strings.h"
#include "common/time_zone.h"
#include "msgbase/message_base.h"
#include "tracker/routing/control_lines.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/core/version.h"

namespace korvane {


// The program as it names itself in Via lines and tear lines.

constexpr uint8_t kBaseKindFido = 0;
constexpr uint8_t kBaseKindJam = 1;

// What the packer, the header block and the traffic log need to know of the current message
// beyond the common MessageBase calls; SourceOfBase fills it from the base.
struct MessageSource {
  MessageBase* base = nullptr;  // open; its current message has been read (OpenMessage)
  uint8_t kind = kBaseKindFido;
  // FIDO: the stored date field's time with seconds, "HH:MM:SS" (FidoMsgBase::GetTimeWithSeconds);
  // "" takes the header's time with ":00".
  std::string time_with_seconds;
  // FIDO: the last-write time of the message's file (FidoMsgBase::MessageFileDate).
  DosDateTime file_date = 0;
  // JAM: the header's dates written and processed (seconds since 1970, local wall clock).
  UnixTime jam_date_written = 0;
  UnixTime jam_date_processed = 0;
  // JAM: the control-line prefix the base built for the message, each line ended by CR; when
  // empty the packer reads it from the text positions below 0.
  std::string jam_control_prefix;
};

// The source of the current message of a base of either kind.
MessageSource SourceOfBase(MessageBase& base);

struct PackRequest {
  MessageSource source;
  NetAddress own_address;         // named in our Via line and in the notices
  std::string via_domain;         // after "@" in the Via line when not empty
  std::string packet_file;        // an existing packet of at least 60 bytes
  bool keep_route = false;        // the routing line is rewritten for the next hop, not dropped
  bool add_via = true;
  NetAddress packed_origin;       // net and node of the packed-message header
  NetAddress packed_destination;  // likewise; for JAM also the INTL, FMPT and TOPT lines
  uint32_t extra_flags = 0;       // FLAGS codes to add
  std::string notice1;
  std::string notice2;
  bool dynamic = false;           // from the dynamic base: "Unpacked from" lines are dropped
  bool keep_open = false;         // the packet may stay open for the next message to it (its
                                  // node's flag stays ours): PacketCache::keep_open decides
};

// The run-wide values the packer reads: the year rules of the run's start and the time zone.
struct PackClock {
  int current_year = 2000;  // the year of the run's start
  int latest_year = 2000;   // current_year, or the year after it when the run started on 31 Dec
  const TimeZone* tz = nullptr;  // nullptr: UTC
  const LocalClock* clock = nullptr;  // nullptr: the system clock
};

// current_year and latest_year of a run that started at `run_start` (local time).
PackClock PackClockOfRunStart(DosDateTime run_start, const TimeZone* tz);

struct PackResult {
  bool ok = false;
  uint32_t text_bytes = 0;  // text bytes written, CRs included, plus 1 for the text's NUL
  std::string from_line;    // after "FROM: " of the first text line that begins so
  std::string to_line;      // after "TO: " likewise
  bool repaired = false;    // the packet ended in a half-written message, which was cut off first
  Status error;             // when not ok: which file failed and why
};

// The message's date as packed: FIDO from GetDate and the time with seconds, JAM from the date
// written, with a year beyond latest_year taken as current_year (from 2000 on).
DateTimeParts PackedMessageDate(const MessageSource& source, const PackClock& clock);

// Our Via line (Ctrl-A, no CR) at the current UTC time and offset.
std::string OwnViaLine(const NetAddress& own, const std::string& via_domain,
                       const PackClock& clock);
// The same for a given UTC time and offset (seconds to add to local time to get UTC).
std::string FormatOwnViaLine(const NetAddress& own, const std::string& via_domain,
                             DosDateTime utc, int32_t utc_offset);

// The FLAGS line to write ("" when none): the captured line (or Ctrl-A "FLAGS") with each code of
// `mask` appended that it does not hold yet.
std::string MergedFlagsLine(const ControlLineState& lines, uint32_t mask);

// The notice line inserted before the first text line.
std::string NoticeLine(const NetAddress& own, const std::string& notice);

// Appends the message, built whole in memory and written with one call. The packet held for it
// (OpenPacketForAppend, CreatePacketForAppend) is used, else it is opened here; it is closed in any
// case, or kept open for the next message to it (request.keep_open). False leaves the packet as it
// was (or, for a failure after writing began, reports that the packet could not be completed).
// lines.route_seen is cleared when the routing command was used.
bool WritePackedMessage(PacketCache& packet, const PackRequest& request, ControlLineState& lines,
                           const PackClock& clock, PackResult* result);

}  // namespace korvane
