// The signal side of the cleanup: a fixed table of slots, each a name copied at registration, so
// the handler needs neither allocation nor locks; unlink() and _exit() are safe inside a handler. The first signal only
// asks the run to stop after the message in hand; a second one ends the process at once.
#include "common/platform_signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/platform.h"

namespace korvane {

namespace {

constexpr int kSlots = 2112;  // the flags an area keeps (at most 2048) and a few more
constexpr size_t kPathMax = 1024;

// The name lives on the heap (a copy of our own, or the caller's), as long as the slot is used:
// made before the slot is marked used, freed only after it is marked free, so the handler reads
// it whole or not at all. (A table of fixed buffers would cost a kilobyte of memory for every
// flag held.)
struct Slot {
  std::atomic<bool> used{false};
  const char* path = nullptr;
  bool owned = false;  // the copy is ours to free
  uint64_t device = 0;  // with inode: removed only while the name is still this file
  uint64_t inode = 0;
};

// True when the slot's name still denotes the file it was registered for (or no file was named).
bool StillTheFile(const Slot& slot) {
  if (slot.inode == 0) return true;
  struct stat st;
  return ::lstat(slot.path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == slot.device &&
         static_cast<uint64_t>(st.st_ino) == slot.inode;
}

Slot g_slots[kSlots];
std::atomic<bool> g_installed{false};
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_held{0};

void OnTerminate(int sig) {
  int none = 0;
  if (g_stop_signal.compare_exchange_strong(none, sig)) return;
  // A second signal: out at once. While a packet is half-written its busy flag stays, so that
  // no mailer sends the torn end; the next run finishes the step and removes the flag.
  if (g_held.load() == 0) {
    for (Slot& slot : g_slots) {
      if (slot.used.load() && StillTheFile(slot)) ::unlink(slot.path);
    }
  }
  ConsoleFlushInHandler();  // the screen lines held so far, as an orderly end writes them
  ::_exit(kSignalExitBase + sig);
}

}  // namespace

void InstallTerminationCleanup() {
  if (g_installed.exchange(true)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminate;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
}

int StopSignal() { return g_stop_signal.load(); }

int SignalExitCode(int sig) { return kSignalExitBase + sig; }

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(sig);
  }
}

void HoldSignalCleanup(bool on) { g_held.fetch_add(on ? 1 : -1); }

namespace {

// The lowest slot that may be free: the slots below it are all used.
int g_free_from = 0;

int TakeSlot(const char* path, bool owned, uint64_t device, uint64_t inode) {
  for (int i = g_free_from; i < kSlots; ++i) {
    if (g_slots[i].used.load()) continue;
    g_slots[i].path = path;
    g_slots[i].owned = owned;
    g_slots[i].device = device;
    g_slots[i].inode = inode;
    g_slots[i].used.store(true);
    g_free_from = i + 1;
    return i;
  }
  g_free_from = kSlots;
  return -1;
}

}  // namespace

int RegisterSignalCleanupFile(const std::string& path, uint64_t device, uint64_t inode) {
  if (path.size() >= kPathMax || g_free_from >= kSlots) return -1;
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  const int slot = TakeSlot(copy, true, device, inode);
  if (slot < 0) delete[] copy;
  return slot;
}

int RegisterSignalCleanupName(const char* path, uint64_t device, uint64_t inode) {
  if (std::strlen(path) >= kPathMax) return -1;
  return TakeSlot(path, false, device, inode);
}

void UnregisterSignalCleanupFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  Slot& s = g_slots[slot];
  s.used.store(false);
  if (s.owned) delete[] s.path;
  s.path = nullptr;
  s.owned = false;
  g_free_from = std::min(g_free_from, slot);
}

}  // namespace korvane
