// The flavour of local mail as each base kind stores it, FIDO and JAM side by side: the outbound
// packet a message lands in and the attribute word it carries there, through the built korvane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

ScanOutcome RunKorvane(const ScanSystem& s) {
  RunOptions options;
  options.cwd = s.dir.path();
  options.env = {{"KORVANE", s.home()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  RunResult r = RunProgram(KorvaneBin(), {}, options);
  return {r.exit_code, r.out};
}

// The message goes from us (2:5020/100) to 2:5030/1; the rules send zone 2 via the hub 2:5020/1.
struct FlavourCase {
  const char* name;
  uint16_t fido_attr;      // FTS-0001 bits beside Local and Private
  const char* fido_flags;  // FLAGS line of the FIDO message ("" none)
  uint32_t jam_attr;       // JAM bits beside Local and Private
  const char* fido_packet;
  const char* jam_packet;
  uint16_t packed_attr;    // the packed word, the same from either base
};

const FlavourCase kCases[] = {
    {"Hold", kFtsHoldForPickup, "", kJamHold, "139c0001.hut", "139c0001.hut", 0x0201},
    // In a FIDO base Crash with HoldForPickup means direct; JAM has a Direct bit of its own, so
    // there the two are Crash and Hold, and Hold is the stronger.
    {"CrashHold", kFtsCrash | kFtsHoldForPickup, "", kJamCrash | kJamHold, "13a60001.dut",
     "139c0001.hut", 0x0203},
    {"Crash", kFtsCrash, "", kJamCrash, "139c0001.cut", "139c0001.cut", 0x0003},
    {"Direct", 0, "FLAGS DIR", kJamDirect, "13a60001.dut", "13a60001.dut", 0x0001},
    {"Immediate", 0, "FLAGS IMM", kJamImmediate, "139c0001.iut", "139c0001.iut", 0x0001},
};

// Checks the one packet the run left in the outbound.
void ExpectOnePacket(const ScanSystem& s, const ScanOutcome& o, const std::string& packet,
                     uint16_t packed_attr) {
  SCOPED_TRACE(o.out + "\n---- log ----\n" + s.Log());
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(FilesBelow(s.outbound()), std::vector<std::string>{packet});
  DumpedPacket p = s.Packet(packet);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].attr, packed_attr);
}

TEST(ScanFlavour, FidoAndJamAttributesGiveTheOutboundAndThePackedWord) {
  for (const FlavourCase& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("FIDO");
      ScanSystem s;
      MsgSpec m = LocalMsg(1, c.fido_attr);
      if (*c.fido_flags != '\0') m.kludges = {c.fido_flags};
      s.messages = {m};
      s.Write();
      ExpectOnePacket(s, RunKorvane(s), c.fido_packet, c.packed_attr);
    }
    {
      SCOPED_TRACE("JAM");
      ScanSystem s;
      const std::string base = s.dir.path() + "/jam/netmail";
      s.area_line = "NETMAIL = JAM, " + base + "\n";
      WriteJamMessage(base, {"Hello, Jane."});
      // The attribute word of the one message header, after the 1024-byte base header.
      std::string jhr = ReadFile(base + ".jhr");
      ASSERT_GE(jhr.size(), 1024u + 76u);
      const uint32_t attr = LongAt(jhr, 1024 + 52) | kJamPrivate | c.jam_attr;
      for (int i = 0; i < 4; ++i) jhr[1024 + 52 + i] = static_cast<char>((attr >> (8 * i)) & 0xFF);
      WriteFile(base + ".jhr", jhr);
      s.Write();
      ExpectOnePacket(s, RunKorvane(s), c.jam_packet, c.packed_attr);
    }
  }
}

}  // namespace
}  // namespace korvane::test
