// korvane-report on a small system whose figures are known: the page rendered by headless
// Chromium shows every chart with its axis labels and totals, the text gives the same figures,
// and damaged, cut or missing input is reported with its line and skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/address.h"
#include "tracker/scan/statistics.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Days are counted back from this moment when no --until is given: --days 3 covers 1 to 3 January,
// the same days as kRange.
constexpr const char* kNow = "1798977600";  // Sun 2027-01-03 12:00 UTC

// One traffic-log entry as the tracker writes it (plain rules).
std::vector<std::string> Entry(const std::string& day, const std::string& to,
                               const std::string& hop, int size, bool extra = false) {
  // An entry is six lines, or eight with the extra ones: the dated frame, From, To, Subj, Via and
  // the closing line with the size. The tests with cut entries count on this order.
  std::vector<std::string> lines = {
      std::string(20, '-') + " Packed on " + day + " 10:30:00 " + std::string(20, '-'),
      "From : Anna Sysop, 2:5020/100                           01 Jan 2027 10:00:00",
      "To   : " + to + "                           01 Jan 2027 10:30:00"};
  // Optional lines between To and Subj. The entry that has them must be counted like the others.
  if (extra) {
    lines.push_back("X-By : 2:5020/100.1");
    lines.push_back("X-To : Somebody Else");
  }
  lines.push_back("Subj : Hello");
  lines.push_back("Via  : " + hop);
  const std::string n = std::to_string(size);
  // The closing line is 76 characters wide whatever the size: for 999 it is 72 dashes, three
  // digits and a last dash.
  lines.push_back(std::string(76 - n.size() - 1, '-') + n + "-");
  return lines;
}

// The constructor writes the logs, the statistics file and the configuration, with faults at known
// places. The figures expected in the tests are sums over these entries, so a changed entry means
// changed expectations in several tests.
struct SmallSystem {
  TempDir dir;
  std::vector<std::string> traffic;
  // Line numbers count from 1, as in the report. They are worked out while the log is built, so
  // they stay right when entries are added before a fault.
  std::vector<int> traffic_problems;  // the lines the report must name

  void Add(const std::vector<std::string>& lines) {
    traffic.insert(traffic.end(), lines.begin(), lines.end());
  }

