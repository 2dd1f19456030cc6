// Tests of the event handling: the 58-byte record byte by byte, windows across midnight, the
// choice of the current event, the start of an occurrence, rule comparison and the event file.
#include "tracker/events/events.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "tests/support/counted_sleep.h"
#include "tests/support/dos_time.h"
#include "tests/support/test_support.h"
#include "tests/support/file_stamp.h"
#include "tests/support/fixed_clock.h"
#include "tracker/core/end_run.h"
#include "tracker/scan/scan.h"

namespace korvane::test {
namespace {

// Checks the event code at two levels. The plain tests pass built records, definitions and rules
// straight to the encoding, window, comparison and naming functions, and the small builders here
// keep their tables short. The SelectTest fixture goes through SelectCurrentEvent instead: it
// needs the home directory, log and rules set up first, then run_start, and leaves the previous
// record and the one for this run in ev. Tests that need a history write the event file before
// selecting, and two of them hand the selected state on to WriteCurrentEvent to check what reaches
// the disk or the screen.
EventDefinition Event(const std::string& name, int start, int end, uint8_t days = 0x7F) {
  EventDefinition e;
  e.name = name;
  e.start = static_cast<uint16_t>(start);
  e.end = static_cast<uint16_t>(end);
  e.weekdays = days;
  return e;
}

// The mask covers a whole net of zone 2, so two rules built with the same net and flavour differ
// in nothing but their event. An empty event name gives an unbound rule.
RoutingRule Rule(const std::string& event, uint16_t net, Flavour f = Flavour::Crash) {
  RoutingRule r;
  r.target = NetAddress{2, net, 0, 0};
  r.mask = NetAddress{2, net, AddrAny, AddrAny};
  r.flavour = f;
  r.event_bound = !event.empty();
  r.event = event;
  return r;
}

TEST(EventRecordTest, FieldsAtTheirOffsets) {
  EventRecord r;
  r.event_name = "NIGHT";
  r.event_rule_used = 1;
  // Four different bytes in each stamp make a swapped byte order visible: 0x11223344 must come out
  // as 44 33 22 11, low byte first. In the same way 1234 is 0x04D2 and becomes D2 04 00 00.
  r.run_start = 0x11223344;
  r.route_time = 0x55667788;
  r.route_size = 1234;
  r.dynamic_pending = 1;
  r.index_time = kStampMissing;
  r.index_size = 0;
  const std::string b = EncodeEventRecord(r);
  ASSERT_EQ(b.size(), 58u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b.substr(1, 3), "W32");
  // The name is stored as a length byte at 4 and its characters from 5. The field holds 31
  // characters whatever the length, so the next value sits at 5 + 31 = 36.
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(b.substr(5, 5), "NIGHT");
  EXPECT_EQ(b[36], 1);
  EXPECT_EQ(b.substr(37, 4), std::string("\x44\x33\x22\x11", 4));
  EXPECT_EQ(b.substr(41, 4), std::string("\x88\x77\x66\x55", 4));
  EXPECT_EQ(b.substr(45, 4), std::string("\xD2\x04\x00\x00", 4));
  EXPECT_EQ(b[49], 1);
  EXPECT_EQ(b.substr(50, 4), std::string(4, '\xFF'));
  EXPECT_EQ(b.substr(54, 4), std::string(4, '\0'));

  EventRecord back;
  ASSERT_TRUE(DecodeEventRecord(b, &back));
  // Encoding the decoded record again compares all 58 bytes in one step, the unused part of the
  // name field included.
  EXPECT_EQ(EncodeEventRecord(back), b);
}

// Each copy differs from a good record in one place, so a refusal can be put down to that place:
// the version in byte 0, the tag from byte 1, the name length in byte 4, or a total of 57 bytes
// instead of 58.
TEST(EventRecordTest, ForeignRecordsAreRefused) {
  EventRecord r;
  r.event_name = "DAY";
  const std::string good = EncodeEventRecord(r);
  EventRecord out;
  std::string v2 = good;
  v2[0] = 2;
  std::string tag = good;
  tag[1] = 'X';
  std::string long_name = good;
  long_name[4] = 32;  // beyond the 31 characters of its field
  EXPECT_FALSE(DecodeEventRecord(v2, &out));
  EXPECT_FALSE(DecodeEventRecord(tag, &out));
  EXPECT_FALSE(DecodeEventRecord(long_name, &out));
  EXPECT_FALSE(DecodeEventRecord(good.substr(0, 57), &out));
  // A length of 31 fills the field exactly and is the largest one accepted, so the same buffer now
  // decodes.
  long_name[4] = 31;
  EXPECT_TRUE(DecodeEventRecord(long_name, &out));
}

// The start minute belongs to the window and the end minute does not. A start later than the end
// wraps past midnight: 22:00 to 6:00 holds 23:30 and 5:59 but not 6:00. Equal start and end make
// an empty window, not a full day; a full day is written as 0 to 1440, which still holds minute
// 1439.
TEST(EventWindowTest, WindowsAndMidnight) {
  struct Case {
    int now, start, end;
    bool in;
  } cases[] = {
      {23 * 60 + 30, 22 * 60, 6 * 60, true}, {5 * 60 + 59, 22 * 60, 6 * 60, true},
      {6 * 60, 22 * 60, 6 * 60, false},      {12 * 60, 22 * 60, 6 * 60, false},
      {22 * 60, 22 * 60, 6 * 60, true},      {9 * 60, 9 * 60, 17 * 60, true},
      {17 * 60, 9 * 60, 17 * 60, false},     {600, 600, 600, false},
      {0, 0, 0, false},                      {1439, 0, 1440, true},
      {0, 0, 1440, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InWindow(c.now, c.start, c.end), c.in) << c.now << " " << c.start << "-" << c.end;
  }
}

TEST(EventWindowTest, FirstMatchingEventByTimeAndDays) {
  RouteRules rules;
  // Bit 0 of the day mask is Sunday, so 0x3E, bits 1 to 5, means Monday to Friday. NAMEONLY has an
  // empty window and no days: the clock cannot pick it, but a lookup by name finds it at index 0.
  rules.events = {Event("NAMEONLY", 0, 0, 0), Event("WORK", 9 * 60, 17 * 60, 0x3E),
                  Event("LONG", 8 * 60, 20 * 60), Event("NIGHT", 22 * 60, 6 * 60)};
  EXPECT_EQ(EventCurrentByTime(rules, 10 * 60, 1, 5), 1);   // Monday: the first defined wins
  EXPECT_EQ(EventCurrentByTime(rules, 10 * 60, 0, 5), 2);   // Sunday: WORK is not on
  // At 23:00 LONG has ended at 20:00 and NIGHT has begun at 22:00, which gives index 3. 21:00
  // falls in the gap between the two and gives -1.
  EXPECT_EQ(EventCurrentByTime(rules, 23 * 60, 3, 5), 3);
  EXPECT_EQ(EventCurrentByTime(rules, 21 * 60, 3, 5), -1);
  EXPECT_EQ(EventByName(rules, "NAMEONLY"), 0);
  EXPECT_EQ(EventByName(rules, "FOO"), -1);
}

TEST(EventWindowTest, StartOfTheOccurrence) {
  const EventDefinition night = Event("NIGHT", 22 * 60, 6 * 60);
  const EventDefinition day = Event("DAY", 9 * 60, 17 * 60);
  EXPECT_EQ(EventStartTimeOf(&night, Dos(2024, 3, 2, 23, 30)), Dos(2024, 3, 2, 22, 0));
  // After midnight the occurrence began yesterday, so a second run in it makes no new polls.
  EXPECT_EQ(EventStartTimeOf(&night, Dos(2024, 3, 2, 5, 59)), Dos(2024, 3, 1, 22, 0));
  // The step back to yesterday has to carry through month and year: ten past midnight on 1 January
  // belongs to the night of 31 December.
  EXPECT_EQ(EventStartTimeOf(&night, Dos(2024, 1, 1, 0, 10)), Dos(2023, 12, 31, 22, 0));
  // The result is built from the definition's start minute, so the 30 seconds of the current time
  // do not appear in it.
  EXPECT_EQ(EventStartTimeOf(&day, Dos(2024, 3, 2, 10, 0, 30)), Dos(2024, 3, 2, 9, 0));
  // Without an event the occurrence counts from midnight of the same day.
  EXPECT_EQ(EventStartTimeOf(nullptr, Dos(2024, 3, 2, 10, 0)), Dos(2024, 3, 2, 0, 0));
}

TEST(EventRulesTest, SameRulesComparesBoundRulesInOrder) {
  RouteRules rules;
  // A and B have the same two rules. C lacks the one for net 11, so it differs in number, and D
  // has both nets but another flavour on the second. The first rule is bound to no event and must
  // not count for the empty name, which is why "" and E compare as equal: neither has a bound
  // rule.
  rules.routing = {Rule("", 1), Rule("A", 10), Rule("A", 11), Rule("B", 10), Rule("B", 11),
                   Rule("C", 10), Rule("D", 10), Rule("D", 11, Flavour::Hold)};
  struct Case {
    std::string cur, prev;
    bool same;
  } cases[] = {{"A", "A", true},  {"A", "B", true},  {"A", "C", false}, {"A", "D", false},
               {"", "E", true},   {"E", "", true},   {"A", "", false},  {"", "C", false}};
  for (const Case& c : cases) {
    EventRecord cur, prev;
    cur.event_name = c.cur;
    prev.event_name = c.prev;
    EXPECT_EQ(SameRules(rules, cur, prev), c.same) << c.cur << "/" << c.prev;
  }
  EXPECT_TRUE(EventHasRules(rules, "A"));
  EXPECT_FALSE(EventHasRules(rules, "E"));
  EXPECT_FALSE(EventHasRules(rules, ""));  // unbound rules belong to no event

  // Equal through the rules: the current record takes the previous one's rule use, but only
  // when there is a current event.
  EventRecord cur, prev;
  cur.event_name = "B";
  prev.event_name = "A";
  prev.event_rule_used = 1;
  // SameRules also writes to the current record when the rules match, so the carried value can be
  // checked only after this call.
  ASSERT_TRUE(SameRules(rules, cur, prev));
  EXPECT_EQ(cur.event_rule_used, 1);
  EventRecord none, used;
  used.event_name = "E";
  used.event_rule_used = 1;
  ASSERT_TRUE(SameRules(rules, none, used));
  EXPECT_EQ(none.event_rule_used, 0);
}

TEST(EventFileTest, NamesByTask) {
  RunContext ctx;
  ctx.state.home_dir = "/h/";
  // The extension is the low three hex digits of the task number: 10 gives 00A, and 4097, which is
  // 0x1001, gives 001. Common scheduling puts 000 there whatever the task, so tasks sharing a home
  // directory share one file.
  ctx.settings.TASKNUMBER = 10;
  EXPECT_EQ(EventFileName(ctx), "/h/KOREVENT.00A");
  ctx.settings.TASKNUMBER = 4097;
  EXPECT_EQ(EventFileName(ctx), "/h/KOREVENT.001");
  ctx.settings.COMMONSCHEDULING = true;
  EXPECT_EQ(EventFileName(ctx), "/h/KOREVENT.000");
}

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name is appended directly to home_dir, so the trailing slash is required.
    ctx.state.home_dir = dir.path() + "/";
    LogSetup(ctx.log, "KVR ", dir / "k.log", kLogLevelsAll);
    // FREE starts and ends at the same minute and has no days, so it can become current only when
    // it is forced by name.
    ctx.rules.events = {Event("NIGHT", 22 * 60, 6 * 60), Event("FREE", 0, 0, 0)};
    ctx.rules.routing = {Rule("NIGHT", 10)};
  }
  // The start time passed in serves as the clock of the selection. ctx and ev live on between
  // calls, so a test can select several times and see the effect of what it changed in between.
  std::string Select(DosDateTime start) {
    ctx.state.run_start = start;
    testing::internal::CaptureStdout();
    SelectCurrentEvent(ctx, ev);
    return testing::internal::GetCapturedStdout();
  }
  // A failed ASSERT in a helper leaves only the helper; the test that called it runs on and is
  // still marked as failed.
  void WritePrevious(const EventRecord& r) {
    ASSERT_EQ(WriteEventFile(EventFileName(ctx), r), 0);
  }
  TempDir dir;
  RunContext ctx;
  EventState ev;
};

