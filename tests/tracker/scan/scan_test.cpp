// The area scan driven in-process through the tracker's own run sequence: the scenario table of
// the end-to-end runs, dynamic mail across runs, the demo, and the report texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "common/platform.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/run_here.h"
#include "tracker/events/events.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"

namespace korvane::test {
namespace {

// The run as the tracker makes it, in this process, with the clock and the zone fixed and the
// screen captured; whether dynamic mail stays pending comes from the current-event record.
ScanOutcome RunInProcess(const ScanSystem& s) {
  auto ctx = std::make_unique<RunContext>();
  ScanOutcome outcome;
  testing::internal::CaptureStdout();
  // KORVANE without its trailing "/": the home folder adds it.
  outcome.exit_code = RunTrackerHere(*ctx, {.home = s.dir.path(), .now = kScanNowText, .tz = kScanTz});
  outcome.out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx->state.home_dir, s.home());
  std::string bytes;
  EventRecord record;
  if (ReadEventFile(EventFileName(*ctx), &bytes) == 0 && DecodeEventRecord(bytes, &record)) {
    outcome.dynamic_pending = record.dynamic_pending != 0;
  }
  return outcome;
}

class ScanScenarioTest : public testing::TestWithParam<ScanScenario> {};

TEST_P(ScanScenarioTest, Run) {
  const ScanScenario& sc = GetParam();
  ScanSystem s;
  sc.setup(s);
  s.Write();
  ScanOutcome o;
  for (int i = 0; i < sc.runs; ++i) o = RunInProcess(s);
  SCOPED_TRACE(o.out + "\n---- log ----\n" + s.Log());
  if (std::getenv("SCAN_TEST_SHOW") != nullptr) std::cout << o.out << s.Log();
  sc.check(s, o);
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanScenarioTest, testing::ValuesIn(ScanScenarios()),
                         [](const testing::TestParamInfo<ScanScenario>& info) {
                           return std::string(info.param.name);
                         });

// Dynamic mail for a busy node stays and asks for the dynamic base to be scanned first next time;
// the next run (the node free again) packs it even without that flag.
TEST(ScanDynamic, MailForABusyNodeStaysAndIsPackedNextRun) {
  ScanSystem s;
  s.route = "SENDNUL 2:5030/*\nROUTENORM 2:5020/1 2:*\n";
  s.messages = {TransitMsg(1, kAttrAudit)};
  s.Write();
  WriteFile(s.outbound() + "/139c0001.bsy", "9\r\n");
  ScanOutcome first = RunInProcess(s);
  EXPECT_EQ(first.exit_code, 2) << first.out;
  EXPECT_TRUE(first.dynamic_pending);
  ASSERT_EQ(FilesBelow(s.dir / "dynamic").size(), 1u) << first.out;
  EXPECT_EQ(ReadFile(s.outbound() + "/139c0001.bsy"), "9\r\n");

  IgnoreStatus(PlatformDelete(s.outbound() + "/139c0001.bsy"),
               "the test goes on the same whether the file was there");
  ScanOutcome second = RunInProcess(s);
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_FALSE(second.dynamic_pending);
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
  DumpedPacket p = s.Packet(kHubPacket);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "Audit request receipt");
}

// A message that comes back into the dynamic base already sent keeps its old Via lines and gets
// no new one, and is deleted once packed whatever its attributes say.
TEST(ScanDynamic, SentMailIsPackedAgainWithoutANewVia) {
  ScanSystem s;
  MsgSpec m = TransitMsg(1, kAttrSent);
  m.kludges = {"KVR\xF9Unpacked from 2:5020/1", "Via Other 2:5020/1, 14 Nov 2023"};
  WriteFile(s.dir / "dynamic/1.msg", FidoMessageBytes(m));
  s.Write();
  ScanOutcome o = RunInProcess(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
  DumpedPacket p = s.Packet(kHubPacket);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_FALSE(Contains(p.messages[0].text, "Korvane/W32")) << p.messages[0].text;
  EXPECT_FALSE(Contains(p.messages[0].text, "Unpacked from"));
  // Packed again for the node it was unpacked from: no traffic-log entry a second time.
  EXPECT_EQ(s.Traffic(), "");
}

// The bundled demo system, copied as the demo script does, does what its README promises: the
// hub's packet with the packed mail, the bounce and the receipt, the attach, the log.
TEST(ScanDemo, DemoSystemRoutesItsMail) {
  ScanSystem s;
  std::filesystem::copy(SourceDir() + "/examples/demo", s.dir.path(),
                        std::filesystem::copy_options::recursive);
  ASSERT_TRUE(CompileScanNodelist(s));
  ScanOutcome o = RunInProcess(s);
  SCOPED_TRACE(o.out + "\n---- log ----\n" + ReadFile(s.dir / "log/korvane.log"));
  if (std::getenv("SCAN_TEST_SHOW") != nullptr) {
    std::cout << o.out << ReadFile(s.dir / "log/korvane.log");
    for (const std::string& f : FilesBelow(s.dir.path())) std::cout << f << "\n";
  }
  CheckDemoRun(s, o);
}

TEST(ReportSuffix, NamesWhatDiffersFromThePlainCase) {
  const NetAddress dest{2, 5030, 1, 0};
  const NetAddress hub{2, 5020, 1, 0};
  struct Case {
    ReportParts parts;
    std::string suffix;
  };
  const Case cases[] = {
      {{.hop = dest, .intl_dest = dest}, ""},
      {{.hop = hub, .intl_dest = dest}, " via 2:5020/1"},
      {{.hop = NullAddress, .intl_dest = dest, .deleted = true}, " via NUL Kill"},
      {{.hop = hub, .intl_dest = {1, 100, 2, 0}, .zone_gated = true,
        .routing_destination = {2, 2, 1, 0}, .hop_flavour = Flavour::Crash},
       " via 2:5020/1 via 2/1 Crash"},
      {{.hop = dest, .intl_dest = dest, .hop_flavour = Flavour::Immediate, .attach = true,
        .kill_file = true, .truncate_file = true},
       " Immediate Kill/File"},
      {{.hop = dest, .intl_dest = dest, .attach = true, .truncate_file = true, .deleted = true},
       " Trunc/File Kill"},
      {{.hop = dest, .intl_dest = dest, .kill_file = true}, ""},  // only attaches say so
  };
  for (const Case& c : cases) EXPECT_EQ(ReportSuffix(c.parts), c.suffix);
}

TEST(OriginatorNotice, NamesTheBossNodeOfAPoint) {
  EXPECT_EQ(OriginatorNotice({2, 5020, 7, 0}, "UNLISTED"),
            "The originator, 2:5020/7, is *UNLISTED*. Please *DON'T* reply to this message!");
  EXPECT_EQ(OriginatorNotice({2, 5020, 7, 3}, "DOWN"),
            "The bossnode of the originator, 2:5020/7.3, is *DOWN*. Please *DON'T* reply to "
            "this message!");
}

TEST(ShownFileName, ControlBytesAreShownAsQuestionMarks) {
  EXPECT_EQ(ShownFileName(std::string("a\rb\x01.zip")), "a?b?.zip");
  EXPECT_EQ(ShownFileName("plain.zip"), "plain.zip");
}

}  // namespace
}  // namespace korvane::test
