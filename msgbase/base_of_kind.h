// A message base of a kind chosen at run time (an area's FIDO folder or JAM base), seen through
// MessageBase: the one place that knows which class stands for which kind.
#pragma once

#include <memory>

#include "msgbase/control_line_hook.h"
#include "msgbase/message_base.h"

namespace korvane {

// A base of `kind` that reads with `options`; Open names it.
std::unique_ptr<MessageBase> MakeMessageBase(BaseKind kind, const MessageBaseOptions& options = {});

}  // namespace korvane
