// The scans of a run in their order (dynamic mail first when some waits, the netmail areas, the
// dynamic base again after service messages) and the session they share.
#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "tracker/routing/control_lines.h"
#include "tracker/service/dynamic_base.h"
#include "tracker/outbound/outbound.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/scan/scan.h"

namespace korvane {

namespace {

constexpr char kScanningDynamic[] = "Scanning dynamic mail ...";

void ScanDynamicBase(RunContext& ctx, ScanSession& session) {
  const AreaRecord area = DynamicAreaOf(ctx);
  ConsoleWriteLine("");
  ConsoleWriteLine(kScanningDynamic);
  LogLine(ctx.log, '#', kScanningDynamic);
  if (area.path.empty()) return;  // no dynamic base configured: nothing can wait there
  ScanArea(ctx, session, area, ScanKind::kDynamic);
}

}  // namespace

bool InitScanSession(RunContext& ctx, ScanSession& session, const std::string& current_event) {
  if (!session.packet.file && !InitPacketCache(&session.packet)) return false;
  session.base_options.control_line_hook = MakeControlLineHook(session.lines, ctx.settings);
  session.base_options.fido_route_no_kludge = ctx.settings.FIDOROUTENOKLUDGE;
  session.base_options.debug_dump = ctx.settings.DEBUGDUMP;
  session.routing.current_event = current_event;
  session.service.make_base = MakeDynamicBaseFactory(session.base_options);
  session.service.serial.file_name = ctx.state.home_dir + std::string(kMsgidSerialFileName);
  session.pack_clock = PackClockOfRunStart(ctx.state.run_start, &ctx.tz);
  RegisterBusyFlagCleanup(ctx, session.outbound);
  // Packets are kept open between their appends only where a sync covers them before any mark.
  session.packet.keep_open = ctx.settings.FLUSHPACKETS;
  // Run before the flags go (the cleanups run in reverse): the packets get their times first.
  ctx.exit_cleanups.push_back([&session] { CloseKeptPackets(session.packet); });
  return true;
}

void RunScans(RunContext& ctx, ScanSession& session) {
  if (ctx.state.scan_dynamic_first) ScanDynamicBase(ctx, session);
  for (const AreaRecord& area : ctx.settings.NETMAIL) {
    if (!ctx.state.blank_line_pending) ConsoleWriteLine("");
    const std::string text = "Scanning " + area.path + " ...";
    ConsoleWriteLine(text);
    ctx.state.blank_line_pending = true;
    LogLine(ctx.log, '#', text);
    ScanArea(ctx, session, area, ScanKind::kOrdinary);
  }
  if (ctx.state.rescan_dynamic) {
    session.dynamic_pending = false;
    ScanDynamicBase(ctx, session);
  }
}

}  // namespace korvane