TEST_F(SelectTest, FirstRunWithoutFile) {
  const std::string out = Select(Dos(2024, 5, 6, 12, 0));
  EXPECT_NE(out.find("Current event is (none)\n"), std::string::npos) << out;
  EXPECT_FALSE(ev.previous_usable);
  // With no file to read, the previous run is taken to have used event rules and its route stamp
  // is marked missing.
  EXPECT_EQ(ev.previous_event.event_rule_used, 1);
  EXPECT_EQ(ev.previous_event.route_time, kStampMissing);
  EXPECT_EQ(ev.current_event.event_rule_used, 0);  // no current event: nothing to carry
  const std::string log = ReadFile(dir / "k.log");
  EXPECT_NE(log.find("# "), std::string::npos);
  EXPECT_NE(log.find("Event file not found"), std::string::npos) << log;
  EXPECT_NE(log.find("Current event is (none)"), std::string::npos);
}

TEST_F(SelectTest, ForcedEventAndTheNotFoundLine) {
  ctx.options.event_given = true;
  ctx.options.forced_event = "FREE";
  EXPECT_NE(Select(Dos(2024, 5, 6, 12, 0)).find("Current event is FREE"), std::string::npos);
  ctx.options.forced_event = "FOO";
  // 23:30 lies inside NIGHT, so an unknown forced name is seen to fall back to the clock instead
  // of ending with no event.
  const std::string out = Select(Dos(2024, 5, 6, 23, 30));
  EXPECT_NE(out.find("Event FOO not found\n"), std::string::npos);
  EXPECT_NE(out.find("Current event is NIGHT"), std::string::npos);  // the clock chose
  ctx.options.forced_event = "";  // /E alone: no event, no complaint
  const std::string none = Select(Dos(2024, 5, 6, 23, 30));
  EXPECT_EQ(none.find("not found"), std::string::npos);
  EXPECT_NE(none.find("Current event is (none)"), std::string::npos);
}

