// korvane: the netmail tracker's program entry.
// Everything it does lives in the tracker library; this file only hands over the arguments.
#include "tracker/run/run.h"

int main(int argc, char** argv) { return korvane::TrackerMain(argc, argv); }
