// The dynamic base at the start of a run and as an area: its directory made, the pending flag of
// the previous run taken over, the base objects of the service-message writer made.
#include "tracker/service/dynamic_base.h"

#include <memory>

#include "common/files.h"
#include "common/strings.h"
#include "msgbase/fido_base.h"

namespace korvane {

void PrepareDynamicBase(RunContext& ctx, bool previous_dynamic_pending) {
  ctx.state.dynamic_area.path = ctx.settings.DYNAMICPATH;
  // A directory that cannot be made shows up as the base's own error when it is scanned.
  if (!ctx.settings.DYNAMICPATH.empty()) ForceDirectories(ctx.settings.DYNAMICPATH);
  // Mail also waits there without the pending flag: bounces written before a crash, a receipt
  // written by the last scan of the previous run.
  ctx.state.scan_dynamic_first = previous_dynamic_pending || DynamicBaseHasMail(ctx);
}

AreaRecord DynamicAreaOf(const RunContext& ctx) {
  AreaRecord area;
  area.base_type = AreaRecord::kFido;
  area.path = ctx.state.dynamic_area.path.empty() ? ctx.settings.DYNAMICPATH
                                                 : ctx.state.dynamic_area.path;
  return area;
}

bool DynamicBaseHasMail(const RunContext& ctx) {
  const AreaRecord area = DynamicAreaOf(ctx);
  if (area.path.empty()) return false;
  FindSearch search;
  bool found = false;
  for (int r = FindFirstEntry(WithTrailingSlash(area.path) + "*.MSG", 0, &search); r == 0;
       r = FindNextEntry(&search)) {
    if (FidoNumberOfName(search.entry.name) != 0) {
      found = true;
      break;
    }
  }
  FindCloseEntry(&search);
  return found;
}

DynamicBaseFactory MakeDynamicBaseFactory(const MessageBaseOptions& options) {
  MessageBaseOptions plain = options;
  plain.control_line_hook = nullptr;
  return [plain](uint16_t default_zone) -> std::unique_ptr<MessageBase> {
    auto base = std::make_unique<FidoMsgBase>(plain);
    base->SetDefaultZone(default_zone);
    return base;
  };
}

}  // namespace korvane
