// The kill campaign against the built korvane: scans and /R* repacks of a *.MSG and a JAM area
// killed at random (SIGKILL at the n-th file change, or after a random delay) and ended by
// SIGTERM, SIGINT, SIGHUP and SIGQUIT, also beside a mailer that takes packets and flow files
// under its own busy flags; after each, a run to completion; then every MSGID must stand in
// exactly one packet, every attached file in one flow line, and every packet must parse to its
// end mark. KORVANE_KILLS sets
// the number of kills (default 120; at least 100).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "msgbase/jam_base.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

constexpr int kFidoMessages = 200;
constexpr int kJamMessages = 100;
constexpr int kDefaultKills = 120;

int KillCount() {
  const char* text = std::getenv("KORVANE_KILLS");
  const int n = text != nullptr ? std::atoi(text) : kDefaultKills;
  return n < 100 ? 100 : n;
}

std::string FidoMsgid(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "f%07x", n);
  return buf;
}
std::string JamMsgid(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "j%07x", n);
  return buf;
}

// FLUSHPACKETS = no for the campaign under way: marks at once, no fsync.
bool g_without_flush = false;
// Local attaches among the *.MSG messages, for the campaign under way: kAttaches messages after
// the others, each attaching a file of its own to 2:5030/1 (flow file 13a60001.flo).
bool g_with_attaches = false;
constexpr int kAttaches = 12;

std::string AttachName(int n) { return "a" + std::to_string(n) + ".zip"; }

std::string JamBase(const ScanSystem& s) { return s.dir.path() + "/jam/netmail"; }

// 200 *.MSG messages (local ones kept and marked sent, transit ones deleted) and 100 local JAM
// messages, for two hops, each with a MSGID of its own.
void MakeCampaignSystem(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
  s.area_line = "NETMAIL = FIDO, " + s.netmail() + "\nNETMAIL = JAM, " + JamBase(s) + "\n";
  if (g_without_flush) s.extra_config = "FLUSHPACKETS = no\n";
  if (g_with_attaches) s.extra_config += "INBOUND = " + s.dir.path() + "/in\n";
  for (int n = 1; n <= kFidoMessages; ++n) {
    MsgSpec m = n % 2 ? LocalMsg(n) : TransitMsg(n);
    if (n % 3 == 0) m.dest = {2, 5040, 1, 0};
    m.subject = "fido-" + std::to_string(n);
    m.kludges = {"MSGID: " + std::string(n % 2 ? "2:5020/100 " : "2:5020/200 ") + FidoMsgid(n)};
    m.text = {"Line one of " + m.subject + ".", std::string(150 + n % 60, 'x'), "--- end"};
    s.messages.push_back(m);
  }
  for (int n = 1; g_with_attaches && n <= kAttaches; ++n) {
    WriteFile(s.dir.path() + "/in/" + AttachName(n), "zip");
    MsgSpec m = LocalMsg(static_cast<uint32_t>(kFidoMessages + n), kAttrFile);
    m.subject = AttachName(n);
    s.messages.push_back(m);
  }
  s.Write();
  JamMsgBase jam;
  jam.SetPath(JamBase(s));
  ASSERT_TRUE(jam.CreateBase().ok());
  ASSERT_TRUE(jam.Prepare().ok());
  jam.SetMode(MessageMode::kNetmail);
  for (int n = 1; n <= kJamMessages; ++n) {
    ASSERT_TRUE(jam.CreateMessage().ok());
    MessageHeader h = jam.Header();
    h.from_name = "John Smith";
    h.to_name = "Jane Roe";
    h.subject = "jam-" + std::to_string(n);
    h.origin = NetAddress{2, 5020, 100, 0};
    h.destination = n % 2 ? NetAddress{2, 5030, 1, 0} : NetAddress{2, 5040, 2, 0};
    h.date = "11-14-23";
    h.time = "21:00";
    h.SetAttribute(Attribute::kLocal, true);
    EXPECT_TRUE(jam.WriteHeader(h).ok());
    jam.WriteControlLine("\x01MSGID: 2:5020/100 " + JamMsgid(n));
    jam.WriteLine("Hello from JAM message " + std::to_string(n) + ".");
    jam.WriteLine(std::string(100 + n % 70, 'y'));
    ASSERT_TRUE(jam.FinishMessage().ok());
  }
  IgnoreStatus(jam.Close(), "the test is done with the file");
}

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;  // added to the fixed ones
};

