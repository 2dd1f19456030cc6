// The netmail area scan: every message of an area or of the dynamic base read, settled, routed,
// packed or placed, reported and marked; and the scans of a run in their order.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/dates.h"
#include "msgbase/control_line_hook.h"
#include "tracker/routing/control_lines.h"
#include "tracker/core/flavour.h"
#include "tracker/core/screen_lines.h"
#include "tracker/outbound/outbound.h"
#include "tracker/scan/pack_commit.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_writer.h"
#include "tracker/routing/routing.h"
#include "tracker/core/run_context.h"
#include "tracker/service/service_messages.h"
#include "tracker/core/settings.h"

namespace korvane {

// Area status codes of the scan itself (the outbound's and the bases' codes pass through).
inline constexpr uint32_t kScanCreatePacketFailed = 380;
inline constexpr uint32_t kScanPackFailed = 381;
inline constexpr uint32_t kScanDynamicBaseFailed = 390;
inline constexpr uint32_t kScanNodeBusy = 700;

enum class ScanKind {
  kOrdinary,  // a netmail area of the configuration
  kDynamic,   // the dynamic base: listed in full, packed mail deleted, no bounces
};

// What the scans of one run share beyond the run context: the packet file, the outbound's held
// flags, the control lines of the message under processing (filled by the bases' hook), the
// routing state, the service-message writer and the event values the scan reads and sets.
// Built once by InitScanSession and never moved (the hook and the sinks point into it).
struct ScanSession {
  ScanSession() = default;
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  PacketCache packet;
  OutboundState outbound;
  ControlLineState lines;
  RoutingState routing;
  ServiceMessages service;
  MessageBaseOptions base_options;  // with the control-line hook into `lines`
  PackClock pack_clock;
  PackCommit commit;  // the journal and the marks waiting for a flush

  // From the event handling: the FIDO listing leaves out files older than this (0: all).
  DosDateTime fast_rescan_since = 0;
  // Set when dynamic mail stayed unsent for a busy node; saved in the current event record.
  bool dynamic_pending = false;
};

// Sets up the session after the configuration was read: packet buffer, hook, routing event,
// the dynamic base's writer, the busy-flag release on every exit. False when the packet buffer
// cannot be had.
bool InitScanSession(RunContext& ctx, ScanSession& session, const std::string& current_event);

// Scans one area (or the dynamic base) from its first message to its end.
void ScanArea(RunContext& ctx, ScanSession& session, const AreaRecord& area, ScanKind kind);

// The scans of the run: the dynamic base when mail waits in it, every netmail area in order, and
// the dynamic base again when service messages were written.
void RunScans(RunContext& ctx, ScanSession& session);

// ---- Pieces of the scan, exposed for tests ----

// The suffix of a message's report line: " via NUL" / " via <hop>", the zone gate's net/node, the flavour,
// the attach's Kill/File or Trunc/File, " Kill".
struct ReportParts {
  NetAddress hop;
  NetAddress intl_dest;
  bool zone_gated = false;
  NetAddress routing_destination;
  Flavour hop_flavour = Flavour::Normal;
  bool attach = false;
  bool kill_file = false;
  bool truncate_file = false;
  bool deleted = false;
};
std::string ReportSuffix(const ReportParts& parts);

// The originator notice put into a packed message whose origin fails the nodelist check.
std::string OriginatorNotice(const NetAddress& origin, const std::string& reason);

// A file name of an attach or request as shown on screen and in the log: bytes below 32 (which
// no file name carries, so the outbound refuses the name) shown as "?".
std::string ShownFileName(const std::string& name);

}  // namespace korvane
