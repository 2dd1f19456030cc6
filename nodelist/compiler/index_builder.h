// Writing the index: NODEF with every list file read in between, then NODEX from the record
// list, both under temporary names that replace the old index only once both are complete.
#pragma once

#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

// Writes "nodef.$$$" and reads every listed file (nodelists first, then override lists).
Status BuildNodef(CompilerContext& ctx);
// Writes "nodex.$$$" from the record list, ending in the zero record.
Status BuildNodex(CompilerContext& ctx);
// Renames the finished temporary files over the index, NODEX first.
Status InstallIndex(CompilerContext& ctx);
// Deletes the temporary files of a failed run.
void DeleteTempFiles(CompilerContext& ctx);

}  // namespace korvane