pid_t Start(const ScanSystem& s, const Launch& l) {
  const std::string bin = KorvaneBin();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C",
                                  std::string("TZ=") + kScanTz,
                                  std::string("KORVANE_NOW=") + kScanNowText,
                                  "KORVANE=" + s.home(), "KORVANE_LOCKDIR=" + TestLockDir()};
  for (const std::string& e : l.env) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = l.args;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(s.dir.path().c_str()) != 0) _exit(97);
    std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(96);
  }
  return pid;
}

// "exit N" or "SIGNAME" for a wait status.
std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed ") + strsignal(WTERMSIG(status));
  return "?";
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Where the test's mailer puts what it took from the outbound.
std::string SentDir(const ScanSystem& s) { return s.dir.path() + "/sent"; }

// A mailer beside the tracker, as binkd behaves: in a loop, for every packet of the outbound, it
// takes the node's busy flag (".bsy" made with O_EXCL; a node whose ".bsy" or ".csy" exists is
// left), moves the packet to its "sent" folder (as sending and removing it would), and removes
// its flag again. Runs until stopped.
class TestMailer {
 public:
  explicit TestMailer(const ScanSystem& s, uint32_t seed) : s_(s), random_(seed) {
    MakeDirs(SentDir(s));
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestMailer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int taken() const { return taken_; }

 private:
  void Loop() {
    while (!stop_) {
      for (const std::string& name : FilesBelow(s_.outbound())) {
        if (stop_) break;
        if (!(name.ends_with(".out") || name.ends_with(".cut") || name.ends_with(".flo"))) continue;
        Take(s_.outbound() + "/" + name);
      }
      usleep(std::uniform_int_distribution<int>(0, 1500)(random_));
    }
  }
  void Take(const std::string& packet) {
    const std::string stem = packet.substr(0, packet.size() - 4);
    if (Exists(stem + ".csy")) return;
    const int fd = open((stem + ".bsy").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;  // busy: the tracker (or a dead run of it) holds the node
    const std::string line = "mailer " + std::to_string(getpid()) + "\n";
    if (write(fd, line.data(), line.size()) < 0) ADD_FAILURE() << "flag write";
    close(fd);
    const std::string to = SentDir(s_) + "/" + std::to_string(++taken_) + packet.substr(packet.size() - 4);
    if (Exists(packet) && std::rename(packet.c_str(), to.c_str()) != 0) ADD_FAILURE() << packet;
    std::remove((stem + ".bsy").c_str());
  }

  const ScanSystem& s_;
  std::mt19937 random_;
  std::atomic<bool> stop_{false};
  std::atomic<int> taken_{0};
  std::thread thread_;
};

struct Tally {
  int lost = 0;
  int doubled = 0;
  int malformed = 0;
  int stray = 0;  // busy flags, claims, temporary files left after a complete run
};

// The outbound against the expected MSGIDs: `marked` false counts every message that is not in
// a packet as lost; true only those marked sent or deleted (the state right after a signal).
Tally CheckOutbound(const ScanSystem& s, bool only_marked) {
  Tally t;
  std::map<std::string, int> seen;
  // What the mailer took lies in its "sent" folder, under names of its own.
  std::vector<std::string> places;
  for (const std::string& name : FilesBelow(s.outbound())) places.push_back(s.outbound() + "/" + name);
  for (const std::string& name : FilesBelow(SentDir(s))) {
    places.push_back(SentDir(s) + "/" + name);
  }
  for (const std::string& path : places) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool packet = name.size() > 4 && name[name.size() - 4] == '.' && name.ends_with("ut");
    if (name.ends_with(".bad")) {
      if (!DumpPacket(ReadFile(path)).messages.empty()) ++t.malformed;
      continue;
    }
    if (name.ends_with(".flo")) {
      // Flow lines: each attached file once.
      const std::string text = ReadFile(path);
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
          ++t.malformed;  // a line cut short
          break;
        }
        const std::string line = text.substr(at, end - at);
        ++seen["attach " + line.substr(line.rfind('/') + 1)];
        at = end + 2;
      }
      continue;
    }
    if (!packet) {
      ++t.stray;
      continue;
    }
    DumpedPacket p = DumpPacket(ReadFile(path));
    if (!p.ends_in_mark) ++t.malformed;
    for (const DumpedMessage& m : p.messages) {
      const size_t at = m.text.find("\x01MSGID: ");
      if (at == std::string::npos) continue;
      const size_t end = m.text.find('\r', at);
      const std::string id = m.text.substr(at + 8, end - at - 8);
      ++seen[id.substr(id.find(' ') + 1)];
    }
  }
  // Mail taken back out of its packet by a repack waits in the dynamic base: there it is once.
  for (const std::string& name : FilesBelow(s.dir.path() + "/dynamic")) {
    const std::string text = ReadFile(s.dir.path() + "/dynamic/" + name);
    const size_t at = text.find("\x01MSGID: ");
    if (at == std::string::npos) continue;
    const size_t end = text.find('\r', at);
    const std::string id = text.substr(at + 8, end - at - 8);
    ++seen[id.substr(id.find(' ') + 1)];
  }
  std::set<std::string> marked;
  for (int n = 1; n <= kFidoMessages; ++n) {
    const std::string msg = s.Msg(static_cast<uint32_t>(n));
    if (!Exists(msg) || (StoredAttr(msg) & kAttrSent)) marked.insert(FidoMsgid(n));
  }
  JamMsgBase jam;
  jam.SetPath(JamBase(s));
  if (jam.Prepare().ok()) {
    for (int n = 1; n <= kJamMessages; ++n) {
      jam.SetCurrentNumber(static_cast<uint32_t>(n));
      if (!jam.HasMessage() || !jam.OpenMessage().ok() || jam.Header().Has(Attribute::kSent) ||
          jam.IsDeleted()) {
        marked.insert(JamMsgid(n));
      }
    }
    IgnoreStatus(jam.Close(), "the test is done with the file");
  }
  for (int n = 1; g_with_attaches && n <= kAttaches; ++n) {
    const std::string msg = s.Msg(static_cast<uint32_t>(kFidoMessages + n));
    if (!Exists(msg) || (StoredAttr(msg) & kAttrSent)) marked.insert("attach " + AttachName(n));
  }
  std::vector<std::string> all;
  for (int n = 1; g_with_attaches && n <= kAttaches; ++n) all.push_back("attach " + AttachName(n));
  for (int n = 1; n <= kFidoMessages; ++n) all.push_back(FidoMsgid(n));
  for (int n = 1; n <= kJamMessages; ++n) all.push_back(JamMsgid(n));
  for (const std::string& id : all) {
    const int times = seen.count(id) ? seen[id] : 0;
    if (times > 1) ++t.doubled;
    const bool is_marked = marked.count(id) != 0;
    if (!only_marked) {
      if (times == 0 || !is_marked) ++t.lost;
    } else if (is_marked && times == 0) {
      ++t.lost;
    } else if (!is_marked && times != 0) {
      ++t.doubled;  // packed but not marked: the next run would pack it again
    }
  }
  if (!only_marked && !FilesBelow(s.dir.path() + "/dynamic").empty()) {
    ADD_FAILURE() << "left in the dynamic base: "
                  << testing::PrintToString(FilesBelow(s.dir.path() + "/dynamic"));
    ++t.stray;
  }
  return t;
}

