// Runs of the built korvane and taviskw under different zones: the TZ keyword decides local time
// (Via lines, log, packet dates, events), and the stamps of the index and of the route file
// agree between runs and programs whatever zone each runs under.
#include <gtest/gtest.h>

#include <string>

#include "common/dates.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/bytes_at.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

RunResult Korvane(const ScanSystem& s, const std::string& machine_tz) {
  RunOptions o;
  o.cwd = s.dir.path();
  o.env = {{"KORVANE", s.home()}, {"TZ", machine_tz}, {"KORVANE_NOW", kScanNowText}};
  return RunProgram(KorvaneBin(), {}, o);
}

RunResult Taviskw(const ScanSystem& s, const std::string& machine_tz) {
  RunOptions o;
  o.cwd = s.dir / "nodelist";
  o.env = {{"TZ", machine_tz}, {"KORVANE_NOW", kScanNowText}};
  return RunProgram(TaviskwBin(), {}, o);
}

// The run is at 22:13:20 UTC; the machine's zone and the TZ keyword vary. The message is dated
// 14 Nov 23 21:00:00 (local time, whatever the zone).
constexpr int64_t kMessageTime = 1699995600;  // 21:00:00 UTC

TEST(TimeZoneE2e, KeywordDecidesLocalTimeWhateverTheMachinesZone) {
  struct Case {
    const char* machine;
    const char* keyword;  // "" none
    const char* log_time;
    const char* via;
    int packet_hour;
    const char* event;
    int64_t packet_time;  // the packet's file time: its message's date, local
  } cases[] = {
      {"UTC0", "CET-1", "14 Nov 23:13:20", ", 14 Nov 2023 22:13:20 UTC +0100\r", 23, "LATE",
       kMessageTime - 3600},
      {"MSK-3", "EST5", "14 Nov 17:13:20", ", 14 Nov 2023 22:13:20 UTC -0500\r", 17, "(none)",
       kMessageTime + 5 * 3600},
      {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "14 Nov 23:13:20",
       ", 14 Nov 2023 22:13:20 UTC +0100\r", 23, "LATE", kMessageTime - 3600},
      // Without the keyword the machine's zone is the zone in force.
      {"CET-1", "", "14 Nov 23:13:20", ", 14 Nov 2023 22:13:20 UTC +0100\r", 23, "LATE",
       kMessageTime - 3600},
      {"UTC0", "", "14 Nov 22:13:20", ", 14 Nov 2023 22:13:20 UTC +0000\r", 22, "(none)",
       kMessageTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + " / " + c.keyword);
    ScanSystem s;
    if (*c.keyword) s.extra_config = std::string("TZ = ") + c.keyword + "\n";
    s.route = "ROUTENORM 2:5020/1 2:*\nSCHED LATE 23:00 23:30 ALL\n";
    s.messages = {LocalMsg(1)};
    s.Write();
    const RunResult r = Korvane(s, c.machine);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("Current event is ") + c.event + "\n")) << r.out;
    EXPECT_TRUE(Contains(s.Log(), std::string(" ") + c.log_time + " KVR  Current event is "))
        << s.Log();
    const std::string packet = ReadFile(s.outbound() + "/" + kHubPacket);
    const DumpedPacket p = DumpPacket(packet);
    ASSERT_EQ(p.messages.size(), 1u) << r.out << s.Log();
    EXPECT_TRUE(Contains(p.messages[0].text, c.via)) << p.messages[0].text;
    EXPECT_EQ(WordAt(packet, 10), c.packet_hour);
    EXPECT_EQ(FileTime(s.outbound() + "/" + kHubPacket), c.packet_time);
  }
}

