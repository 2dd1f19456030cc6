// The tracker's logs kept open for the run: whole lines appended at the file's end in one write
// each, and the file opened anew when it was moved aside or removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// How often the name is compared with the open file: after a second, or after this many appends.
inline constexpr int kKeptNameCheckAppends = 64;

// Appends the bytes (one or more whole lines, each with its CR LF) to the file in one write,
// created when missing (its directory not). No lock is taken: the write lands at the end of the
// file whole, between the lines of other programs appending. The file stays open for the next
// append; it is opened again when it was removed or moved aside (and made anew), seen at the next
// comparison of the name. Returns 0 or the error code; after a failure the next append opens
// the file again. "NUL" writes nothing.
int AppendKeptOpen(const std::string& file_name, std::string_view bytes);

// Closes every file kept open (the end of a run; tests).
void CloseKeptOpenFiles();

}  // namespace korvane