struct Row {
  int kills = 0;
  Tally tally;
  std::set<std::string> ends;
};

class Campaign {
 public:
  ~Campaign() {
    std::cout << "\n| " << title_ << " | kills | lost | doubled | malformed | stray | end of run |\n"
              << "|---|---|---|---|---|---|---|\n";
    for (const auto& [name, row] : rows_) {
      std::string ends;
      for (const std::string& e : row.ends) ends += (ends.empty() ? "" : ", ") + e;
      std::cout << "| " << name << " | " << row.kills << " | " << row.tally.lost << " | "
                << row.tally.doubled << " | " << row.tally.malformed << " | " << row.tally.stray
                << " | " << ends << " |\n";
    }
    if (mailer_took_ != 0) std::cout << "\nThe mailer took " << mailer_took_ << " packets.\n";
    std::cout.flush();
  }
  explicit Campaign(std::string title) : title_(std::move(title)) {}
  void MailerTook(int packets) { mailer_took_ += packets; }

  void Add(const std::string& row, const std::string& end, const Tally& t) {
    Row& r = rows_[row];
    ++r.kills;
    r.ends.insert(end);
    r.tally.lost += t.lost;
    r.tally.doubled += t.doubled;
    r.tally.malformed += t.malformed;
    r.tally.stray += t.stray;
  }

