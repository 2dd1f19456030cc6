// Fuzz target for the statistics file of an area: the input is a few counting steps and then the
// file as found; every step must land in exactly one counter and the header must stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/byte_order.h"
#include "common/platform.h"
#include "fuzz/fuzz_support.h"
#include "tracker/scan/statistics.h"

using namespace korvane;

namespace {

constexpr size_t kStepSize = 6;  // key, node, amount: 16 bits each

struct Sums {
  uint32_t count = 0;  // every sum modulo 2^32, as each counter wraps on its own
  uint32_t total = 0;
};

Sums SumOf(const std::string& file) {
  Sums s;
  for (size_t at = kStatRecordSize; at + kStatRecordSize <= file.size(); at += kStatRecordSize) {
    const StatCounter c = DecodeStatCounter(file.substr(at, kStatRecordSize));
    s.count += c.count;
    s.total += c.total;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::QuietStartWithSeedDir();
  if (dir.empty()) return 0;
  const NetAddress main{2, 50, 100, 0};
  std::string file = EncodeStatHeader(main, 0x5A5A0000);
  file += EncodeStatCounter(StatCounter{1, NetAddress{2, 50, 1, 0}, 5000, 3});
  file += EncodeStatCounter(StatCounter{2, NetAddress{2, 50, 2, 0}, 0xFFFFFFF0u, 0xFFFFFFFFu});
  const std::string steps = std::string("\x03", 1) + std::string("\x01\x00\x01\x00\x10\x00", 6) +
                            std::string("\x02\x00\x02\x00\x20\x00", 6) +
                            std::string("\x07\x00\x09\x00\x01\x00", 6);
  fuzz::WriteSeed(dir, "counters", steps + file);
  fuzz::WriteSeed(dir, "torn", steps + file.substr(0, 60));
  fuzz::WriteSeed(dir, "foreign", std::string("\x81\x01\x00\x01\x00\x10\x00", 7) +
                                      EncodeStatHeader(NetAddress{1, 2, 3, 0}, 0));
  fuzz::WriteSeed(dir, "missing", std::string("\x42\x01\x00\x01\x00\x10\x00", 7));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t steps = data[0] & 15;
  const bool flush = data[0] & 16;
  const bool missing = data[0] & 64;  // no file yet: made with its header
  const NetAddress main = (data[0] & 128) ? NetAddress{1, 2, 3, 0} : NetAddress{2, 50, 100, 0};
  if (size < 1 + steps * kStepSize) return 0;
  const uint8_t* step = data + 1;
  const std::string before(reinterpret_cast<const char*>(step + steps * kStepSize),
                           size - 1 - steps * kStepSize);
  const std::string name = fuzz::WorkDir() + "/area.sta";
  if (missing) {
    unlink(name.c_str());
  } else {
    fuzz::PutFile(name, before);
  }

  StatisticsFile stats;
  const int32_t opened = OpenStatistics(stats, name, main, flush);
  if (opened != 0 && opened != kStatForeignHeader) abort();
  uint32_t added = 0;
  for (size_t i = 0; i < steps; ++i, step += kStepSize) {
    const uint16_t key = GetLe16(step);
    const NetAddress address{2, 50, GetLe16(step + 2), 0};
    const uint32_t amount = GetLe16(step + 4);
    AddToCounter(stats, address, key, amount);
    added += amount;
  }
  if (CloseStatistics(stats) != 0) abort();

  const std::string after = fuzz::GetFile(name);
  const std::string start = missing ? std::string() : before;
  // A file that had no header gets one; a short one (a torn header) stays short until counted.
  if (after.size() < kStatRecordSize && (start.empty() || steps > 0)) abort();
  // The header is written only into an empty file, and never changed.
  if (start.size() >= kStatRecordSize && after.compare(0, kStatRecordSize, start, 0, kStatRecordSize) != 0) {
    abort();
  }
  if (start.empty() && opened != 0) abort();
  const Sums was = SumOf(start);
  const Sums now = SumOf(after);
  if (now.count - was.count != static_cast<uint32_t>(steps)) abort();
  if (now.total - was.total != added) abort();
  return 0;
}
