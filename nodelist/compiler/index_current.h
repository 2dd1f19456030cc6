// Whether the existing index was built from exactly the files the configuration chooses now,
// after the configuration's last change, so that the compiler has nothing to do.
#pragma once

#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

// *current is set when the index need not be built; a file that cannot be opened or closed
// ends the run.
Status CheckIndexCurrent(const CompilerSettings& settings, bool* current);

}  // namespace korvane
