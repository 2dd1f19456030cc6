// The tracker's own netmail store: set up at the start of a run, seen as a FIDO area by the
// scan, opened by the service-message writer; and whether mail waits in it.
#pragma once

#include <string>

#include "msgbase/control_line_hook.h"
#include "tracker/core/run_context.h"
#include "tracker/service/service_messages.h"
#include "tracker/core/settings.h"

namespace korvane {

// Before change detection: the dynamic base as an area, scanned first when the previous run
// left dynamic mail pending, and its directory created with every missing level.
void PrepareDynamicBase(RunContext& ctx, bool previous_dynamic_pending);

// The dynamic base seen as a netmail area (FIDO, DYNAMICPATH, no statistics).
AreaRecord DynamicAreaOf(const RunContext& ctx);

// True when the dynamic base holds at least one message file (mail left by a crashed run, or a
// receipt written in the last scan, waits there even without the pending flag).
bool DynamicBaseHasMail(const RunContext& ctx);

// Makes the FIDO base objects through which service messages are written into the dynamic base
// (no control-line hook: writing must not disturb the message under processing).
DynamicBaseFactory MakeDynamicBaseFactory(const MessageBaseOptions& options);

}  // namespace korvane
