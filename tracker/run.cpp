// The tracker's run sequence.
#include "tracker/run.h"

namespace korvane {

int TrackerMain(int, char**) { return 0; }

}  // namespace korvane