  SmallSystem() {
    // From 1 to 3 January five whole entries count: 100 + 200 on the first day, 300 on the second
    // and 400 + 50 on the third, 1050 bytes in all. The 999 of 31 December shows up only when the
    // range reaches back to it.
    Add(Entry("Thu 31 Dec 2026", "Old Friend, 2:5030/1", "2:5020/1", 999));  // before the range
    Add(Entry("Fri 01 Jan 2027", "Boris Remote, 2:5030/1", "2:5020/1", 100));
    Add(Entry("Fri 01 Jan 2027", "Boris Remote, 2:5030/1", "2:5020/1", 200));
    Add(Entry("Sat 02 Jan 2027", "Clara Nearby, 2:5020/200", "2:5020/200", 300, true));
    traffic.push_back("@@@ a line of garbage between entries");
    traffic_problems.push_back(static_cast<int>(traffic.size()));
    // An entry cut short after its From line: the next one starts at once.
    std::vector<std::string> cut = Entry("Sat 02 Jan 2027", "Cut, 2:5030/1", "2:5020/1", 77);
    // Taken before the insertion, hence the + 1. A cut entry is reported at its first line, here
    // 28, not at the line where the cut is noticed.
    traffic_problems.push_back(static_cast<int>(traffic.size()) + 1);
    traffic.insert(traffic.end(), cut.begin(), cut.begin() + 2);
    Add(Entry("Sun 03 Jan 2027", "Boris Remote, 2:5030/1", "2:5020/1", 400));
    // The destination has a "via" remark behind its address; the report must still count it under
    // 1:1/1.
    Add(Entry("Sun 03 Jan 2027", "Far Away, 1:1/1 via 5020/1", "2:5020/1", 50));
    // The last entry is cut by the end of the file (a rotation in the middle of a write).
    traffic_problems.push_back(static_cast<int>(traffic.size()) + 1);
    cut = Entry("Sun 03 Jan 2027", "Cut, 2:5030/1", "2:5020/1", 88);
    traffic.insert(traffic.end(), cut.begin(), cut.begin() + 3);
    std::string text;
    for (const std::string& line : traffic) text += line + "\r\n";
    WriteFile(dir / "log/traffic.log", text);

    // The blank first line counts, which puts the line that is no log entry at number 9. Log lines
    // carry no year: 31 Dec has to be read as 2026, the last one before kNow. In the range that
    // leaves one Normal, one Crash and one Direct message, one bounce, one loop and three busy
    // lines.
    WriteFile(dir / "log/korvane.log",
              "\r\n"
              "+ 31 Dec 10:00:00 KVR  begin, Korvane/W32 0.50/beta [task 1]\r\n"
              ": 31 Dec 10:00:01 KVR  Packed 2:5020/100 --> 2:5030/1 Hold\r\n"
              "+ 01 Jan 10:00:00 KVR  begin, Korvane/W32 0.50/beta [task 1]\r\n"
              ": 01 Jan 10:00:01 KVR  Packed 2:5020/100 --> 2:5030/1 via 2:5020/1\r\n"
              ": 01 Jan 10:00:02 KVR  Packed 2:5020/100 --> 2:5020/200 Crash Kill\r\n"
              "! 02 Jan 10:00:00 KVR  Msg 2:5030/1 --> 2:5020/999 : the destinator is UNLISTED\r\n"
              "! 02 Jan 10:00:01 KVR  Msg 2:5030/1 --> 2:5020/998 : LOOP DETECTED\r\n"
              "this is not a log line\r\n"
              "* 03 Jan 10:00:00 KVR  Busy 2:5020/1\r\n"
              "* 03 Jan 10:00:05 KVR  Busy 2:5020/1\r\n"
              "* 03 Jan 11:00:00 KVR  Busy 2:5030/1\r\n"
              ": 03 Jan 11:00:03 KVR  Packed 2:5030/1 --> 2:5020/200 Direct\r\n");

    // A header and two whole counters, then two bytes that cannot form a record. The counters must
    // still be shown, along with a note on the 2 bytes left out.
    std::string stats = EncodeStatHeader(NetAddress{2, 5020, 100, 0}, 0);
    stats += EncodeStatCounter(StatCounter{1, NetAddress{2, 5030, 1, 0}, 700, 3});
    stats += EncodeStatCounter(StatCounter{1, NetAddress{2, 5020, 200, 0}, 300, 1});
    stats += "AF";  // a record cut short
    WriteFile(dir / "netmail.sta", stats);
    MakeDirs(dir / "netmail");
    // %KORVANE% is replaced from the environment that Report sets, so all paths lead into this
    // system's own directory.
    WriteFile(dir / "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = 2:5020/100\r\n"
              "NETMAIL = FIDO, %KORVANE%/netmail, %KORVANE%/netmail.sta\r\n"
              "OUTBOUND = %KORVANE%/outbound\r\n"
              "LOGFILE = %KORVANE%/log/korvane.log\r\n"
              "TRAFFICLOG = %KORVANE%/log/traffic.log\r\n");
  }

  RunResult Report(const std::vector<std::string>& args) const {
    // KORVANE ends with a slash here, although the configuration puts one after %KORVANE% too; the
    // file system takes a doubled slash as one.
    return RunProgram(ReportBin(), args,
                      {dir.path(), {{"KORVANE", dir.path() + "/"}, {"KORVANE_NOW", kNow}}, "", 60});
  }
};

// Both ends belong to the range: the entries of 1 and 3 January are counted.
const std::vector<std::string> kRange = {"--since", "2027-01-01", "--until", "2027-01-03"};

