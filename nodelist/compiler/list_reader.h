// Reading one nodelist or override list in 32000-byte chunks and putting the records of its
// keyword lines into the record list.
#pragma once

#include <cstdint>

#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

Status ReadListFile(CompilerContext& ctx, const ListEntry& entry, uint8_t file_number);

}  // namespace korvane
