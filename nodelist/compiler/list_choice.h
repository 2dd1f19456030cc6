// Choosing the file behind a list keyword: the newest (or highest-numbered) file of a .999,
// .### or wildcard specification in the nodelist directory.
#pragma once

#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "nodelist/compiler/compiler_settings.h"
#include "nodelist/compiler/compiler_status.h"

namespace korvane {

// A directory entry that may be chosen.
struct ListCandidate {
  std::string name;
  DosDateTime date = 0;
};

// The index of the chosen candidate for a specification (no directory), -1 when none fits.
// Candidates are considered in the given order; ties keep the earlier one.
int PickListFile(const std::string& spec, const std::vector<ListCandidate>& candidates,
                 bool by_number);

// The value of a list keyword (kind 0 to 3; network and region lists carry a zone after the
// specification): chooses the file and appends its ListEntry.
Status ChooseListFile(const std::string& value, int kind, CompilerSettings* settings,
                      CompilerLog* log);

}  // namespace korvane
