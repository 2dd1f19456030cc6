// The scan on a failing or hostile disk: a scan of many messages run once per operation, failing
// the n-th open, write, rename, fsync or unlink in turn, then a clean run (nothing lost, nothing
// twice, every packet ends in its end mark, mail left behind said and exit code 32); symbolic
// links planted among a node's files; two tasks racing for one flag; forged attaches; a log
// that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <filesystem>
#include <ctime>
#include <fcntl.h>

#include "common/platform.h"
#include "common/platform_disk.h"
#include "tests/e2e/scan_scenarios.h"
#include "tests/support/fault_disk.h"
#include "tests/support/run_here.h"
#include "tracker/outbound/outbound.h"
#include "tracker/packet/packet_cache.h"
#include "tracker/packet/packet_format.h"
#include "tracker/core/exit_codes.h"
#include "tracker/core/run_context.h"
#include "tracker/scan/scan.h"

namespace korvane::test {
namespace {

constexpr int kFaultMessages = 12;

struct FaultOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The run as the tracker makes it, in this process, the disk in place from the scans on (the
// configuration is read from a good disk), or from the journal's opening on (`from_start`).
FaultOutcome RunOnDisk(const ScanSystem& s, DiskOps* disk, bool from_start = false) {
  auto ctx = std::make_unique<RunContext>();
  FaultOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const RunSeam seam{.disk = disk, .disk_from = from_start ? RunStep::kPackJournal : RunStep::kScans};
  outcome.exit_code = RunTrackerHere(
      *ctx, {.home = s.home(), .now = kScanNowText, .tz = kScanTz, .seam = seam});
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

// Local mail (kept, marked sent) and transit mail (deleted) for two hops, and one message to
// another zone, whose outbound folder the run makes.
void MakeFaultSystem(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\nROUTENORM 3:100/0 3:*\n";
  for (int n = 1; n <= kFaultMessages; ++n) {
    MsgSpec m = n % 2 ? LocalMsg(n) : TransitMsg(n);
    if (n % 3 == 0) m.dest = {2, 5040, 1, 0};
    if (n == kFaultMessages) m.dest = {3, 100, 2, 0};
    m.subject = "msg-" + std::to_string(n);
    m.text = {"Line one of " + m.subject + ".", std::string(100 + n, 'x'), "--- end"};
    s.messages.push_back(m);
  }
  s.Write();
}

struct MailState {
  int lost = 0;       // marked sent or deleted, in no packet
  int doubled = 0;    // in two packets, or packed and still unsent (it would go again)
  int malformed = 0;  // packets that do not end in their end mark
  int unsent = 0;     // unsent and in no packet: it waits for the next run
  int torn = 0;       // packed with a text other than the message's own
};

// The text every fault-system message carries, as packed (lines end in CR).
std::string FaultText(int n) {
  return "Line one of msg-" + std::to_string(n) + ".\r" + std::string(100 + n, 'x') + "\r--- end";
}

// The outbound folders of the fault system: its own zone's and zone 3's.
std::vector<std::string> OutboundFolders(const ScanSystem& s) {
  return {s.outbound(), s.dir / "out.003"};
}

MailState LookAtMail(const ScanSystem& s) {
  MailState st;
  std::map<std::string, int> packed;
  for (const std::string& dir : OutboundFolders(s)) {
  for (const std::string& name : FilesBelow(dir)) {
    if (!name.ends_with(".out") && !name.ends_with(".cut")) continue;
    DumpedPacket p = DumpPacket(ReadFile(dir + "/" + name));
    if (!p.ends_in_mark) ++st.malformed;
    for (const DumpedMessage& m : p.messages) {
      ++packed[m.subject];
      const int n = std::atoi(m.subject.c_str() + 4);
      if (!m.subject.starts_with("msg-") || m.text.find(FaultText(n)) == std::string::npos) ++st.torn;
    }
  }
  }
  for (int n = 1; n <= kFaultMessages; ++n) {
    const int times = packed["msg-" + std::to_string(n)];
    const bool done = n % 2 ? Exists(s.Msg(n)) && (StoredAttr(s.Msg(n)) & kAttrSent) != 0
                            : !Exists(s.Msg(n));
    if (done && times == 0) ++st.lost;
    if (times > 1 || (!done && times > 0)) ++st.doubled;
    if (!done && times == 0) ++st.unsent;
  }
  return st;
}

// What a run leaves that matters: every file of the outbound and of the netmail folder with its
// bytes (busy flags aside: they are gone after every run).
std::map<std::string, std::string> Leftovers(const ScanSystem& s) {
  std::map<std::string, std::string> files;
  std::vector<std::string> dirs = OutboundFolders(s);
  dirs.push_back(s.netmail());
  for (const std::string& dir : dirs) {
    for (const std::string& name : FilesBelow(dir)) {
      if (!name.ends_with(".bsy")) files[dir + "/" + name] = ReadFile(dir + "/" + name);
    }
  }
  return files;
}

struct TableRow {
  int runs = 0, lost = 0, doubled = 0, malformed = 0, left_unsent = 0, exit0 = 0, exit32 = 0,
      other_exit = 0, silent = 0;
};

TEST(ScanFaults, EveryFailingOperationLosesNothingAndSaysWhatFailed) {
  int clean_counts[kDiskCallKinds] = {};
  std::map<std::string, std::string> clean_files;  // by name below the system's folder
  {
    ScanSystem s;
    MakeFaultSystem(s);
    FaultDisk counter;
    const FaultOutcome o = RunOnDisk(s, &counter);
    ASSERT_EQ(o.exit_code, 0) << o.out;
    const MailState st = LookAtMail(s);
    ASSERT_EQ(st.unsent + st.lost + st.doubled + st.malformed, 0);
    for (int k = 0; k < kDiskCallKinds; ++k) clean_counts[k] = counter.Count(DiskCall(k));
    for (const auto& [name, bytes] : Leftovers(s)) clean_files[name.substr(s.dir.path().size())] = bytes;
  }
  struct Fault {
    DiskCall call;
    int err;
  };
  const Fault faults[] = {{DiskCall::kOpen, EACCES},  {DiskCall::kOpen, EROFS},
                          {DiskCall::kWrite, ENOSPC}, {DiskCall::kWrite, EIO},
                          {DiskCall::kRename, EIO},   {DiskCall::kFsync, EIO},
                          {DiskCall::kUnlink, EACCES}, {DiskCall::kRead, EIO},
                          {DiskCall::kLink, EIO},     {DiskCall::kMkdir, EACCES},
                          {DiskCall::kOpenDir, EIO}};
  std::map<std::string, TableRow> table;
  for (const Fault& f : faults) {
    const std::string key = std::string(DiskCallName(f.call)) + " " + std::strerror(f.err);
    TableRow& row = table[key];
    for (int n = 1; n <= clean_counts[static_cast<int>(f.call)]; ++n) {
      SCOPED_TRACE(key + " at call " + std::to_string(n));
      ScanSystem s;
      MakeFaultSystem(s);
      FaultDisk disk;
      disk.FailAt(f.call, n, f.err);
      const FaultOutcome o = RunOnDisk(s, &disk);
      const MailState after_fault = LookAtMail(s);
      ++row.runs;
      EXPECT_EQ(after_fault.lost, 0) << o.out;
      EXPECT_EQ(after_fault.malformed, 0) << o.out;
      EXPECT_EQ(after_fault.torn, 0) << disk.LastFailed() << "\n" << o.out;
      row.lost += after_fault.lost;
      row.malformed += after_fault.malformed;
      row.left_unsent += after_fault.unsent;
      if (o.exit_code == 0) ++row.exit0;
      else if (o.exit_code == 32) ++row.exit32;
      else ++row.other_exit;
      if (after_fault.unsent > 0) {
        // Mail that stayed is said on the screen and by the exit code (also a message whose file
        // would not open, which is passed over with its own line while the area goes on). A
        // dynamic base that the check for a repack cannot open ends the run before the scans,
        // with the base's own code.
        const bool base_failed = Contains(o.out, "\nError opening dynamic message base!");
        EXPECT_EQ(o.exit_code, base_failed ? kExitBadSettingsFile : kExitMailUnwritten)
            << disk.LastFailed() << "\n" << o.out;
      }
      // Nothing that failed may pass unsaid with exit 0: a failed call is on the screen with
      // its reason, or it changed nothing at all (the run did all of its work).
      const std::string log = s.Log();
      const bool error_logged = log.starts_with("! ") || log.find("\n! ") != std::string::npos;
      if (disk.Failures() > 0 && o.exit_code == 0 && !error_logged && o.err.empty()) {
        // A failure that is not said was taken care of: the run left what a clean one leaves.
        ++row.silent;
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : Leftovers(s)) files[name.substr(s.dir.path().size())] = bytes;
        EXPECT_TRUE(files == clean_files) << "silent, exit 0: " << disk.LastFailed() << "\n" << o.out;
      }
      // The next run on a good disk finishes the job: each message in exactly one packet.
      const FaultOutcome next = RunOnDisk(s, nullptr);
      const MailState final_state = LookAtMail(s);
      EXPECT_EQ(final_state.lost, 0) << next.out;
      EXPECT_EQ(final_state.malformed, 0) << next.out;
      EXPECT_EQ(final_state.unsent, 0) << next.out;
      // A mark (sent or deleted) that failed leaves its journal line: the next run marks the
      // message instead of packing it again.
      EXPECT_EQ(final_state.doubled, 0) << next.out;
      row.doubled += final_state.doubled;
    }
  }
  std::cout << "fault x point        runs lost doubled malformed left-unsent exit0 exit32 other"
               " silent\n";
  for (const auto& [key, r] : table) {
    std::cout << key << ": " << r.runs << " " << r.lost << " " << r.doubled << " " << r.malformed
              << " " << r.left_unsent << " " << r.exit0 << " " << r.exit32 << " " << r.other_exit
              << " " << r.silent << "\n";
  }
}

// ---- Symbolic links where a node's files would be ----

struct LinkCase {
  std::string name;
  std::string link;    // below the outbound
  bool dangling;       // else it points at the victim file
  bool empty_victim;
  bool attach;         // the message is a local file attach (writes the flow file)
  // Planted once the scans have begun, not before the run: the run's clean-up of its dead
  // runs' temporary flags would take it away first.
  bool in_scans = false;
};

// A disk that makes a symbolic link at the first open it sees (the scans' first, in place from
// the scans on): another task's work between the run's clean-up of stale flags and its take of
// a node.
class LinkPlantingDisk : public DiskOps {
 public:
  LinkPlantingDisk(std::string link, std::string target)
      : link_(std::move(link)), target_(std::move(target)) {}
  int Open(const char* path, int flags, mode_t mode) override {
    Plant();
    return DiskOps::Open(path, flags, mode);
  }
  int OpenAt(int dirfd, const char* path, int flags, mode_t mode) override {
    Plant();
    return DiskOps::OpenAt(dirfd, path, flags, mode);
  }
  int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) override {
    Plant();
    return DiskOps::OpenAt2(dirfd, path, flags, mode, resolve);
  }
  DIR* OpenDir(const char* path) override {
    Plant();
    return DiskOps::OpenDir(path);
  }

 private:
  void Plant() {
    if (planted_) return;
    planted_ = true;
    std::filesystem::create_symlink(target_, link_);
  }
  std::string link_, target_;
  bool planted_ = false;
};

TEST(ScanLinks, NoWriteThroughALinkAmongANodesFiles) {
  const std::string temp_flag = std::filesystem::path(TempFlagName("139c0001", 1)).string();
  const LinkCase cases[] = {
      {"temp flag to an existing file", temp_flag, false, false, false, true},
      {"dangling .out", "139c0001.out", true, false, false},
      {"dangling .cut", "139c0001.cut", true, false, false},
      {".out to an empty file", "139c0001.out", false, true, false},
      {".flo of an attach", "139c0001.flo", false, false, true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    MsgSpec m = LocalMsg(1);
    m.dest = {2, 5020, 1, 0};
    if (c.attach) {
      WriteFile(s.dir / "files/a.zip", "zip");
      m.attr |= kAttrFile;
      m.subject = s.dir.path() + "/files/a.zip";
    }
    if (c.name.find(".cut") != std::string::npos) m.attr |= kAttrCrash;
    s.messages = {m};
    s.Write();
    const std::string victim = s.dir.path() + "/victim";
    const std::string before = c.empty_victim ? "" : "precious\n";
    if (!c.dangling) WriteFile(victim, before);
    LinkPlantingDisk planting(s.outbound() + "/" + c.link, victim);
    if (!c.in_scans) std::filesystem::create_symlink(victim, s.outbound() + "/" + c.link);

    const FaultOutcome o = RunOnDisk(s, c.in_scans ? &planting : nullptr);
    if (c.dangling) {
      EXPECT_FALSE(Exists(victim)) << o.out;
    } else {
      EXPECT_EQ(ReadFile(victim), before) << o.out;
    }
    const std::string text =
        "Symbolic link in the outbound: " + s.outbound() + "/" + c.link + " (node left busy)";
    EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
    EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
    EXPECT_TRUE(Contains(o.out, "2:5020/1 is busy now")) << o.out;
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(StoredAttr(s.Msg(1)) & kAttrSent, 0) << "the mail stays";
  }
}

// Someone else's file under a node's packet or flow name (a hard link of a file outside, a FIFO,
// a directory) is that node's problem: said, the node left busy and the thing left as it is,
// while the mail for the other nodes of the area is packed.
TEST(ScanLinks, AForeignFileUnderANodesNameKeepsOnlyThatNodeBusy) {
  struct Case {
    const char* name;
    const char* file;  // below the outbound, for 2:5020/1
    const char* text;  // the line said
    std::function<void(const std::string& path, const std::string& victim)> plant;
  } cases[] = {
      {"a hard link of a packet outside", "139c0001.out", "Hard link in the outbound: ",
       [](const std::string& path, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
       }},
      {"a FIFO as the packet", "139c0001.out", "Not a plain file in the outbound: ",
       [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a directory as the packet", "139c0001.out", "Not a plain file in the outbound: ",
       [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"a FIFO as the flow file", "139c0001.flo", "Not a plain file in the outbound: ",
       [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a hard link as the request file", "139c0001.req", "Hard link in the outbound: ",
       [](const std::string& path, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    s.route = "ROUTENORM 2:5020/1 2:5020/1\nROUTENORM 2:5020/2 2:*\n";
    MsgSpec hub = LocalMsg(1);
    hub.dest = {2, 5020, 1, 0};
    s.messages = {hub, LocalMsg(2)};
    s.Write();
    // An empty packet of the hub's as a file outside the outbound.
    const std::string victim = s.dir.path() + "/victim.pkt";
    std::string packet(58, '\0');
    packet[0] = 100;
    packet[2] = 1;
    packet[18] = 2;
    packet += std::string(2, '\0');
    WriteFile(victim, packet);
    const std::string path = s.outbound() + "/" + c.file;
    c.plant(path, victim);

    const FaultOutcome o = RunOnDisk(s, nullptr);
    EXPECT_EQ(ReadFile(victim), packet) << o.out;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "left alone";
    const std::string text = std::string(c.text) + path + " (node left busy)";
    EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
    EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_EQ(StoredAttr(s.Msg(1)) & kAttrSent, 0) << "the hub's mail stays";
    EXPECT_NE(StoredAttr(s.Msg(2)) & kAttrSent, 0) << o.out;
    EXPECT_EQ(s.Packet("139c0002.out").messages.size(), 1u) << o.out;
  }
}

// One message to `dest` routed by `route` (a file attach of `attach` when given), written; the
// empty folder "elsewhere" beside the outbound, for a link to point at.
std::string OneMessageBesideAnEmptyFolder(ScanSystem& s, const std::string& route, Addr dest,
                                          const std::string& attach = "") {
  s.route = route;
  MsgSpec m = LocalMsg(1);
  m.dest = dest;
  if (!attach.empty()) {
    WriteFile(attach, "zip");
    m.attr |= kAttrFile;
    m.subject = attach;
  }
  s.messages = {m};
  s.Write();
  const std::string elsewhere = s.dir.path() + "/elsewhere";
  MakeDirs(elsewhere);
  return elsewhere;
}

// A point directory or a zone's outbound that is a symbolic link takes none of our files: the
// link is said, its node left busy, the place it points at left as it was.
TEST(ScanLinks, ALinkedNodeDirectoryKeepsItsNodeBusy) {
  struct Case {
    const char* name;
    std::string route;
    Addr dest;
    std::string dir;  // the linked directory, below the outbound's folder
  } cases[] = {
      {"a point directory", "ROUTENORM 2:5020/1.5 2:*\n", {2, 5030, 1, 0}, "out/139c0001.pnt"},
      {"a zone's outbound", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n", {3, 100, 1, 0},
       "out.003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    const std::string elsewhere = OneMessageBesideAnEmptyFolder(s, c.route, c.dest);
    const std::string link = s.dir.path() + "/" + c.dir;
    std::filesystem::create_symlink(elsewhere, link);

    const FaultOutcome o = RunOnDisk(s, nullptr);
    EXPECT_TRUE(ListDir(elsewhere).empty()) << o.out;
    const std::string text = "Symbolic link in the outbound: " + link + " (node left busy)";
    EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_EQ(StoredAttr(s.Msg(1)) & kAttrSent, 0) << "the mail stays";
  }
}

// A disk that swaps a node directory for a symbolic link at the first open below it, after every
// check of the directory is done, or at the first hard link made (the busy flag's);
// `no_openat2` makes it a kernel without openat2.
class SwappingDisk : public DiskOps {
 public:
  std::string below;      // the directory's own part of the opened names, "139c0001.pnt/"
  std::string directory;  // the directory, in full
  std::string target;     // where the link points
  bool no_openat2 = false;
  bool at_link = false;  // at the flag's link in place of an open
  bool swapped = false;
  int openat2_calls = 0;

  // The directory `dir` below the test's folder `root`, made now, to be swapped for a link to
  // `to` (a folder of its own).
  void Aim(const std::string& root, const std::string& dir, const std::string& below_part,
           const std::string& to, bool without_openat2) {
    MakeDirs(root + "/" + dir);
    below = below_part;
    directory = root + "/" + dir;
    target = to;
    no_openat2 = without_openat2;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    Swap(path);
    return DiskOps::Open(path, flags, mode);
  }
  // Whether the link, just made, reached the link's target (removed later by a path through the
  // link, it would leave no trace there).
  bool flag_reached_target = false;
  int Link(const char* from, const char* to) override {
    SwapForLink();
    const int rc = DiskOps::Link(from, to);
    LookAtTarget();
    return rc;
  }
  int LinkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
    SwapForLink();
    const int rc = DiskOps::LinkAt(from_dir, from, to_dir, to, flags);
    LookAtTarget();
    return rc;
  }

  int OpenAt(int dirfd, const char* path, int flags, mode_t mode) override {
    Swap(path);
    return DiskOps::OpenAt(dirfd, path, flags, mode);
  }
  int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) override {
    ++openat2_calls;
    if (no_openat2) {
      errno = ENOSYS;
      return -1;
    }
    Swap(path);
    return DiskOps::OpenAt2(dirfd, path, flags, mode, resolve);
  }

 private:
  void Swap(const char* path) {
    // The directory itself as a step of a walk, or a name below it.
    const std::string name = path;
    if (at_link || swapped || (name.find(below) == std::string::npos && name + "/" != below)) {
      return;
    }
    SwapNow();
  }
  void SwapForLink() {
    if (at_link && !swapped) SwapNow();
  }
  void LookAtTarget() {
    if (swapped && !std::filesystem::is_empty(target)) flag_reached_target = true;
  }
  void SwapNow() {
    swapped = true;
    std::filesystem::rename(directory, directory + ".moved");
    std::filesystem::create_symlink(target, directory);
  }
};

// A point directory or a zone's outbound swapped for a link between its check and the open of
// a file in it takes none of our files (a packet, or the flow file of an attach), with openat2
// or without it.
TEST(ScanLinks, ADirectorySwappedForALinkAfterItsCheckTakesNothing) {
  struct Case {
    const char* name;
    std::string route;
    Addr dest;
    std::string dir;    // below the outbound's folder
    std::string below;  // as opened below the held directory
    std::string file;  // the node's file met first, in the directory
    bool no_openat2;
    bool attach = false;
  } cases[] = {
      {"a point directory", "ROUTENORM 2:5020/1.5 2:*\n", {2, 5030, 1, 0}, "out/139c0001.pnt",
       "139c0001.pnt/", "00000005.bsy", false},
      {"a zone's outbound", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n", {3, 100, 1, 0},
       "out.003", "out.003/", "00640001.bsy", false},
      {"a point directory, no openat2", "ROUTENORM 2:5020/1.5 2:*\n", {2, 5030, 1, 0},
       "out/139c0001.pnt", "139c0001.pnt/", "00000005.bsy", true},
      {"a zone's outbound, no openat2", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n",
       {3, 100, 1, 0}, "out.003", "out.003/", "00640001.bsy", true},
      {"a point directory, an attach", "ROUTENORM 2:5020/1.5 2:*\n", {2, 5020, 1, 5},
       "out/139c0001.pnt", "139c0001.pnt/", "00000005.bsy", false, true},
      {"a point directory, an attach, no openat2", "ROUTENORM 2:5020/1.5 2:*\n",
       {2, 5020, 1, 5}, "out/139c0001.pnt", "139c0001.pnt/", "00000005.bsy", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    const std::string elsewhere = OneMessageBesideAnEmptyFolder(
        s, c.route, c.dest, c.attach ? s.dir.path() + "/files/a.zip" : "");
    SwappingDisk disk;
    disk.Aim(s.dir.path(), c.dir, c.below, elsewhere, c.no_openat2);

    const FaultOutcome o = RunOnDisk(s, &disk);
    ASSERT_TRUE(disk.swapped) << o.out;
    EXPECT_TRUE(ListDir(elsewhere).empty()) << o.out;
    if (c.no_openat2) {
      EXPECT_EQ(disk.openat2_calls, 1) << "asked once, then walked";
    }
    const std::string text = "Symbolic link in the outbound: " + disk.directory + "/" +
                             c.file + " (node left busy)";
    EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
    EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_EQ(StoredAttr(s.Msg(1)) & kAttrSent, 0) << "the mail stays";
  }
}

// A point directory, a zone's outbound or a domain's swapped for a link after its check, at the
// busy flag's link or at the first open below it, receives nothing: the flag is linked, renamed
// and removed in the directory's own descriptor, never by a path through the link.
TEST(ScanLinks, ADirectorySwappedForALinkAtTheFlagTakesNothing) {
  const std::string domains =
      "MULTIPLYOUTBOUNDS = yes\nDOMAIN = fidonet\nDOMAINKLUDGE = 3, othernet\n";
  struct Case {
    const char* name;
    std::string route;
    Addr dest;
    std::string dir;  // below the outbound's folder
    std::string below;
    bool at_link;
    bool no_openat2 = false;
    std::string extra_config = "";
  } cases[] = {
      {"a point directory, at the flag", "ROUTENORM 2:5020/1.5 2:*\n", {2, 5030, 1, 0},
       "out/139c0001.pnt", "139c0001.pnt/", true},
      {"a point directory, at the flag, no openat2", "ROUTENORM 2:5020/1.5 2:*\n",
       {2, 5030, 1, 0}, "out/139c0001.pnt", "139c0001.pnt/", true, true},
      {"a zone's outbound, at the flag", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n",
       {3, 100, 1, 0}, "out.003", "out.003/", true},
      {"a domain's outbound, at the flag", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n",
       {3, 100, 1, 0}, "othernet.003", "othernet.003/", true, false, domains},
      {"a domain's outbound, at the open", "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n",
       {3, 100, 1, 0}, "othernet.003", "othernet.003/", false, false, domains},
      {"a domain's outbound, at the open, no openat2",
       "ROUTENORM 3:100/1 3:*\nROUTENORM 2:5020/1 2:*\n", {3, 100, 1, 0}, "othernet.003",
       "othernet.003/", false, true, domains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    s.extra_config = c.extra_config;
    const std::string elsewhere = OneMessageBesideAnEmptyFolder(s, c.route, c.dest);
    SwappingDisk disk;
    disk.Aim(s.dir.path(), c.dir, c.below, elsewhere, c.no_openat2);
    disk.at_link = c.at_link;

    const FaultOutcome o = RunOnDisk(s, &disk);
    ASSERT_TRUE(disk.swapped) << o.out;
    EXPECT_FALSE(disk.flag_reached_target) << o.out;
    EXPECT_TRUE(ListDir(elsewhere).empty()) << o.out;
    for (const std::string& name : ListDir(disk.directory + ".moved")) {
      EXPECT_EQ(name.find(".bsy"), std::string::npos) << name << " is left\n" << o.out;
    }
    EXPECT_NE(o.exit_code, 0) << o.out;
    EXPECT_EQ(StoredAttr(s.Msg(1)) & kAttrSent, 0) << "the mail stays";
  }
}

// The repack of every packet (/R*) reads, unpacks and deletes nothing behind a linked point
// directory or zone outbound.
TEST(ScanLinks, RepackPassesLinkedDirectoriesBy) {
  for (const std::string dir : {"out/139c0001.pnt", "out.003"}) {
    SCOPED_TRACE(dir);
    ScanSystem s;
    s.Write();
    const std::string elsewhere = s.dir.path() + "/elsewhere";
    MakeDirs(elsewhere);
    std::string packet(58, '\0');
    packet[18] = 2;
    packet += std::string("\x02\x00\x05\x00\x01\x00\x64\x00\x64\x00\x00\x00\x00\x00", 14) +
              "14 Nov 23  21:00:00" + '\0' + "To" + '\0' + "From" + '\0' + "S" + '\0' + "T" +
              '\0' + std::string(2, '\0');
    const std::string victim = elsewhere + (dir == "out.003" ? "/00640005.out" : "/00000005.out");
    WriteFile(victim, packet);
    std::filesystem::create_symlink(elsewhere, s.dir.path() + "/" + dir);
    RunOptions options;
    options.cwd = s.dir.path();
    options.env = {{"KORVANE", s.dir.path()}, {"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
    const RunResult r = RunProgram(KorvaneBin(), {"/R*"}, options);
    EXPECT_EQ(ReadFile(victim), packet) << r.out;
    EXPECT_EQ(ListDir(elsewhere).size(), 1u) << r.out;
    EXPECT_FALSE(Contains(r.out, "Unpacking")) << r.out;
  }
}

// Under the node check, the opens that write never follow a link either (a name in other case).
TEST(ScanLinks, WritingOpensRefuseALinkAndReadingOnesFollowIt) {
  TempDir dir;
  WriteFile(dir / "victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "139C0001.OUT");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.out");
  FileHandle file;
  EXPECT_EQ(PlatformOpen(dir / "139c0001.out", OpenMode::kReadWrite, &file).code(),
            kErrSymbolicLink);
  EXPECT_EQ(PlatformOpen(dir / "139c0001.out", OpenMode::kCreate, &file).code(), kErrSymbolicLink);
  EXPECT_EQ(PlatformOpen(dir / "dangling.out", OpenMode::kCreate, &file).code(), kErrSymbolicLink);
  EXPECT_FALSE(Exists(dir / "nowhere"));
  EXPECT_EQ(ReadFile(dir / "victim"), "precious");
  EXPECT_EQ(PlatformOpen(dir / "139c0001.out", OpenMode::kRead, &file).code(), kErrNone);
}

// The old shared temporary name is no longer ours to open: a link there is left alone.
TEST(ScanLinks, ALinkUnderTheOldTemporaryNameIsNeverOpened) {
  ScanSystem s;
  MsgSpec m = LocalMsg(1);
  m.dest = {2, 5020, 1, 0};
  s.messages = {m};
  s.Write();
  const std::string victim = s.dir.path() + "/victim";
  WriteFile(victim, "precious\n");
  std::filesystem::create_symlink(victim, s.outbound() + "/139c0001.$$$");
  const FaultOutcome o = RunOnDisk(s, nullptr);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
}

// ---- Two tasks and one node ----

std::vector<std::string> TempFlagsIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : FilesBelow(dir)) {
    if (name.ends_with(".$$$")) found.push_back(name);
  }
  return found;
}

TEST(BusyFlagRace, TheSecondTaskNeverTouchesTheFirstTasksTemporaryFlag) {
  TempDir dir;
  MakeDirs(dir / "out");
  const std::string stem = dir / "out/139c0001";
  EXPECT_NE(TempFlagName(stem, 1), TempFlagName(stem, 2));
  OutboundState task1, task2;
  bool second_took_it = false;
  std::string first_temp_during_race;
  FaultDisk disk;
  // Task 2 runs its whole take between task 1's temporary flag and task 1's rename.
  disk.before_rename = [&](const char* from, const char*) {
    first_temp_during_race = ReadFile(from);
    second_took_it = task2.flags.Take(stem, 2);
    EXPECT_EQ(ReadFile(from), first_temp_during_race) << "task 2 wrote into task 1's flag";
  };
  {
    DiskScope scope(disk);
    EXPECT_FALSE(task1.flags.Take(stem, 1));  // the node went to task 2 meanwhile
  }
  EXPECT_TRUE(second_took_it);
  EXPECT_EQ(first_temp_during_race, "1\r\n");
  EXPECT_EQ(ReadFile(stem + ".bsy"), "2\r\n");
  EXPECT_TRUE(TempFlagsIn(dir / "out").empty());
  EXPECT_TRUE(task1.flags.HeldCount() == 0);
  EXPECT_FALSE(task1.flag_fault);  // busy, not broken

  // Task 1's clean-up of flags left by its dead runs leaves task 2's live flag alone.
  RunContext ctx;
  ctx.settings.OUTBOUND = dir / "out/";
  ctx.settings.TASKNUMBER = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RemoveStaleBusyFlags(ctx), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(stem + ".bsy"), "2\r\n");
  task2.flags.Release(stem);
  EXPECT_FALSE(Exists(stem + ".bsy"));
}

TEST(BusyFlagRace, AnExistingTemporaryFlagOfOursMeansBusyAndIsNeverTruncated) {
  TempDir dir;
  MakeDirs(dir / "out");
  const std::string stem = dir / "out/139c0001";
  WriteFile(TempFlagName(stem, 1), "in the making\r\n");
  OutboundState out;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(out.flags.Take(stem, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(TempFlagName(stem, 1)), "in the making\r\n");
  EXPECT_FALSE(Exists(stem + ".bsy"));
}

// ---- One flag for consecutive messages to a node ----

// Mail for the hub (2:5020/1) in a row, one for the other hop (2:5020/2) between, and two more.
void MakeRunOfOneNode(ScanSystem& s) {
  s.route = "ROUTENORM 2:5020/1 2:5030/*\nROUTECRASH 2:5020/2 2:*\n";
  for (uint32_t n = 1; n <= 7; ++n) {
    MsgSpec m = LocalMsg(n);
    if (n == 5) m.dest = {2, 5040, 1, 0};
    m.subject = "msg-" + std::to_string(n);
    s.messages.push_back(m);
  }
  s.Write();
}

std::vector<std::string> FlagsIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : FilesBelow(dir)) {
    if (name.ends_with(".bsy") || name.ends_with(".$$$")) found.push_back(name);
  }
  return found;
}

std::vector<std::string> Subjects(const DumpedPacket& p) {
  std::vector<std::string> subjects;
  for (const DumpedMessage& m : p.messages) subjects.push_back(m.subject);
  return subjects;
}

TEST(ScanFlags, MessagesToOneNodeTakeItsFlagOncePerArea) {
  ScanSystem s;
  MakeRunOfOneNode(s);
  FaultDisk hub;  // counts the takes of the hub's flag (a link or a rename into its name)
  hub.path_filter = s.outbound() + "/139c0001.bsy";
  const FaultOutcome o = RunOnDisk(s, &hub);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // Kept for the area: messages 1-4 and 6-7 under one take, msg-5 to another node between.
  EXPECT_EQ(hub.Count(DiskCall::kRename), 1);
  EXPECT_EQ(Subjects(s.Packet(kHubPacket)),
            (std::vector<std::string>{"msg-1", "msg-2", "msg-3", "msg-4", "msg-6", "msg-7"}));
  EXPECT_EQ(Subjects(s.Packet("139c0002.cut")), std::vector<std::string>{"msg-5"});
  EXPECT_EQ(FlagsIn(s.outbound()), std::vector<std::string>{});
}

// Watches the packets' descriptors: which are open when a busy flag goes, how often each packet
// is opened, and the times set on them.
class PacketWatchDisk : public FaultDisk {
 public:
  std::map<std::string, int> opens;         // per packet, for writing
  std::vector<std::string> open_at_release;  // packets still open when their node's flag went
  int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) override {
    return Note(FaultDisk::OpenAt2(dirfd, path, flags, mode, resolve), FullPath(dirfd, path),
                flags);
  }
  int OpenAt(int dirfd, const char* path, int flags, mode_t mode) override {
    return Note(FaultDisk::OpenAt(dirfd, path, flags, mode), FullPath(dirfd, path), flags);
  }
  int Open(const char* path, int flags, mode_t mode) override {
    return Note(FaultDisk::Open(path, flags, mode), path, flags);
  }
  int Close(int fd) override {
    open_.erase(fd);
    return FaultDisk::Close(fd);
  }
  int UnlinkAt(int dirfd, const char* name, int flags) override {
    FlagGoes(FullPath(dirfd, name));
    return FaultDisk::UnlinkAt(dirfd, name, flags);
  }
  int Unlink(const char* path) override {
    FlagGoes(path);
    return FaultDisk::Unlink(path);
  }
  size_t StillOpen() const { return open_.size(); }

 private:
  static bool IsPacket(const std::string& path) {
    return path.ends_with(".out") || path.ends_with(".cut") || path.ends_with(".hut");
  }
  static std::string FullPath(int dirfd, const char* path) {
    if (path[0] == '/' || dirfd == AT_FDCWD) return path;
    char dir[4096];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(dirfd)).c_str(), dir, sizeof dir - 1);
    return n > 0 ? std::string(dir, static_cast<size_t>(n)) + "/" + path : path;
  }
  // Opens for writing only: the sync of a few packets opens each of them to read.
  int Note(int fd, const std::string& full, int flags) {
    if (fd >= 0 && IsPacket(full) && (flags & O_ACCMODE) != O_RDONLY) {
      ++opens[full];
      open_[fd] = full;
    }
    return fd;
  }
  void FlagGoes(const std::string& path) {
    if (!path.ends_with(".bsy")) return;
    const std::string stem = path.substr(0, path.size() - 3);
    for (const auto& [fd, packet] : open_) {
      if (packet.starts_with(stem)) open_at_release.push_back(packet);
    }
  }
  std::map<int, std::string> open_;
};

// The messages to a node are appended through one open of its packet, kept while its flag is:
// the packet is closed, dated by its oldest message, before the flag goes, also when the area
// stops on a fault or the packing of a message fails after its node's first message.
TEST(ScanFlags, APacketIsOpenedOnceForItsNodesMessagesAndClosedBeforeItsFlagGoes) {
  {
    ScanSystem s;
    MakeRunOfOneNode(s);
    s.messages[2].date = "02 Jan 23  10:00:00";  // msg-3 is the oldest to the hub
    s.Write();
    PacketWatchDisk disk;
    const FaultOutcome o = RunOnDisk(s, &disk);
    ASSERT_EQ(o.exit_code, 0) << o.out;
    EXPECT_EQ(disk.opens[s.outbound() + "/" + kHubPacket], 1);
    EXPECT_EQ(disk.opens[s.outbound() + "/139c0002.cut"], 1);
    EXPECT_EQ(disk.open_at_release, std::vector<std::string>{});
    EXPECT_EQ(disk.StillOpen(), 0u);
    EXPECT_EQ(Subjects(s.Packet(kHubPacket)),
              (std::vector<std::string>{"msg-1", "msg-2", "msg-3", "msg-4", "msg-6", "msg-7"}));
    struct stat st;
    ASSERT_EQ(stat((s.outbound() + "/" + kHubPacket).c_str(), &st), 0);
    struct tm tm = {};
    tm.tm_year = 123;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 10;
    EXPECT_EQ(st.st_mtime, timegm(&tm));  // the zone of the tests' runs is UTC
  }
  // Every write of the run failing in turn: no packet is ever open when its flag goes.
  int writes = 0;
  {
    ScanSystem s;
    MakeRunOfOneNode(s);
    FaultDisk counter;
    ASSERT_EQ(RunOnDisk(s, &counter).exit_code, 0);
    writes = counter.Count(DiskCall::kWrite);
  }
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    ScanSystem s;
    MakeRunOfOneNode(s);
    PacketWatchDisk disk;
    disk.FailAt(DiskCall::kWrite, n, ENOSPC);
    const FaultOutcome o = RunOnDisk(s, &disk);
    EXPECT_EQ(disk.open_at_release, std::vector<std::string>{}) << o.out;
    EXPECT_EQ(disk.StillOpen(), 0u);
    EXPECT_EQ(FlagsIn(s.outbound()), std::vector<std::string>{}) << o.out;
  }
}

// A packet made by someone else between the look at a node's files and the making of its
// packet (right after the node's flag was taken) is appended to, not refused or replaced.
TEST(ScanFlags, APacketMadeRightAfterTheFlagsTakeIsAppendedTo) {
  ScanSystem s;
  MakeRunOfOneNode(s);
  PacketCache staged;
  ASSERT_TRUE(InitPacketCache(&staged));
  const std::string staged_name = s.home() + "staged.pkt";
  ASSERT_TRUE(CreatePacket(staged, kPacketType2Plus, NetAddress{2, 5020, 1, 0},
                           NetAddress{2, 5020, 100, 0}, "", "", "", staged_name));
  const std::string planted_header = ReadFile(staged_name).substr(0, 58);
  class PlantingDisk : public FaultDisk {
   public:
    std::string from, to, flag;
    bool planted = false;
    int LinkAt(int from_dir, const char* a, int to_dir, const char* b, int flags) override {
      const int rc = FaultDisk::LinkAt(from_dir, a, to_dir, b, flags);
      if (rc == 0 && !planted && std::string(b).ends_with(flag)) {
        planted = true;
        std::filesystem::rename(from, to);
      }
      return rc;
    }
  } disk;
  disk.from = staged_name;
  disk.to = s.outbound() + "/" + kHubPacket;
  disk.flag = "139c0001.bsy";
  const FaultOutcome o = RunOnDisk(s, &disk);
  EXPECT_TRUE(disk.planted);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  const DumpedPacket hub = s.Packet(kHubPacket);
  EXPECT_EQ(hub.header, planted_header);  // the planted packet's own header stays
  EXPECT_EQ(Subjects(hub),
            (std::vector<std::string>{"msg-1", "msg-2", "msg-3", "msg-4", "msg-6", "msg-7"}));
}

// A fault in the middle of a run of messages to one node: the area stops, the flag goes.
TEST(ScanFlags, TheKeptFlagGoesWhenTheAreaStopsOnAFault) {
  int writes = 0, opens = 0;
  {
    ScanSystem s;
    MakeRunOfOneNode(s);
    FaultDisk counter;
    ASSERT_EQ(RunOnDisk(s, &counter).exit_code, 0);
    writes = counter.Count(DiskCall::kWrite);
    opens = counter.Count(DiskCall::kOpen);
  }
  for (const auto& [call, count] : {std::pair{DiskCall::kWrite, writes},
                                    std::pair{DiskCall::kOpen, opens}}) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(DiskCallName(call)) + " at call " + std::to_string(n));
      ScanSystem s;
      MakeRunOfOneNode(s);
      FaultDisk disk;
      disk.FailAt(call, n, call == DiskCall::kWrite ? ENOSPC : EACCES);
      const FaultOutcome o = RunOnDisk(s, &disk);
      EXPECT_EQ(FlagsIn(s.outbound()), std::vector<std::string>{}) << o.out;
    }
  }
}

