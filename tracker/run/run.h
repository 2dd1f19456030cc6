// The tracker's run: start-up, the order of work and the end with an exit code.
// TrackerMain is the whole program; it returns the process exit code.
#pragma once

namespace korvane {

int TrackerMain(int argc, char** argv);

}  // namespace korvane
