// The nodelist index at the start and the end of a tracker run: opening it with the result
// reported on screen and in the log (or the run going on without it), and closing it.
#pragma once

#include <string>

#include "common/status.h"
#include "tracker/core/run_context.h"

namespace korvane {

// Opens the index of NODELIST with the greatest age MAXINDEXAGE days and acts on the result:
// goes on with it, goes on without it (the no-index banner), or shows and logs why it cannot and
// returns Status::Error(8, text): the run then ends.
Status OpenIndexAtStart(RunContext& ctx);
// Closes the index; a failure is shown, logged and returned with code 8.
Status CloseIndexAtEnd(RunContext& ctx);

// The line of the no-index banner, plain or drawn with code-page-866 box characters.
std::string NoIndexBannerLine(bool pretty);
// The line under the banner that names the folder the index was looked for in.
std::string IndexFolderLine(const std::string& nodelist_folder);

}  // namespace korvane
