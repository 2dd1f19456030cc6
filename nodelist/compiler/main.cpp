// taviskw: the nodelist compiler's program entry.
// Everything it does lives in the compiler library; this file only hands over the arguments.
#include "nodelist/compiler/compiler_run.h"

int main(int argc, char** argv) { return korvane::CompilerMain(argc, argv); }
