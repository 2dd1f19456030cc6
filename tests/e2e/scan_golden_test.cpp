// A thousand generated netmails (and a JAM area) scanned by the built korvane at a fixed clock:
// the digest of every file left, the screen and the log must stay the bytes recorded once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "msgbase/jam_base.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The digests of the recorded runs. Anything that changes a byte the scan leaves behind (a
// packet, a message, a flow file, a screen or log line) changes them; a change of mechanism must
// not. When behaviour is changed on purpose, the manifest printed on failure shows what moved.
constexpr char kFirstRunDigest[] = "138c0641fd39dc5b";
// Taken over a manifest without the log, unlike the first digest, so the two values differ even
// where no other file has changed.
constexpr char kSecondRunDigest[] = "26e1a9909ea18830";

// A fixed-seed generator whose sequence no library decides.
struct Rng {
  // Holds the whole state: the same seed and the same order of calls give the same messages. An
  // added or moved draw shifts the values of the draws after it, and with them both digests.
  uint64_t state;
  uint32_t Next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Keeps bits 16 to 47 of the mixed word, so a caller gets 32 bits and Hex() of them starts
    // with eight zeros.
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  // Takes one draw and gives 0 to n - 1. n must not be 0, as the remainder would divide by it.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// FNV-1a in 64 bits; empty input gives the start value back. The unsigned char matters: where char
// is signed, bytes above 0x7F would be sign-extended and the digest would depend on the platform.
uint64_t Fnv(const std::string& bytes, uint64_t h = 0xCBF29CE484222325ull) {
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Fills the digits from the right into a string of fixed width, so 0x2A becomes fourteen zeros and
// "2a".
std::string Hex(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

// Searches on behind the inserted text, so a replacement that contains the searched text is not
// replaced again. The searched text must not be empty, since it would match without end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Destinations: nodes of several zones and nets, points among them.
std::vector<Addr> NodePool(Rng& rng) {
  // The pool has 320 entries. Messages pick from it by index, so both its order and its size
  // decide which address a draw stands for.
  std::vector<Addr> pool;
  for (uint16_t n = 1; n <= 80; ++n) pool.push_back({2, 5030, n, 0});
  for (uint16_t n = 1; n <= 40; ++n) pool.push_back({2, 5031, n, 0});
  // The remainder spreads the nodes over nets 5021 to 5023: n = 1 gives 2:5022/1 and n = 3 gives
  // 2:5021/3.
  for (uint16_t n = 1; n <= 40; ++n) pool.push_back({2, static_cast<uint16_t>(5021 + n % 3), n, 0});
  for (uint16_t n = 1; n <= 40; ++n) pool.push_back({2, 5020, static_cast<uint16_t>(200 + n), 0});
  for (uint16_t n = 1; n <= 50; ++n) pool.push_back({1, static_cast<uint16_t>(100 + n % 5), n, 0});
  for (uint16_t n = 1; n <= 30; ++n) pool.push_back({3, 633, n, 0});
  for (uint16_t n = 1; n <= 30; ++n) {
    // Points 1 to 30 under random nodes of 2:5030, which are in the pool themselves. These 30
    // draws come before those of the first message.
    pool.push_back({2, 5030, static_cast<uint16_t>(1 + rng.Below(80)), static_cast<uint16_t>(n)});
  }
  for (uint16_t n = 1; n <= 10; ++n) pool.push_back({1, 101, 1, n});
  return pool;
}

std::vector<std::string> BodyLines(Rng& rng, size_t bytes, uint32_t number) {
  std::vector<std::string> lines;
  size_t total = 0;
  // Stops after the line that reaches the size, so the body overshoots by less than one line. The
  // blank line and the tear line below are not counted.
  while (total < bytes) {
    std::string line = "Line " + std::to_string(lines.size() + 1) + " of message " +
                       std::to_string(number) + ":";
    const uint32_t words = 3 + rng.Below(12);
    for (uint32_t w = 0; w < words; ++w) line += " w" + std::to_string(rng.Below(100000));
    total += line.size() + 1;
    lines.push_back(line);
  }
  lines.push_back("");
  lines.push_back("--- golden generator");
  return lines;
}

size_t BodySize(Rng& rng, uint32_t i) {
  // Of a thousand messages, numbers 77, 327, 577 and 827 get 64 KB to just under 96 KB, the others
  // 1 KB to just under 4 KB. Either way one draw is taken.
  if (i % 250 == 77) return 64 * 1024 + rng.Below(32 * 1024);
  return 1024 + rng.Below(3 * 1024);
}

MsgSpec FidoMessage(Rng& rng, const std::vector<Addr>& pool, uint32_t number) {
  MsgSpec m;
  m.number = number;
  m.dest = pool[rng.Below(static_cast<uint32_t>(pool.size()))];
  // 0 to 69 is mail from our main address, 70 to 79 mail from our point, and 80 to 99 transit mail
  // from nodes 300 to 349 of our net.
  const uint32_t kind = rng.Below(100);
  if (kind < 70) {
    m.orig = kUs;
    m.attr = kAttrLocal | kAttrPrivate;
  } else if (kind < 80) {
    m.orig = {2, 5020, 100, 1};
    m.attr = kAttrLocal;
  } else {
    m.orig = {2, 5020, static_cast<uint16_t>(300 + rng.Below(50)), 0};
    m.from = "Transit Sender " + std::to_string(m.orig.node);
    m.attr = kAttrTransit | kAttrPrivate;
  }
  // Ten values in a hundred set Crash, five Hold, ten KillSent and three Sent; the other 72 add
  // nothing. The chain lets a message get one of these flags at most.
  const uint32_t extra = rng.Below(100);
  if (extra < 10) m.attr |= kAttrCrash;
  else if (extra < 15) m.attr |= 0x0200;  // Hold
  else if (extra < 25) m.attr |= kAttrKillSent;
  else if (extra < 28) m.attr |= kAttrSent;
  if (rng.Below(50) == 0) {
    m.attr |= kAttrFileRequest;
    m.subject = "FILES" + std::to_string(rng.Below(10)) + ".ZIP";
  } else {
    m.subject = "Subject " + std::to_string(number);
  }
  m.to = "Sysop " + std::to_string(m.dest.node);
  m.date = "14 Nov 23  " + std::to_string(10 + rng.Below(10)) + ":0" +
           std::to_string(rng.Below(10)) + ":00";
  // Next() gives 32 bits, so substr(8) drops the eight leading zeros of Hex() and leaves an
  // eight-digit serial.
  m.kludges = {"MSGID: " + std::to_string(m.orig.zone) + ":" + std::to_string(m.orig.net) + "/" +
                   std::to_string(m.orig.node) + " " + Hex(rng.Next()).substr(8),
               "PID: golden 1.0"};
  if (rng.Below(3) == 0) m.kludges.push_back("REPLY: 2:5030/1 1234abcd");
  m.text = BodyLines(rng, BodySize(rng, number), number);
  return m;
}

void WriteJamArea(Rng& rng, const std::vector<Addr>& pool, const std::string& base, int count) {
  JamMsgBase jam;
  jam.SetPath(base);
  ASSERT_TRUE(jam.CreateBase().ok());
  ASSERT_TRUE(jam.Prepare().ok());
  jam.SetMode(MessageMode::kNetmail);
  for (int i = 1; i <= count; ++i) {
    const Addr d = pool[rng.Below(static_cast<uint32_t>(pool.size()))];
    ASSERT_TRUE(jam.CreateMessage().ok());
    MessageHeader h = jam.Header();
    h.from_name = "Jam Writer";
    h.to_name = "Sysop " + std::to_string(d.node);
    h.subject = "Jam subject " + std::to_string(i);
    h.origin = NetAddress{2, 5020, 100, 0};
    h.destination = NetAddress{d.zone, d.net, d.node, d.point};
    h.date = "11-14-23";
    h.time = "21:00";
    h.SetAttribute(Attribute::kLocal, true);
    h.SetAttribute(Attribute::kPrivate, true);
    if (rng.Below(10) == 0) h.SetAttribute(Attribute::kCrash, true);
    if (rng.Below(10) == 0) h.SetAttribute(Attribute::kKillSent, true);
    EXPECT_TRUE(jam.WriteHeader(h).ok());
    jam.WriteLine("\x01MSGID: 2:5020/100 " + Hex(rng.Next()).substr(8));
    for (const std::string& line : BodyLines(rng, 512 + rng.Below(2048), static_cast<uint32_t>(i))) {
      jam.WriteLine(line);
    }
    ASSERT_TRUE(jam.FinishMessage().ok());
  }
  IgnoreStatus(jam.Close(), "the test is done with the file");
}

struct GoldenSystem {
  TempDir dir;
  // The paths are absolute, so the name of the temp folder gets into the configuration and into
  // files written from it. Manifest() takes it out again.
  std::string Config() const {
    const std::string d = dir.path();
    return "[MAIN]\n"
           "ADDRESS = 2:5020/100\n"
           "ADDRESS = 2:5020/100.1\n"
           "ADDRESS = 1:101/100\n"
           "OUTBOUND = " + d + "/out\n"
           "NETMAIL = FIDO, " + d + "/netmail, " + d + "/netmail.sta\n"
           "NETMAIL = JAM, " + d + "/jam/netmail, " + d + "/jam.sta\n"
           "DYNAMICPATH = " + d + "/dynamic\n"
           "LOGFILE = " + d + "/korvane.log\n"
           "LOGLEVEL = 6\n"
           "TRAFFICLOG = " + d + "/traffic.log\n"
           "ROUTE = route.rte\n"
           "FIDOFASTRESCAN = yes\n"
           "KILLINTRANSIT = yes\n"
           "PRETTYPRINT = no\n"
           "PRETTYMAIL = no\n"
           "EMPTYLOGLINE = no\n"
           "[LINK]\n"
           "NODE = 2:5030/7\n"
           "PASSWORD = secret\n"
           "[STAT]\n"
           "MAIL = DEST, 2:*, PACK, 1\n"
           "MAIL = ORIG, *, DEST, 2\n";
  }
  // The groups of NodePool() are named here by zone or net, except nodes 201 to 240 of 2:5020,
  // which just the last wildcard covers.
  std::string Route() const {
    return "SENDDIRECT 2:5031/*\n"
           "SENDCRASH 2:5030/*\n"
           "SENDHOLD 1:*\n"
           "ROUTECRASH 3:633/1 3:*\n"
           "SENDNORM 2:5021/* 2:5022/*\n"
           "ROUTEIMM 2:5023/1 2:5023/*\n"
           "ROUTENORM 2:5020/1 2:*\n";
  }
};

RunResult RunOnce(const GoldenSystem& g) {
  RunOptions options;
  options.cwd = g.dir.path();
  options.env = {{"KORVANE", g.dir.path() + "/"}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  options.timeout_seconds = 240;
  return RunProgram(KorvaneBin(), {}, options);
}

// The log's "Using <system>" line names the kernel of the machine that ran the test: its text is
// replaced, so that the digest holds on any machine while every other byte still counts.
std::string MaskSystemLine(std::string log) {
  const std::string tag = " Using ";
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    const size_t from = at + tag.size();
    const size_t end = log.find('\n', from);
    log.replace(from, (end == std::string::npos ? log.size() : end) - from, "<system>");
  }
  return log;
}

// Names and bytes of every file below the system (the temp folder's own name taken out), the
// screen and the exit code; one line per file for the failure message.
std::string Manifest(const GoldenSystem& g, const RunResult& r, bool with_log) {
  const std::string root = g.dir.path();
  std::string manifest = "exit " + std::to_string(r.exit_code) + " screen " +
                         Hex(Fnv(ReplaceAll(r.out, root, "<dir>"))) + "\n";
  for (const std::string& rel : FilesBelow(root)) {
    if (!with_log && rel == "korvane.log") continue;
    std::string bytes = ReplaceAll(ReadFile(root + "/" + rel), root, "<dir>");
    if (rel == "korvane.log") bytes = MaskSystemLine(bytes);
    manifest += rel + " " + std::to_string(bytes.size()) + " " + Hex(Fnv(bytes)) + "\n";
  }
  return manifest;
}

TEST(ScanGolden, ThousandMessagesGiveTheRecordedBytes) {
  FixedClock clock(kScanNowText, kScanTz);
  GoldenSystem g;
  Rng rng{20231114};
  const std::vector<Addr> pool = NodePool(rng);
  WriteFile(g.dir / "KORVANE.CFG", g.Config());
  WriteFile(g.dir / "route.rte", g.Route());
  // Its time goes into the event file.
  EXPECT_TRUE(PlatformSetFileTimeByName(g.dir / "route.rte", kOldTime).ok());
  MakeDirs(g.dir / "out");
  MakeDirs(g.dir / "jam");
  WriteFile(g.dir / "in/FILES1.ZIP", "not really a zip\n");
  for (uint32_t n = 1; n <= 1000; ++n) {
    const std::string path = g.dir / ("netmail/" + std::to_string(n) + ".msg");
    WriteFile(path, FidoMessageBytes(FidoMessage(rng, pool, n)));
    EXPECT_TRUE(PlatformSetFileTimeByName(path, kOldTime).ok());
  }
  WriteJamArea(rng, pool, g.dir / "jam/netmail", 200);

  const RunResult first = RunOnce(g);
  ASSERT_NE(first.out.find("\nDone.\n"), std::string::npos) << first.out;
  const std::string first_manifest = Manifest(g, first, true);
  EXPECT_EQ(Hex(Fnv(first_manifest)), kFirstRunDigest) << first_manifest;

  // Nothing new: the second run packs nothing and changes nothing but the log.
  const RunResult second = RunOnce(g);
  const std::string second_manifest = Manifest(g, second, false);
  EXPECT_EQ(Hex(Fnv(second_manifest)), kSecondRunDigest) << second_manifest;
}

}  // namespace
}  // namespace korvane::test