 private:
  std::string title_;
  std::map<std::string, Row> rows_;
  int mailer_took_ = 0;
};

std::string ReadNote(const std::string& path) {
  const std::string note = Exists(path) ? ReadFile(path) : "";
  std::remove(path.c_str());
  return note.empty() ? "?" : note;
}

// The run to completion after a kill, and the checks.
void CompleteAndCheck(const ScanSystem& s, const Launch& l, const std::string& what,
                      Campaign& campaign, const std::string& row, const std::string& end) {
  const int status = Wait(Start(s, l));
  EXPECT_EQ(StatusText(status), "exit 0") << what << "\n" << s.Log();
  const Tally t = CheckOutbound(s, false);
  EXPECT_EQ(t.lost, 0) << what;
  EXPECT_EQ(t.doubled, 0) << what;
  EXPECT_EQ(t.malformed, 0) << what;
  EXPECT_EQ(t.stray, 0) << what << ": " << testing::PrintToString(FilesBelow(s.outbound()));
  campaign.Add(row, end, t);
}

// The number of file changes of a complete run of `l` on a fresh copy of the system, found by
// doubling a kill point until the run ends on its own; and how long such a run takes.
struct Calibration {
  long changes = 0;
  int64_t micros = 0;
};

Calibration Calibrate(bool repack) {
  Calibration c;
  ScanSystem s;
  MakeCampaignSystem(s);
  const Launch plain{repack ? std::vector<std::string>{"/R*"} : std::vector<std::string>{}, {}};
  if (repack) Wait(Start(s, Launch{}));
  const auto t0 = std::chrono::steady_clock::now();
  Wait(Start(s, plain));
  c.micros = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - t0).count();
  for (long n = 256;; n *= 2) {
    ScanSystem f;
    MakeCampaignSystem(f);
    if (repack) Wait(Start(f, Launch{}));
    Launch l = plain;
    l.env.push_back("KORVANE_TEST_KILL_AT=" + std::to_string(n));
    if (WIFEXITED(Wait(Start(f, l)))) {
      c.changes = n;
      return c;
    }
  }
}

enum class Method { kHook, kTimed };

// The words of a row for the campaign's company: the attaches and the mailer.
std::string MailerWords(bool with_mailer) {
  if (!with_mailer) return "";
  return g_with_attaches ? "with attaches beside a mailer, " : "beside a mailer, ";
}

