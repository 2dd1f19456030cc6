// Termination signals: the first one asks the run to stop once the message in hand is done;
// files that must not outlive the process (busy flags) are kept where a handler can reach them.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// Installs the handler for SIGTERM, SIGINT, SIGHUP and SIGQUIT. The first such signal is only
// recorded (see StopSignal); a second one removes every registered file (unless held, below),
// writes the screen lines held for stdout and ends the process at once with SignalExitCode.
// Safe to call more than once.
void InstallTerminationCleanup();

// The first termination signal received, 0 while none came.
int StopSignal();
inline constexpr int kSignalExitBase = 128;
// The exit code of a run ended by `sig`: 128 + its number, as a shell reports a signal's end.
int SignalExitCode(int sig);
// "SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT".
std::string SignalName(int sig);

// While held (calls nest), a second signal leaves the registered files in place: a packet is
// being written under them.
void HoldSignalCleanup(bool on);

// Registers a file to remove on such a signal; returns its slot, or -1 when the table is full
// (then the file is only removed by the normal paths). With an inode, the name is removed only
// while it still denotes that file (device and inode): a flag someone else made in its place stays.
int RegisterSignalCleanupFile(const std::string& path, uint64_t device = 0, uint64_t inode = 0);
// The same for a name the caller holds: `path` (NUL-terminated) is read where it is, so it must
// stay there unchanged until the slot is forgotten.
int RegisterSignalCleanupName(const char* path, uint64_t device = 0, uint64_t inode = 0);
// Forgets a slot (the file was removed or handed over in the normal way).
void UnregisterSignalCleanupFile(int slot);

}  // namespace korvane
