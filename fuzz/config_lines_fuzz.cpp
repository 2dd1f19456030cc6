// Fuzz target for the tracker's text readers: the prepared-line reader with its macros, the
// configuration file's keyword parser and the route file's parser, all fed from memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tracker/config/config_parser.h"
#include "tracker/config/prepared_line.h"
#include "tracker/config/route_file.h"
#include "tracker/core/run_context.h"

using namespace korvane;

namespace {

// Replaces the environment lookup, so %HOME% is /tmp and any other name is empty, whatever the
// process environment holds.
void Setup(RunContext& ctx) {
  ctx.state.home_dir = fuzz::WorkDir() + "/";
  ctx.macros.environment = [](const std::string& name) {
    return name == "HOME" ? std::string("/tmp") : std::string();
  };
}

}  // namespace

// TZDIR is set before the early return, so it also applies to runs that write no seeds.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Zone names find no zone file: the answer never depends on the machine's zone database.
  setenv("TZDIR", "/dev/null/zoneinfo", 1);
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  // The first byte of each seed picks the parser, as in the target below. The first literal is
  // split after \x00 because the D and E of DEFINE are hex digits and would otherwise join the
  // escape.
  const char* seeds[] = {
      "\x00" "DEFINE X=2:50\n%X%/1 ; comment\r\nUNDEFINE X\r\t%HOME%%%x\rA\n\n",
      "\x01[MAIN]\nADDRESS = 2:50/100\nADDRESS = .7\nNETMAIL = FIDO, /fd/netmail\n"
      "INBOUND = /fd/in\nOUTBOUND = /fd/out\nZMH = 2, 9:30\nTZ = EST5EDT,M3.2.0,M11.1.0\n"
      "DOMAINKLUDGE = 3, fidonet\nCANROUTETO = 2:50/*, 2:5020/*\nCHECKLISTED = !2:50/*\n"
      "FLAVOREXTENSIONS = hxt,oxt,dxt,cxt,ixt,hlo,flo,dlo,clo,ilo\nTASKNUMBER = 5\n"
      "MAXINDEXAGE = 366\nKILLINTRANSIT = yes\n[LINK]\nNODE = 200\nPASSWORD = SeCrEt123\n"
      "TYPE = 2.2\nBUSYBOX = yes\nPKTFROM = 101\n[STAT]\nMAIL = ORIG, 2:50/*, dest, 3\n",
      "\x01[MAIN]\nDEFINE D=/tmp\nLOGFILE = %D%/k.log\nROUTE = NUL\n[LINK]\nNODE = *\n",
      "\x02ROUTECRASH 2:50/0 2:50/* 2:51/*\nSENDDIRECT 2:50/*\nROUTEHOLD ?A 2:50/1 2:*\n"
      "ROUTEDIRECT ?FCM,xA 2:50/1 2:52/*\nPOLLCRASH 2:50/1\nSCHED night 22:00 6:00 ALL\n"
      "POLLPKTIMM 2:50/2 3\nSCHED w 9 17 MON|FRI|WKE\nROUTENORMAL 2:50/# 2:*\nNOSEND 2:5020/*\n"
      "SCHED X *6:00 *9:00 ALL\nSENDNUL 2:666/*\nROUTECM ?P2:50/9 2:50/1 2:51/*\n",
  };
  int n = 0;
  for (const char* s : seeds) {
    // A seed that starts with the zero byte would measure as length 0, so its length is 1 plus
    // that of the text after it.
    fuzz::WriteSeed(dir, "seed" + std::to_string(n++), std::string(s, s[0] == 0 ? 1 + std::strlen(s + 1) : std::strlen(s)));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte is needed for the mode; the text after it may be empty.
  if (size < 1) return 0;
  // Every byte value picks a mode: 0 prepared lines, 1 configuration, 2 routes; a byte of 5 gives
  // 2.
  const int mode = data[0] % 3;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A new context for each input keeps macros and settings of one input from reaching the next, so
  // a failure can be repeated from its input alone.
  RunContext ctx;
  Setup(ctx);
  if (mode == 0) {
    PreparedLineReader reader(ctx.macros);
    reader.OpenText(text, "mem.cfg");
    std::string line;
    int last = 0;
    while (reader.ReadPreparedLine(&line) == LineRead::kLine) {
      // A delivered line is never empty and has at most 255 characters.
      if (line.empty() || line.size() > 255) abort();
      // Line numbers start above 0 and strictly rise; skipped lines may leave gaps.
      if (reader.line_number() <= last) abort();
      last = reader.line_number();
    }
    reader.Close();
  } else if (mode == 1) {
    PreparedLineReader reader(ctx.macros);
    reader.OpenText(text, "k.cfg");
    // Nothing is compared here: the parser only has to get through any text.
    ParseConfigurationLines(ctx, reader);
    reader.Close();
  } else {
    // No configuration is read in this mode, so the route parser is given one own address,
    // 2:50/100, directly.
    ctx.settings.ADDRESS = {NetAddress{2, 50, 100, 0}};
    PreparedLineReader reader(ctx.macros);
    reader.OpenText(text, "route.cfg");
    ParseRouteLines(ctx, reader);
    reader.Close();
  }
  return 0;
}
