// The class of each kind of base.
#include "msgbase/base_of_kind.h"

#include "msgbase/fido_base.h"
#include "msgbase/jam_base.h"

namespace korvane {

std::unique_ptr<MessageBase> MakeMessageBase(BaseKind kind, const MessageBaseOptions& options) {
  if (kind == BaseKind::kJam) return std::make_unique<JamMsgBase>(options);
  return std::make_unique<FidoMsgBase>(options);
}

}  // namespace korvane
