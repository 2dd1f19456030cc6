// Fuzz target for KORMSGID.DAT, the file that keeps the last MSGID serial: the input is the file
// as found; serials taken from it never repeat, and the file is left holding the last one used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/platform.h"
#include "common/strings.h"
#include "fuzz/fuzz_support.h"
#include "tracker/service/service_messages.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FixClock();
  PlatformResetTimeZone();
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  fuzz::WriteSeed(dir, "stored", "5A5A1234\r\n");
  fuzz::WriteSeed(dir, "future", "fffffff0\r\n");
  fuzz::WriteSeed(dir, "blanks", "  00000010 \n");
  fuzz::WriteSeed(dir, "junk", "12G4\r\n");
  fuzz::WriteSeed(dir, "empty", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::WorkDir() + "/" + std::string(kMsgidSerialFileName);
  fuzz::PutFile(name, std::string(reinterpret_cast<const char*>(data), size));

  MsgidSerial run{name, false, 0};
  const uint32_t first = NextMsgidSerial(run);
  const uint32_t second = NextMsgidSerial(run);
  if (second != first + 1) abort();
  if (fuzz::GetFile(name) != HexLong(second) + "\r\n") abort();
  // A later run (or another task) continues after the last serial used.
  MsgidSerial later{name, false, 0};
  const uint32_t third = NextMsgidSerial(later);
  // (Past FFFFFFFF the serials start again from the clock: 32 bits run out.)
  if (second > first && second != 0xFFFFFFFFu && third != second + 1) abort();
  return 0;
}
