// The tracker's home directory: the KORVANE environment variable, else the program's own folder.
// It always ends in "/"; the configuration, the event file and the repack flag file live there.
#pragma once

#include <string>

namespace korvane {

std::string FindHomeDir();

}  // namespace korvane
