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

// Whether a directory entry's name fits a specification: -1 when not, else the number of its
// extension for a .999 or .### specification (0 for a wildcard one).
int ListSpecNumber(const std::string& spec, const std::string& name);

// The index of the chosen candidate for a specification (no directory), -1 when none fits.
// Candidates are considered in the given order; ties keep the earlier one.
int PickListFile(const std::string& spec, const std::vector<ListCandidate>& candidates,
                 bool by_number);

// The value of a list keyword (kind 0 to 3; network and region lists carry a zone after the
// specification): chooses the file and appends its ListEntry.
Status ChooseListFile(const std::string& value, int kind, CompilerSettings* settings,
                      CompilerLog* log);

// The regular files of the nodelist directory in name order, with their local dates.
std::vector<ListCandidate> ListDirectoryFiles(const CompilerSettings& settings);

// Fills the size and UTC date of the entry's file (its name in the nodelist directory); a
// file beyond the index's reach ends the run.
Status DescribeListFile(const CompilerSettings& settings, ListEntry* entry);

}  // namespace korvane