// A zone of the system's zone database named in the keyword (with or without ":") is the zone
// of the run; a name no zone file answers, and an empty value, end the run at their line.
TEST(TimeZoneE2e, KeywordNamesAZoneOfTheDatabase) {
  const std::string database = SourceDir() + "/tests/data/zoneinfo";
  struct Case {
    const char* keyword;
    int exit_code;
    const char* shown;  // the Via line's end, or the reason under "Error in line"
  } cases[] = {
      {":Europe/Moscow", 0, ", 14 Nov 2023 22:13:20 UTC +0300\r"},
      {"Europe/Moscow", 0, ", 14 Nov 2023 22:13:20 UTC +0300\r"},
      {":Asia/Kathmandu", 0, ", 14 Nov 2023 22:13:20 UTC +0545\r"},
      {":Mars/Olympus", 16, "TZ: \":Mars/Olympus\" names no zone of the zone database ("},
      {"", 16,
       "TZ: a zone (for example Europe/Moscow) or a rule (CET-1CEST,M3.5.0,M10.5.0/3) expected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    ScanSystem s;
    s.extra_config = std::string("TZ = ") + c.keyword + "\n";
    s.messages = {LocalMsg(1)};
    s.Write();
    RunOptions o;
    o.cwd = s.dir.path();
    o.env = {{"KORVANE", s.home()}, {"TZ", "PST8PDT"}, {"KORVANE_NOW", kScanNowText},
             {"TZDIR", database}};
    const RunResult r = RunProgram(KorvaneBin(), {}, o);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.out;
    if (c.exit_code != 0) {
      EXPECT_TRUE(Contains(r.out, "Error in line 14 of " + s.dir.path() + "/KORVANE.CFG\n" +
                                      c.shown))
          << r.out;
      continue;
    }
    const DumpedPacket p = DumpPacket(ReadFile(s.outbound() + "/" + kHubPacket));
    ASSERT_EQ(p.messages.size(), 1u) << r.out;
    EXPECT_TRUE(Contains(p.messages[0].text, c.shown)) << p.messages[0].text;
  }
}

// taviskw under one zone, korvane under another, and each again under the other: the index is
// current for both and no run sees a change of the index or of the route file.
TEST(TimeZoneE2e, IndexAndRouteStampsAgreeAcrossZones) {
  ScanSystem s;
  WriteScanNodelist(s);
  s.Write();
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "nodelist/nodelist.001", kOldTime).ok());
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "route.rte", kOldTime).ok());
  ASSERT_EQ(Taviskw(s, "CET-1").exit_code, 0);

  RunResult r = Korvane(s, "UTC0");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Nodelist index is out of date")) << r.out;
  EXPECT_FALSE(Contains(r.out, "NO NODELIST INDEX")) << r.out;

  for (const char* zone : {"CET-1", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    SCOPED_TRACE(zone);
    r = Korvane(s, zone);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(Contains(r.out, "Route file was changed")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Nodelist index was changed")) << r.out;
  }
  const RunResult again = Taviskw(s, "UTC0");
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_TRUE(Contains(again.out, "Index was already compiled.")) << again.out;
}

// An index of earlier versions holds the dates of its lists in local time; the tracker under
// the same zone still takes it as current.
TEST(TimeZoneE2e, IndexWithLocalDatesStaysCurrentUnderItsZone) {
  ScanSystem s;
  WriteScanNodelist(s);
  s.Write();
  EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "nodelist/nodelist.001", kOldTime).ok());
  ASSERT_EQ(Taviskw(s, "UTC0").exit_code, 0);
  // The entry's date as the local time of a machine in CET: 13:26:40 in place of 12:26:40.
  std::string nodef = ReadFile(s.dir / "nodelist/nodef.kvr");
  ASSERT_EQ(nodef.size(), 2u + 23u);
  const DosDateTime utc = UnixToDos(kOldTime);
  ASSERT_EQ(LongAt(nodef, 17), utc);
  const DosDateTime local = UnixToDos(kOldTime + 3600);
  PutLe32(nodef.data() + 17, local);
  WriteFile(s.dir / "nodelist/nodef.kvr", nodef);

  const RunResult r = Korvane(s, "CET-1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Nodelist index is out of date")) << r.out;
}

}  // namespace
}  // namespace korvane::test