// Takes args by value and extends the copy, so the shared kRange stays as it is.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The part of the page from the element with this id to the end of its SVG.
std::string ChartOf(const std::string& dom, const std::string& id) {
  const size_t at = dom.find("id=\"" + id + "\"");
  // A missing chart gives an empty string, in which TextsOf and BarValues find nothing, so the
  // comparison with the expected labels fails instead of the test crashing.
  if (at == std::string::npos) return "";
  const size_t end = dom.find("</svg>", at);
  // The cut at the end of the SVG keeps labels of the next chart out. A total printed between the
  // id and the drawing is still inside the part.
  return dom.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The texts of the elements of a class, in document order.
std::vector<std::string> TextsOf(const std::string& part, const std::string& cls) {
  std::vector<std::string> texts;
  // The closing quote makes this a match of the whole attribute: "bar" does not find "bar
  // bar-messages".
  const std::string mark = "class=\"" + cls + "\"";
  for (size_t at = part.find(mark); at != std::string::npos; at = part.find(mark, at + 1)) {
    const size_t open = part.find('>', at);
    const size_t close = part.find('<', open);
    // Takes the text up to the next tag, so an element with markup inside would give just its
    // leading text.
    texts.push_back(part.substr(open + 1, close - open - 1));
  }
  return texts;
}

// The data-value of each bar of a class, in document order.
std::vector<std::string> BarValues(const std::string& part, const std::string& cls) {
  std::vector<std::string> values;
  const std::string mark = "class=\"" + cls + "\"";
  for (size_t at = part.find(mark); at != std::string::npos; at = part.find(mark, at + 1)) {
    // 12 is the length of the searched text data-value=" up to and including its quote. The search
    // runs forward from the class, so the page has to write data-value after class in the same
    // tag.
    const size_t v = part.find("data-value=\"", at) + 12;
    values.push_back(part.substr(v, part.find('"', v) - v));
  }
  return values;
}

using Texts = std::vector<std::string>;

std::vector<std::string> ChromiumArgs(const std::string& profile) {
  // The profile directory belongs to the test, so no settings of the user running it have a say,
  // and the other switches keep the browser from starting network work of its own.
  std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + profile};
  // Its sandbox refuses to start as root; as a user it stays on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// The figures are read from the page as the browser holds it after parsing, not from the file the
// program wrote, so markup that the browser drops or moves would show.
TEST(Report, TheRenderedPageShowsEveryChartWithItsAxesAndTotals) {
  const std::string chromium = FindPeerProgram("chromium");
  KORVANE_REQUIRE_OR_SKIP(!chromium.empty(), "chromium is not installed");
  SmallSystem sys;
  RunResult r = sys.Report(With(kRange, {"--output", sys.dir / "report.html"}));
  // Exit code 1 still means that a page exists; ASSERT stops here if it does not, as the rest
  // reads it.
  ASSERT_EQ(r.exit_code, 1) << r.out;  // written, with skipped input
  const std::string page = ReadFile(sys.dir / "report.html");
  // With no script in the page, what the browser shows can come only from the markup that was
  // written.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The SVG namespace name is an identifier that browsers do not load, so it is allowed. Comparing
  // positions makes it the first such address on the page.
  EXPECT_EQ(page.find("http://www.w3.org/2000/svg\""), page.find("http://"));  // nothing fetched
  EXPECT_EQ(page.find("https://"), std::string::npos);

  MakeDirs(sys.dir / "profile");
  RunResult dom = RunProgram(
      chromium, With(ChromiumArgs(sys.dir / "profile"), {"--dump-dom", "file://" + sys.dir / "report.html"}),
      {sys.dir.path(), {{"HOME", sys.dir.path()}}, "", 120});
  ASSERT_EQ(dom.exit_code, 0) << dom.out;
  const std::string& d = dom.out;
  // Checks that the dump is complete before any figure is searched for in it.
  ASSERT_NE(d.find("</html>"), std::string::npos) << d;

  // The > and < around the number keep 5 from matching inside 15 or 50.
  EXPECT_NE(d.find("id=\"total-messages\">5<"), std::string::npos);
  EXPECT_NE(d.find("id=\"total-bytes\">1050<"), std::string::npos);
  EXPECT_NE(d.find("id=\"total-bounces\">1<"), std::string::npos);
  EXPECT_NE(d.find("id=\"total-loops\">1<"), std::string::npos);
  EXPECT_NE(d.find("id=\"total-busy\">3<"), std::string::npos);

  const Texts days = {"01-01", "01-02", "01-03"};
  const std::string messages = ChartOf(d, "messages");
  EXPECT_NE(messages.find("total <span class=\"total\">5</span>"), std::string::npos) << messages;
  EXPECT_EQ(TextsOf(messages, "x-label"), days);
  // The axis ends at the highest day, 2 messages.
  EXPECT_EQ(TextsOf(messages, "y-label"), (Texts{"0", "1", "2"}));
  EXPECT_EQ(BarValues(messages, "bar bar-messages"), (Texts{"2", "1", "2"}));

  const std::string bytes = ChartOf(d, "bytes");
  EXPECT_NE(bytes.find("total <span class=\"total\">1050</span>"), std::string::npos);
  EXPECT_EQ(TextsOf(bytes, "x-label"), days);
  // The highest day has 450 bytes, so the axis goes on to the next round step, 500.
  EXPECT_EQ(TextsOf(bytes, "y-label"), (Texts{"0", "100", "200", "300", "400", "500"}));
  EXPECT_EQ(BarValues(bytes, "bar bar-bytes"), (Texts{"300", "300", "450"}));

  const std::string to = ChartOf(d, "destinations");
  // Most messages first. The other two have one message each, and the one with 300 bytes stands
  // above the one with 50.
  EXPECT_EQ(TextsOf(to, "row-label"), (Texts{"2:5030/1", "2:5020/200", "1:1/1"}));
  EXPECT_EQ(TextsOf(to, "row-value"), (Texts{"3 (700 bytes)", "1 (300 bytes)", "1 (50 bytes)"}));
  const std::string hops = ChartOf(d, "hops");
  EXPECT_EQ(TextsOf(hops, "row-label"), (Texts{"2:5020/1", "2:5020/200"}));
  // The hop sums differ from those by destination: 2:5020/1 carried the mail for 2:5030/1 and also
  // that for 1:1/1, so 700 + 50 = 750 bytes in four messages.
  EXPECT_EQ(TextsOf(hops, "row-value"), (Texts{"4 (750 bytes)", "1 (300 bytes)"}));

  const std::string flavours = ChartOf(d, "flavours");
  EXPECT_NE(flavours.find("total <span class=\"total\">3</span>"), std::string::npos);
  EXPECT_EQ(TextsOf(flavours, "row-label"), (Texts{"Normal", "Direct", "Crash", "Hold", "Immediate"}));
  // Flavours without messages keep their row with 0. Hold is 0 because its one log line is of 31
  // December, outside the range.
  EXPECT_EQ(BarValues(flavours, "bar"), (Texts{"1", "1", "1", "0", "0"}));

  const std::string problems = ChartOf(d, "problems");
  // The total adds the three kinds, 1 + 1 + 3, while the axis follows the highest single bar, the
  // 3 busy lines of 3 January.
  EXPECT_NE(problems.find("total <span class=\"total\">5</span>"), std::string::npos);
  EXPECT_EQ(TextsOf(problems, "x-label"), days);
  EXPECT_EQ(TextsOf(problems, "y-label"), (Texts{"0", "1", "2", "3"}));
  EXPECT_EQ(BarValues(problems, "bar bar-bounces"), (Texts{"0", "1", "0"}));
  EXPECT_EQ(BarValues(problems, "bar bar-loops"), (Texts{"0", "1", "0"}));
  EXPECT_EQ(BarValues(problems, "bar bar-busy"), (Texts{"0", "0", "3"}));
  EXPECT_EQ(TextsOf(problems, "legend-label"), (Texts{"bounces", "loops", "busy"}));

  const std::string busy = ChartOf(d, "busy");
  // Busy lines are also counted per address: two for 2:5020/1 and one for 2:5030/1.
  EXPECT_EQ(TextsOf(busy, "row-label"), (Texts{"2:5020/1", "2:5030/1"}));
  EXPECT_EQ(TextsOf(busy, "row-value"), (Texts{"2", "1"}));

  // The browser drew it: a screenshot of the page is made.
  RunResult shot = RunProgram(
      chromium,
      With(ChromiumArgs(sys.dir / "profile"),
           {"--window-size=800,1600", "--screenshot=" + sys.dir / "report.png",
            "file://" + sys.dir / "report.html"}),
      {sys.dir.path(), {{"HOME", sys.dir.path()}}, "", 120});
  EXPECT_EQ(shot.exit_code, 0) << shot.out;
  // A PNG file begins with the byte 0x89, followed by these three letters.
  EXPECT_EQ(ReadFile(sys.dir / "report.png").substr(1, 3), "PNG");
}

TEST(Report, TheTextGivesTheSameFiguresAndNamesEverySkippedLine) {
  SmallSystem sys;
  RunResult r = sys.Report(With(kRange, {"--text"}));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The columns after the date are messages, bytes, bounces, loops and busy. The spaces are part
  // of the comparison, so a changed column width fails here.
  for (const char* want : {
           "Totals: 5 messages, 1050 bytes, 1 bounces, 1 loops, 3 busy",
           "2027-01-01          2          300        0      0     0",
           "2027-01-02          1          300        1      1     0",
           "2027-01-03          2          450        0      0     3",
           "  2:5030/1                        3 messages          700 bytes",
           "  2:5020/1                        4 messages          750 bytes",
           "  Normal                          1", "  Hold                            0",
           "  counter     1  2:5030/1                     700 bytes        3 times",
           "its last record is cut short (2 bytes): left out",
           "korvane.log line 9: not a log line, skipped",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
  // The numbers come from the fixture: 27 for the garbage, 28 and 42 for the two cut entries.
  for (int line : sys.traffic_problems) {
    EXPECT_NE(r.out.find("traffic.log line " + std::to_string(line) + ": "), std::string::npos)
        << line << "\n" << r.out;
  }
}

TEST(Report, MissingFilesAndGarbageAreReportedNeverACrash) {
  SmallSystem sys;
  struct Case {
    const char* name;
    std::string traffic;
    std::string want;
  };
  const Case cases[] = {
      {"only garbage", std::string("\x01\x02\xff garbage\n", 13) + std::string(9000, 'x') + "\n",
       "traffic.log line 2: overlong line skipped"},
      {"an entry without Via", std::string(20, '-') + " Packed on Sun 03 Jan 2027 10:30:00 " +
                                   std::string(20, '-') + "\r\nTo   : X, 2:1/1\r\n" +
                                   std::string(74, '-') + "5-\r\n",
       "traffic.log line 1: entry without its To or Via line skipped"},
      {"a date that is none", std::string(20, '-') + " Packed on Sun 33 Jan 2027 10:30:00 " +
                                  std::string(20, '-') + "\r\n",
       "traffic.log line 1: entry with an unreadable date skipped"},
  };
  for (const Case& c : cases) {
    // Replaces the traffic log alone; the other files of the system keep their own faults from
    // case to case.
    WriteFile(sys.dir / "log/traffic.log", c.traffic);
    RunResult r = sys.Report({"--text", "--days", "3"});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << "\n" << r.out;
  }
  // A rotated log: the file is gone; the other files are still read.
  ASSERT_EQ(::unlink((sys.dir / "log/traffic.log").c_str()), 0);
  RunResult r = sys.Report({"--text", "--days", "3"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("! " + sys.dir / "log/traffic.log: file not found\n"), std::string::npos)
      << r.out;
  // Messages and bytes come from the traffic log and fall to 0. Bounces, loops and busy lines come
  // from korvane.log and must be unchanged.
  EXPECT_NE(r.out.find("Totals: 0 messages, 0 bytes, 1 bounces, 1 loops, 3 busy"),
            std::string::npos) << r.out;
}

TEST(Report, OptionsAndRange) {
  SmallSystem sys;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string want;
  };
  // The last day counts as one of the days: --until 2027-01-01 with --days 2 starts on 31
  // December, and the default of 30 days takes 27 from December and 3 from January. Code 1 is a
  // report with skipped input, 16 a bad option, date or configuration file, and 0 belongs here to
  // --version and --help.
  const Case cases[] = {
      {{"--text", "--days", "1"}, 1, "2027-01-03 to 2027-01-03 (1 days)"},
      {{"--text"}, 1, "2026-12-05 to 2027-01-03 (30 days)"},
      {{"--text", "--until", "2027-01-01", "--days", "2"}, 1, "2026-12-31 to 2027-01-01"},
      {{"--days", "0"}, 16, "--days needs a number of days"},
      {{"--since", "2027-02-30"}, 16, "--since needs a date"},
      {{"--since", "2027-01-03", "--until", "2027-01-01"}, 16, "--since is after --until"},
      {{"--frobnicate"}, 16, "unknown option --frobnicate"},
      {{"--config", "none.cfg"}, 16, "Can't open file"},
      {{"--version"}, 0, "korvane-report 0.50"},
      {{"--help"}, 0, "Usage: korvane-report"},
  };
  for (const Case& c : cases) {
    RunResult r = sys.Report(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.want << "\n" << r.out;
  }
  // The range now reaches back over the new year, so the entry of 999 bytes and the Hold message
  // of 31 December, left out by kRange, must both appear.
  RunResult r = sys.Report({"--text", "--until", "2027-01-01", "--days", "2"});
  EXPECT_NE(r.out.find("2026-12-31          1          999"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Hold                            1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvane::test
