// Little-endian 16- and 32-bit words in byte buffers and strings: the one place where the
// binary formats (packets, message bases, index and statistics records) turn words into bytes.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// Read from, or write to, the bytes at p (at least 2 or 4 of them).
uint16_t GetLe16(const void* p);
uint32_t GetLe32(const void* p);
void PutLe16(void* p, uint16_t v);
void PutLe32(void* p, uint32_t v);

// Appended to the end of s.
void AppendLe16(std::string* s, uint16_t v);
void AppendLe32(std::string* s, uint32_t v);

// The two bytes of v, low one first.
std::string Le16Bytes(uint16_t v);

}  // namespace korvane
