// korvane-report: the traffic report's program entry.
// Everything it does lives in the report library; this file only hands over the arguments.
#include "report/report_run.h"

int main(int argc, char** argv) { return korvane::ReportMain(argc, argv); }