// `kills` runs of a scan (fresh system each) or of /R* (one system, repacked again and again),
// killed by SIGKILL at a random point.
void KillCampaign(bool repack, Method method, int kills, uint32_t seed, Campaign& campaign,
                  bool with_mailer = false) {
  std::mt19937 random(seed);
  const Calibration cal = Calibrate(repack);
  ASSERT_GT(cal.changes, 0);
  const Launch launch{repack ? std::vector<std::string>{"/R*"} : std::vector<std::string>{}, {}};
  std::unique_ptr<ScanSystem> kept;
  int done = 0;
  // The latest moment a timed kill may come: the calibrated run time, brought down to the
  // quickest run seen to end before its kill (a machine that was busy while calibrating makes
  // later runs look slow, and most kills would come too late).
  int64_t latest = cal.micros;
  for (int attempt = 0; done < kills && attempt < kills * 8; ++attempt) {
    std::unique_ptr<ScanSystem> fresh;
    if (!repack || !kept) {
      fresh = std::make_unique<ScanSystem>();
      MakeCampaignSystem(*fresh);
      if (repack) {
        ASSERT_EQ(StatusText(Wait(Start(*fresh, Launch{}))), "exit 0");
      }
    }
    ScanSystem& s = fresh ? *fresh : *kept;
    const std::string note = s.dir.path() + "/kill.note";
    std::string what, row;
    int status = 0;
    // The mailer takes packets while the run goes; it stops before the run that completes.
    std::unique_ptr<TestMailer> mailer;
    if (with_mailer) mailer = std::make_unique<TestMailer>(s, seed + static_cast<uint32_t>(attempt));
    if (method == Method::kHook) {
      const long n = std::uniform_int_distribution<long>(1, cal.changes)(random);
      Launch l = launch;
      l.env.push_back("KORVANE_TEST_KILL_AT=" + std::to_string(n));
      l.env.push_back("KORVANE_TEST_KILL_NOTE=" + note);
      status = Wait(Start(s, l));
      what = "SIGKILL at change " + std::to_string(n);
      row = std::string(repack ? "/R* " : "scan ") + MailerWords(with_mailer) +
            "SIGKILL at the n-th " + ReadNote(note);
    } else {
      const int64_t delay = std::uniform_int_distribution<int64_t>(0, latest)(random);
      const auto started = std::chrono::steady_clock::now();
      const pid_t pid = Start(s, launch);
      usleep(static_cast<useconds_t>(delay));
      kill(pid, SIGKILL);
      status = Wait(pid);
      if (!WIFSIGNALED(status)) {
        const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - started).count();
        latest = std::max<int64_t>(1000, std::min(latest, took * 9 / 10));
      }
      what = "SIGKILL after " + std::to_string(delay) + " us";
      row = std::string(repack ? "/R* " : "scan ") + MailerWords(with_mailer) +
            "SIGKILL at a random time";
    }
    if (mailer) {
      mailer->Stop();
      campaign.MailerTook(mailer->taken());
      // What the mailer took whole is on its way: it must parse to its end mark.
      for (const std::string& name : FilesBelow(SentDir(s))) {
        if (name.ends_with(".flo")) continue;
        EXPECT_TRUE(DumpPacket(ReadFile(SentDir(s) + "/" + name)).ends_in_mark) << name << " " << what;
      }
    }
    if (fresh && repack) kept = std::move(fresh);
    if (!WIFSIGNALED(status)) continue;  // the run was done before the point came
    ++done;
    SCOPED_TRACE(what);
    CompleteAndCheck(s, launch, what, campaign, row, StatusText(status));
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(done, kills);
}

TEST(KillCampaign, ScansKilledAtTheNthFileChange) {
  MakeDirs(TestLockDir());
  Campaign c("scan, kill at the n-th file change");
  KillCampaign(false, Method::kHook, KillCount() * 2 / 10, 1001, c);
}

// A mailer takes packets under its own busy flags while the run goes (as binkd does): a packet
// it takes is whole, and nothing it took is packed again or lost.
TEST(KillCampaign, ScansBesideAMailerKilledAtTheNthFileChange) {
  MakeDirs(TestLockDir());
  g_with_attaches = true;
  {
    Campaign c("scan with attaches beside a mailer, kill at the n-th file change");
    KillCampaign(false, Method::kHook, KillCount() * 2 / 10, 1007, c, true);
  }
  g_with_attaches = false;
}

TEST(KillCampaign, ScansBesideAMailerKilledAtRandomTimes) {
  MakeDirs(TestLockDir());
  g_with_attaches = true;
  {
    Campaign c("scan with attaches beside a mailer, kill at a random time");
    KillCampaign(false, Method::kTimed, KillCount() * 2 / 10, 1008, c, true);
  }
  g_with_attaches = false;
}

TEST(KillCampaign, ScansWithoutFlushingKilledAtTheNthFileChange) {
  MakeDirs(TestLockDir());
  g_without_flush = true;
  {
    Campaign c("scan with FLUSHPACKETS = no, kill at the n-th file change");
    KillCampaign(false, Method::kHook, KillCount() / 10, 1006, c);
  }
  g_without_flush = false;
}