// ---- A flag that cannot be made ----

// What cannot be read, marked or stored is said with the OS reason and the real file name, and
// the run ends with 32: a home folder that refuses the journal (nothing is packed), a netmail
// folder whose messages will not open (one line, the rest counted), a folder that cannot be
// listed, a dynamic base that cannot store a service message (the area stops there).
TEST(ScanFaults, WhatCannotBeDoneIsSaidWithItsReasonAndEndsWith32) {
  struct Case {
    std::string name;
    DiskCall call;
    int err;
    std::string filter;  // below the system's folder
    bool from_start;
    std::vector<std::string> lines;  // each on the screen; {dir} is the system's folder
    int packed;                      // messages in the outbound after the run
    bool attach = false;             // one message attaching a file, in place of the three
  };
  const std::vector<Case> cases = {
      {"journal refused", DiskCall::kOpen, EACCES, "/KORJRNL.", true,
       {"Can't open packing journal {dir}/KORJRNL.001 (access denied: {dir}/KORJRNL.001, user ",
        "): nothing is packed"},
       0},
      {"messages refused", DiskCall::kOpen, EROFS, "/netmail/", false,
       {"Can't open 1.MSG (read-only file system: {dir}/netmail/1.msg)\n",
        "Can't open 2 more messages in {dir}/netmail (read-only file system)\n"},
       0},
      {"folder unlisted", DiskCall::kOpenDir, EIO, "/netmail", false,
       {"Error 500 in {dir}/netmail (I/O error: {dir}/netmail/)"},
       0},
      {"packet not made", DiskCall::kOpen, EROFS, "/out/139c0001.out", false,
       {"Error 380 in {dir}/netmail (read-only file system: {dir}/out/"},
       0},
      {"dynamic base full", DiskCall::kRename, ENOSPC, "/dynamic/", false,
       {"Audit requested\n", "Error in dynamic message base (disk full: "},
       1},
      {"flow file refused", DiskCall::kOpen, EROFS, "/out/13a60001.flo", false,
       {"Error 152 in {dir}/netmail (read-only file system: {dir}/out/13a60001.flo)"},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    // The first message asks for an audit receipt (written to the dynamic base); all can be
    // routed.
    s.messages = {TransitMsg(1, kAttrAudit), TransitMsg(2), TransitMsg(3)};
    if (c.attach) {
      WriteFile(s.dir / "files/present.zip", "zip");
      MsgSpec m = LocalMsg(1, kAttrFile);
      m.subject = s.dir.path() + "/files/present.zip";
      s.messages = {m};
    }
    s.Write();
    FaultDisk disk;
    disk.path_filter = s.dir.path() + c.filter;
    disk.FailFrom(c.call, 1, c.err);
    const FaultOutcome o = RunOnDisk(s, &disk, c.from_start);
    EXPECT_EQ(o.exit_code, kExitMailUnwritten) << o.out;
    for (std::string line : c.lines) {
      for (size_t at; (at = line.find("{dir}")) != std::string::npos;) {
        line.replace(at, 5, s.dir.path());
      }
      EXPECT_TRUE(Contains(o.out, line)) << line << "\n" << o.out;
      EXPECT_TRUE(Contains(s.Log(), line.substr(0, line.find('\n')))) << s.Log();
    }
    int packed = 0;
    for (const std::string& name : FilesBelow(s.outbound())) {
      if (name.ends_with(".out") || name.ends_with(".cut")) {
        packed += static_cast<int>(DumpPacket(ReadFile(s.outbound() + "/" + name)).messages.size());
      }
    }
    EXPECT_EQ(packed, c.packed) << o.out;
  }
}

TEST(ScanFlagFault, ABusyFlagThatCannotBeMadeIsSaidOnceAndEndsWith32) {
  ScanSystem s;
  for (uint32_t n = 1; n <= 3; ++n) {
    MsgSpec m = LocalMsg(n);
    m.dest = {2, 5020, 1, 0};
    s.messages.push_back(m);
  }
  s.Write();
  FaultDisk disk;
  disk.path_filter = s.outbound() + "/139c0001.";  // a read-only outbound: the node's names
  disk.FailFrom(DiskCall::kOpen, 1, EROFS);          // can be neither made
  disk.FailFrom(DiskCall::kRename, 1, EROFS);        // nor linked
  const FaultOutcome o = RunOnDisk(s, &disk);
  const std::string text =
      "Can't create busy flag " + s.outbound() + "/139c0001.bsy: read-only file system";
  EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
  EXPECT_EQ(o.out.find(text), o.out.rfind(text)) << "once per node";
  EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
  EXPECT_FALSE(Contains(o.out, "is busy now")) << o.out;
  EXPECT_EQ(o.exit_code, kExitMailUnwritten);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(StoredAttr(s.Msg(n)) & kAttrSent, 0);
  EXPECT_FALSE(Exists(s.outbound() + "/" + kHubPacket));
}

TEST(ScanFlagFault, AFullDiskWhilePackingEndsWith32AndTheMailStays) {
  ScanSystem s;
  for (uint32_t n = 1; n <= 5; ++n) s.messages.push_back(LocalMsg(n));
  s.extra_config = "LOGFILE = NUL\nTRAFFICLOG = NUL\n";
  s.Write();
  FaultDisk disk;
  disk.FailFrom(DiskCall::kWrite, 1, ENOSPC);
  const FaultOutcome o = RunOnDisk(s, &disk);
  EXPECT_EQ(o.exit_code, kExitMailUnwritten) << o.out;
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(StoredAttr(s.Msg(n)) & kAttrSent, 0);
  const FaultOutcome next = RunOnDisk(s, nullptr);
  EXPECT_EQ(next.exit_code, 0) << next.out;
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_NE(StoredAttr(s.Msg(n)) & kAttrSent, 0);
  EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 5u);
}