TEST_F(SelectTest, VersionMismatchAndRuleUseCarriedOver) {
  EventRecord prev;
  prev.event_name = "NIGHT";
  prev.event_rule_used = 1;
  prev.run_start = Dos(2024, 5, 6, 22, 30);
  std::string bytes = EncodeEventRecord(prev);
  // Only the version byte is changed. The intact record is selected below at the same time of day,
  // so the difference in the result comes from this byte alone.
  bytes[0] = 2;
  WriteFile(EventFileName(ctx), bytes);
  Select(Dos(2024, 5, 6, 23, 0));
  EXPECT_FALSE(ev.previous_usable);
  EXPECT_NE(ReadFile(dir / "k.log").find("Event file version mismatch"), std::string::npos);

  WritePrevious(prev);
  Select(Dos(2024, 5, 6, 23, 0));
  EXPECT_TRUE(ev.previous_usable);
  EXPECT_EQ(ev.current_event.event_name, "NIGHT");
  EXPECT_EQ(ev.current_event.event_rule_used, 1);
  // Outside the event the rule use is not carried.
  Select(Dos(2024, 5, 6, 12, 0));
  EXPECT_EQ(ev.current_event.event_rule_used, 0);
}

TEST_F(SelectTest, FastRescanOnlySinceARunOfTheSameDay) {
  ctx.settings.FIDOFASTRESCAN = true;
  EventRecord prev;
  // The date decides, not the time elapsed: from 23:50 to 0:10 is only twenty minutes, yet the day
  // has changed and the value stays 0. At 23:58 on the same day the previous start is taken over,
  // until a forced rescan clears it.
  prev.run_start = Dos(2024, 5, 6, 23, 50);
  WritePrevious(prev);
  Select(Dos(2024, 5, 7, 0, 10));
  EXPECT_EQ(ev.fast_rescan_since, 0u);
  Select(Dos(2024, 5, 6, 23, 58));
  EXPECT_EQ(ev.fast_rescan_since, prev.run_start);
  ctx.options.force_rescan = true;
  Select(Dos(2024, 5, 6, 23, 58));
  EXPECT_EQ(ev.fast_rescan_since, 0u);
}

