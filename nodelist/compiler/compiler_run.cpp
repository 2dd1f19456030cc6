// The nodelist compiler's run.
#include "nodelist/compiler/compiler_run.h"

namespace korvane {

int CompilerMain(int, char**) { return 0; }

}  // namespace korvane
