// The nodelist compiler's run: command line, configuration, list choice and index building.
// CompilerMain is the whole program; it returns the process exit code.
#pragma once

namespace korvane {

int CompilerMain(int argc, char** argv);

}  // namespace korvane