TEST_F(SelectTest, YearsSlotsAndStamps) {
  // A zone far from UTC: the route file's stamp is its UTC date, which runs under other zones
  // (the compiler's, a sysop's shell) read alike.
  FixedClock fixed_clock{"1735639800", "NPT-5:45"};
  WriteFile(dir / "route.rte", "SCHED NIGHT 22:00 6:00 ALL\n");
  ctx.settings.ROUTE = dir / "route.rte";
  ctx.state.run_utc_offset = -3600;  // an hour east of UTC
  EventRecord prev;
  prev.run_start = Dos(2024, 12, 30, 9, 50);
  WritePrevious(prev);
  Select(Dos(2024, 12, 31, 10, 10));
  EXPECT_EQ(ev.current_year, 2024);
  // The latest year looks one day ahead: 31 December already gives 2025, while 30 December, tried
  // at the end, still gives 2024.
  EXPECT_EQ(ev.latest_year, 2025);
  // Slots are half hours of the UTC day. The offset takes an hour off 10:10, and 9:10 lies in slot
  // 9 * 2 = 18; the previous 9:50 becomes 8:50, which is slot 8 * 2 + 1 = 17.
  EXPECT_EQ(ctx.state.now_slot, 18);  // 09:10 UTC
  EXPECT_EQ(ctx.state.prev_slot, 17); // 08:50 UTC
  // This is the length of the one line written above, its newline included.
  EXPECT_EQ(ev.current_event.route_size, 27u);
  EXPECT_EQ(ev.current_event.route_time, UtcDateOf(dir / "route.rte"));
  EXPECT_NE(ev.current_event.route_time, LocalDateOf(dir / "route.rte"));
  EXPECT_EQ(ev.current_event.index_size, kStampMissing);
  Select(Dos(2024, 12, 30, 10, 10));
  EXPECT_EQ(ev.latest_year, 2024);
}