TEST(KillCampaign, ScansKilledAtRandomTimes) {
  MakeDirs(TestLockDir());
  Campaign c("scan, kill at a random time");
  KillCampaign(false, Method::kTimed, KillCount() * 2 / 10, 1002, c);
}

TEST(KillCampaign, RepacksKilledAtTheNthFileChange) {
  MakeDirs(TestLockDir());
  Campaign c("/R* repack, kill at the n-th file change");
  KillCampaign(true, Method::kHook, KillCount() * 3 / 10, 1003, c);
}

TEST(KillCampaign, RepacksKilledAtRandomTimes) {
  MakeDirs(TestLockDir());
  Campaign c("/R* repack, kill at a random time");
  KillCampaign(true, Method::kTimed, KillCount() * 2 / 10, 1004, c);
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT: the run ends after the message in hand with 128 + the
// signal's number, no busy flag stays, and what is marked is packed once and nothing else is;
// a second signal ends it at once, and the next run finishes what it left.
TEST(KillCampaign, TerminationSignalsFinishTheMessageInHand) {
  MakeDirs(TestLockDir());
  Campaign c("termination signals");
  std::mt19937 random(1005);
  const int rounds = std::max(2, KillCount() / 40);
  for (bool repack : {false, true}) {
    const Calibration cal = Calibrate(repack);
    const Launch launch{repack ? std::vector<std::string>{"/R*"} : std::vector<std::string>{}, {}};
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      for (int round = 0; round < rounds; ++round) {
        for (int twice = 0; twice < 2; ++twice) {
          ScanSystem s;
          MakeCampaignSystem(s);
          if (repack) {
            ASSERT_EQ(StatusText(Wait(Start(s, Launch{}))), "exit 0");
          }
          std::string what = std::string(repack ? "/R* " : "scan ") + strsignal(sig);
          int status = 0;
          if (round % 2 == 0 && twice == 0) {
            const long n = std::uniform_int_distribution<long>(1, cal.changes)(random);
            Launch l = launch;
            l.env.push_back("KORVANE_TEST_KILL_AT=" + std::to_string(n) + ":" +
                            std::to_string(sig));
            status = Wait(Start(s, l));
            what += " at the n-th file change";
          } else {
            const int64_t delay = std::uniform_int_distribution<int64_t>(0, cal.micros)(random);
            const pid_t pid = Start(s, launch);
            usleep(static_cast<useconds_t>(delay));
            kill(pid, sig);
            if (twice) kill(pid, sig);
            status = Wait(pid);
            what += twice ? " twice at a random time" : " at a random time";
          }
          SCOPED_TRACE(what);
          const std::string end = StatusText(status);
          if (end == "exit 0") continue;  // the run was done before the signal came
          // A signal that came before the handler was in place (the program still starting,
          // slow under a sanitizer) ends it as the signal does; nothing was touched yet.
          const bool before_start = WIFSIGNALED(status) && WTERMSIG(status) == sig;
          if (!before_start) {
            EXPECT_EQ(end, "exit " + std::to_string(128 + sig));
          }
          if (!twice && !before_start) {
            // Stopped between messages: nothing half done, no flag left, the journal empty.
            const Tally right_after = CheckOutbound(s, true);
            EXPECT_EQ(right_after.lost, 0);
            EXPECT_EQ(right_after.doubled, 0);
            EXPECT_EQ(right_after.malformed, 0);
            for (const std::string& name : FilesBelow(s.outbound())) {
              EXPECT_FALSE(name.ends_with(".bsy")) << name;
            }
            int64_t journal_size = 0;  // gone or emptied
            IgnoreStatus(FileSizeByName(s.home() + "KORJRNL.000", &journal_size),
                         "the test looks at the files themselves");
            EXPECT_EQ(journal_size, 0);
            EXPECT_TRUE(Contains(s.Log(), "Stopped by ")) << s.Log();
          }
          CompleteAndCheck(s, launch, what, c, what, end);
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane::test
