// The area scan seen from outside: each scenario's system built in a temp dir and run through
// the built korvane with a fixed clock and zone; outbound, messages, screen, log and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

ScanOutcome RunKorvane(const ScanSystem& s, const std::vector<std::string>& args = {}) {
  RunOptions options;
  options.cwd = s.dir.path();
  // KORVANE without its trailing "/": the home folder gets it, and %KORVANE%/x paths stay right.
  options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  RunResult r = RunProgram(KorvaneBin(), args, options);
  return {r.exit_code, r.out};
}

class ScanEndToEnd : public testing::TestWithParam<ScanScenario> {};

TEST_P(ScanEndToEnd, Run) {
  const ScanScenario& sc = GetParam();
  ScanSystem s;
  sc.setup(s);
  s.Write();
  ScanOutcome o;
  for (int i = 0; i < sc.runs; ++i) o = RunKorvane(s);
  SCOPED_TRACE(o.out + "\n---- log ----\n" + s.Log());
  EXPECT_TRUE(Contains(o.out, "\nDone.\n"));
  sc.check(s, o);
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanEndToEnd, testing::ValuesIn(ScanScenarios()),
                         [](const testing::TestParamInfo<ScanScenario>& info) {
                           return std::string(info.param.name);
                         });

// The bundled demo, copied and compiled as the demo script does it.
TEST(ScanDemo, DemoSystemRoutesItsMail) {
  ScanSystem s;
  std::filesystem::copy(SourceDir() + "/examples/demo", s.dir.path(),
                        std::filesystem::copy_options::recursive);
  ASSERT_TRUE(CompileScanNodelist(s));
  ScanOutcome o = RunKorvane(s);
  SCOPED_TRACE(o.out + "\n---- log ----\n" + ReadFile(s.dir / "log/korvane.log"));
  CheckDemoRun(s, o);
}

// The dynamic base across runs: a busy node keeps its dynamic mail, and the next run scans the
// dynamic base first even though nothing was repacked.
TEST(ScanAcrossRuns, DynamicMailForABusyNodeWaitsForTheNextRun) {
  ScanSystem s;
  s.route = "SENDNUL 2:5030/*\nROUTENORM 2:5020/1 2:*\n";
  s.messages = {TransitMsg(1, kAttrAudit)};
  s.Write();
  WriteFile(s.outbound() + "/139c0001.bsy", "9\r\n");
  ScanOutcome first = RunKorvane(s);
  EXPECT_EQ(first.exit_code, 2) << first.out;
  EXPECT_EQ(FilesBelow(s.dir / "dynamic").size(), 1u) << first.out;

  IgnoreStatus(PlatformDelete(s.outbound() + "/139c0001.bsy"),
               "the test goes on the same whether the file was there");
  ScanOutcome second = RunKorvane(s);
  EXPECT_EQ(second.exit_code, 0) << second.out;
  const size_t dynamic = second.out.find("Scanning dynamic mail ...");
  ASSERT_NE(dynamic, std::string::npos) << second.out;
  EXPECT_LT(dynamic, second.out.find("Scanning " + s.netmail()));
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
  EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
}

// A second run over the same area finds nothing new: what was sent stays sent, the packet grows
// only by the new message.
TEST(ScanAcrossRuns, SecondRunPacksOnlyNewMail) {
  ScanSystem s;
  s.messages = {LocalMsg(1)};
  s.Write();
  ASSERT_EQ(RunKorvane(s).exit_code, 0);
  WriteFile(s.Msg(2), FidoMessageBytes(LocalMsg(2)));
  ScanOutcome o = RunKorvane(s);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  DumpedPacket p = s.Packet(kHubPacket);
  EXPECT_EQ(p.messages.size(), 2u);
  EXPECT_TRUE(p.ends_in_mark);
}

}  // namespace
}  // namespace korvane::test