TEST_F(SelectTest, WrittenRecordCarriesTheScanResults) {
  Select(Dos(2024, 5, 6, 23, 0));
  ScanSession session;
  // These flags are set after the selection, so the write has to take them from the session and
  // merge them into the record chosen earlier.
  session.routing.event_rule_used = true;
  session.dynamic_pending = true;
  testing::internal::CaptureStdout();
  WriteCurrentEvent(ctx, ev, session);
  testing::internal::GetCapturedStdout();
  EventRecord back;
  ASSERT_TRUE(DecodeEventRecord(ReadFile(EventFileName(ctx)), &back));
  EXPECT_EQ(back.event_name, "NIGHT");
  EXPECT_EQ(back.event_rule_used, 1);
  EXPECT_EQ(back.dynamic_pending, 1);
  EXPECT_EQ(back.run_start, Dos(2024, 5, 6, 23, 0));
}

TEST_F(SelectTest, UnwritableFileIsReported) {
  MakeDirs(EventFileName(ctx));  // a directory where the file belongs
  Select(Dos(2024, 5, 6, 12, 0));
  ScanSession session;
  testing::internal::CaptureStdout();
  WriteCurrentEvent(ctx, ev, session);
  const std::string out = testing::internal::GetCapturedStdout();
  // The line names the file and the reason; the run's exit code becomes 32.
  EXPECT_NE(out.find("Can't write current event (access denied: " + EventFileName(ctx) + ")\a"),
            std::string::npos)
      << out;
  EXPECT_EQ(ctx.state.exit_floor, kExitMailUnwritten);
  EXPECT_NE(ReadFile(dir / "k.log").find("Can't write current event"), std::string::npos);
}

// A file another process keeps locked is given up after the bounded retries, not waited for.
TEST_F(SelectTest, LockedFileRetriesAreBounded) {
  WritePrevious(EventRecord());
  FileHandle holder;
  ASSERT_EQ(PlatformOpen(EventFileName(ctx), OpenMode::kReadWrite, &holder).code(), 0);
  std::string bytes;
  {
    CountedSleep sleep;  // the pauses are counted, not waited out
    EXPECT_TRUE(IsRetryError(ReadEventFile(EventFileName(ctx), &bytes)));
    // There is a pause between two tries but none after the last, so the pauses are one fewer than
    // the tries.
    EXPECT_EQ(sleep.pauses, kRetryCount - 1);
    EXPECT_EQ(sleep.total_ms, (kRetryCount - 1) * kRetryDelayMs);
  }
  IgnoreStatus(PlatformClose(&holder), "the test is done with the file");
  // The same read succeeds once the holder is closed, which shows that the lock caused the failure
  // and not the file.
  EXPECT_EQ(ReadEventFile(EventFileName(ctx), &bytes), 0);
}

}  // namespace
}  // namespace korvane::test