// ---- Attaches only for mail written here ----

struct AttachCase {
  std::string name;
  bool use_local_flag;
  uint16_t attr;
  std::vector<std::string> kludges;
  bool placed;  // the file goes into a flow file
};

TEST(ScanAttaches, OnlyMailWrittenHereSendsFiles) {
  const AttachCase cases[] = {
      {"in transit, origin forged to ours", false, kAttrFile | kAttrTransit, {"FLAGS KFS"},
       false},
      {"in transit with the local flag", true, kAttrFile | kAttrTransit | kAttrLocal, {}, false},
      {"came through another system", false, kAttrFile | kAttrLocal,
       {"Via 2:5020/1 @20231114.210000 Korvane"}, false},
      {"ours, with our own Via line", false, kAttrFile | kAttrLocal,
       {"Via 2:5020/100 @20231114.210000 Korvane"}, true},
      {"written here", false, kAttrFile | kAttrLocal, {}, true},
  };
  for (const AttachCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSystem s;
    const std::string file = s.dir.path() + "/files/secret";
    WriteFile(file, "secret");
    MsgSpec m = LocalMsg(1);
    m.attr = c.attr | kAttrPrivate;
    m.dest = {2, 5020, 1, 0};
    m.subject = file;
    m.kludges = c.kludges;
    s.messages = {m};
    if (!c.use_local_flag) s.extra_config = "USELOCALFLAG = no\n";
    s.Write();
    const FaultOutcome o = RunOnDisk(s, nullptr);
    EXPECT_EQ(o.exit_code, 0) << o.out;
    std::string flow_lines;
    for (const std::string& name : FilesBelow(s.outbound())) {
      if (name.ends_with(".flo")) flow_lines += ReadFile(s.outbound() + "/" + name);
    }
    EXPECT_TRUE(Exists(file));
    if (c.placed) {
      EXPECT_TRUE(Contains(flow_lines, file)) << o.out;
      continue;
    }
    EXPECT_TRUE(flow_lines.empty()) << flow_lines;
    const std::string text =
        "Msg 2:5020/100 --> 2:5020/1: Attach not written here: packed without its files";
    EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
    EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
    EXPECT_TRUE(Contains(o.out, "Packed msg 2:5020/100 --> 2:5020/1")) << o.out;
    EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
  }
}

// ---- A log that cannot be written ----

TEST(ScanLog, ALogThatCannotBeWrittenIsSaidOnceOnStderrAndTheRunGoesOn) {
  ScanSystem s;
  for (uint32_t n = 1; n <= 3; ++n) s.messages.push_back(LocalMsg(n));
  s.extra_config = "LOGFILE = " + s.dir.path() + "/no/such/folder/korvane.log\n";
  s.Write();
  const FaultOutcome o = RunOnDisk(s, nullptr);
  const std::string text = "Can't write to log " + s.dir.path() +
                           "/no/such/folder/korvane.log: folder not found\n";
  EXPECT_EQ(o.err, text);
  EXPECT_EQ(o.exit_code, 0);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_NE(StoredAttr(s.Msg(n)) & kAttrSent, 0);
}

}  // namespace
}  // namespace korvane::test
