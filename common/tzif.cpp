// The TZif layout: a 44-byte header with six counts, the tables of 4-byte times, the same
// header and tables again with 8-byte times, then the rule between two line feeds.
#include "common/tzif.h"

#include <cstddef>
#include <cstdint>

namespace korvane {

namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kMaxRule = 255;

uint32_t GetBe32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The end of the header and tables that start at `at`, with times of time_size bytes; false
// when the bytes end first or the header is none.
bool SkipBlock(const std::string& b, size_t at, size_t time_size, size_t* end) {
  if (b.size() < at + kHeaderSize || b.compare(at, 4, "TZif") != 0) return false;
  const uint64_t isutcnt = GetBe32(b, at + 20), isstdcnt = GetBe32(b, at + 24),
                 leapcnt = GetBe32(b, at + 28), timecnt = GetBe32(b, at + 32),
                 typecnt = GetBe32(b, at + 36), charcnt = GetBe32(b, at + 40);
  const uint64_t size = timecnt * time_size + timecnt + typecnt * 6 + charcnt +
                        leapcnt * (time_size + 4) + isstdcnt + isutcnt;
  if (size > b.size() - at - kHeaderSize) return false;
  *end = at + kHeaderSize + static_cast<size_t>(size);
  return true;
}

}  // namespace

bool TzifFooterRule(const std::string& bytes, std::string* rule) {
  if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "TZif") != 0) return false;
  if (bytes[4] < '2') return false;  // version 1 carries no rule
  size_t v2 = 0;
  size_t footer = 0;
  if (!SkipBlock(bytes, 0, 4, &v2) || !SkipBlock(bytes, v2, 8, &footer)) return false;
  if (footer >= bytes.size() || bytes[footer] != '\n') return false;
  const size_t close = bytes.find('\n', footer + 1);
  if (close == std::string::npos || close == footer + 1 || close - footer - 1 > kMaxRule) {
    return false;
  }
  *rule = bytes.substr(footer + 1, close - footer - 1);
  return true;
}

}  // namespace korvane
