// A test seam for crash tests: KORVANE_TEST_KILL_AT=N[:SIG] ends the process at the N-th file
// change (write, truncate, rename, delete, create, sync) as a kill would, or sends it SIG there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// Counts one file change of the kind named ("rename", ...); at the chosen one, SIGKILL (the
// change is not made) or the chosen signal (the change goes on). KORVANE_TEST_KILL_NOTE names a
// file that then receives the kind. Does nothing when KORVANE_TEST_KILL_AT is not set.
void TestKillPoint(const char* kind);
// The same for a write of `count` bytes to `fd`: at the chosen point an odd N writes the first
// half of the bytes before the kill, so that a write is also cut in the middle.
void TestKillPointWrite(int fd, const void* data, size_t count);
// The same for a write at `position` (pwrite): the half goes there.
void TestKillPointWriteAt(int fd, const void* data, size_t count, int64_t position);

}  // namespace korvane
