// The waiting nodelist diffs of the NODEDIFF masks applied before the build: each nodelist is
// brought forward along its chain of diffs and the result written beside it.
#pragma once

#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

// For every nodelist of the configuration, applies the diffs whose first line matches it, one
// after the other, checks each result's CRC, writes the last one (temporary file, then renamed
// to the list's name with the diff's extension), removes the old list unless KEEPOLDLIST, and
// makes the configuration name the new one. A diff that fails, or a diff newer than the lists
// that fits none of them, ends the run with kTavNodediffFailed before anything is written.
Status ApplyWaitingDiffs(CompilerContext& ctx);

}  // namespace korvane
