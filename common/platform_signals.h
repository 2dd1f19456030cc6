// Files that must not outlive the process when it is ended by a signal (busy flags): their
// names are kept where a signal handler can reach them, and the handler removes them.
#pragma once

#include <string>

namespace korvane {

// Installs the handler for SIGTERM, SIGINT, SIGHUP and SIGQUIT: it removes every registered file,
// then ends the process as the signal would have. Safe to call more than once.
void InstallTerminationCleanup();

// Registers a file to remove on such a signal; returns its slot, or -1 when the table is full
// (then the file is only removed by the normal paths).
int RegisterSignalCleanupFile(const std::string& path);
// Forgets a slot (the file was removed or handed over in the normal way).
void UnregisterSignalCleanupFile(int slot);

}  // namespace korvane
