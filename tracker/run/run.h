// The tracker's run: start-up, the order of work and the end with an exit code.
// TrackerMain is the whole program; RunTracker is its run, shared with tests that run it here.
#pragma once

#include <string>
#include <vector>

#include "common/platform_disk.h"
#include "tracker/core/run_context.h"

namespace korvane {

// The steps of a run from which a disk of the caller's may be put in place.
enum class RunStep {
  kPackJournal,  // from the opening of the packing journal on
  kScans,        // from the dynamic base's preparation and the scans on
};

// The platform seam of a run: a test that runs the tracker in its own process puts its own disk
// in place from a step on (the configuration read from the real one), until the run has ended.
// The program passes none.
struct RunSeam {
  DiskOps* disk = nullptr;
  RunStep disk_from = RunStep::kScans;
};

// One run with these arguments (the program's name left out): start-up, the stages in their
// order and the end; the exit code. A fault that escapes a stage ends the run with exit code 1
// and a line on stderr, nothing logged.
int RunTracker(RunContext& ctx, const std::vector<std::string>& args, const RunSeam& seam = {});

int TrackerMain(int argc, char** argv);

}  // namespace korvane
