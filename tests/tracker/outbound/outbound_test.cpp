// Tests of the outbound: lower-case node, zone, point and domain names, busy flags that are
// never replaced, flow-file and request lines, file boxes and the clean-up of stale flags.
#include "tracker/outbound/outbound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>

#include "common/files.h"
#include "common/platform_disk.h"
#include "tests/support/fault_disk.h"
#include "common/platform_signals.h"
#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"
#include "tests/support/file_stamp.h"

namespace korvane::test {
namespace {

class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.ADDRESS = {A(2, 5020, 1)};
    ctx.settings.OUTBOUND = dir / "outbound/";
  }
  NodeTarget Target(NetAddress node, Flavour f = Flavour::Normal) {
    NodeTarget t;
    t.main = ctx.settings.ADDRESS[0];
    t.node = node;
    t.root = OutboundRoot(ctx.settings, node.zone);
    t.flavour = f;
    return t;
  }
  TempDir dir;
  RunContext ctx;
  OutboundState out;
};

TEST_F(OutboundTest, NodeFileNames) {
  struct Case {
    NetAddress node;
    Flavour flavour;
    std::string path;  // below the temp dir
  } cases[] = {
      {A(2, 300, 4), Flavour::Normal, "outbound/012c0004.out"},
      {A(1, 2, 3), Flavour::Crash, "outbound.001/00020003.cut"},
      {A(2, 300, 4, 7), Flavour::Hold, "outbound/012c0004.pnt/00000007.hut"},
      {A(10, 1, 1), Flavour::Direct, "outbound.00a/00010001.dut"},
      {A(4095, 65533, 10), Flavour::Immediate, "outbound.fff/fffd000a.iut"},
  };
  for (const Case& c : cases) {
    OutboundName name;
    ASSERT_EQ(PacketFileName(ctx.settings, ctx.settings.ADDRESS[0], c.node, c.flavour,
                             OutboundRoot(ctx.settings, c.node.zone), &name),
              kOutboundOk);
    EXPECT_EQ(name.Path(), dir / c.path);
    EXPECT_TRUE(PathExists(name.directory)) << c.path;
  }
  // Flow files: the directory only when asked for.
  OutboundName flow;
  ASSERT_EQ(FlowFileName(ctx.settings, A(2, 5020, 1), A(3, 1, 2), Flavour::Hold, false,
                         OutboundRoot(ctx.settings, 3), &flow),
            kOutboundOk);
  EXPECT_EQ(flow.Path(), dir / "outbound.003/00010002.hlo");
  EXPECT_FALSE(PathExists(flow.directory));
  // A zone beyond three hex digits has no zone directory: refused, nothing created.
  OutboundName big;
  EXPECT_EQ(PacketFileName(ctx.settings, A(2, 5020, 1), A(4096, 1, 1), Flavour::Normal,
                           ctx.settings.OUTBOUND, &big),
            kZoneOutOfRange);
  EXPECT_EQ(FlowFileName(ctx.settings, A(2, 5020, 1), A(65533, 1, 1), Flavour::Normal, true,
                         ctx.settings.OUTBOUND, &big),
            kZoneOutOfRange);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"outbound", "outbound.001",
                                                           "outbound.00a", "outbound.fff"}));
  // Zone directories are spelt exactly like the configured outbound; the rest is lower case.
  ctx.settings.OUTBOUND = dir / "OutBound/";
  ctx.settings.FLAVOREXTENSIONS.packet[0] = "PKX";
  OutboundName named;
  ASSERT_EQ(PacketFileName(ctx.settings, A(2, 5020, 1), A(1, 2748, 4), Flavour::Normal,
                           ctx.settings.OUTBOUND, &named),
            kOutboundOk);
  EXPECT_EQ(named.Path(), dir / "OutBound.001/0abc0004.pkx");
}

TEST_F(OutboundTest, DomainOutbounds) {
  ctx.settings.DOMAINKLUDGE = {ZoneDomain{21, "othernet"}, ZoneDomain{3, "FidoNet"}};
  EXPECT_EQ(OutboundRoot(ctx.settings, 21), dir / "outbound/");
  ctx.settings.MULTIPLYOUTBOUNDS = true;
  EXPECT_EQ(OutboundRoot(ctx.settings, 21), dir / "othernet/");
  EXPECT_EQ(OutboundRoot(ctx.settings, 3), dir / "outbound/");  // the own domain, any case
  OutboundName name;
  ASSERT_EQ(PacketFileName(ctx.settings, A(2, 5020, 1), A(21, 1, 1), Flavour::Normal,
                           OutboundRoot(ctx.settings, 21), &name),
            kOutboundOk);
  EXPECT_EQ(name.directory, dir / "othernet.015/");
  ctx.settings.OUTBOUND = dir / "mail/out.bso/";
  EXPECT_EQ(OutboundRoot(ctx.settings, 21), dir / "mail/othernet.bso/");
}

TEST_F(OutboundTest, AttachLines) {
  WriteFile(dir / "files/a.zip", "aaaa");
  WriteFile(dir / "in1/Found.ZIP", "ffff");
  ctx.settings.INBOUND = {dir / "in0/", dir / "in1/"};
  struct Case {
    std::string file;
    bool kill, truncate;
    std::string line;
  } cases[] = {
      {dir / "files/a.zip", true, true, "^" + dir / "files/a.zip"},
      {dir / "files/a.zip", false, true, "#" + dir / "files/a.zip"},
      {dir / "files/A.ZIP", false, false, dir / "files/a.zip"},  // the name as it exists
      {"Found.ZIP", false, false, dir / "in1/Found.ZIP"},        // found in an inbound
  };
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(AttachFile(ctx, out, Target(A(2, 300, 4), Flavour::Crash), c.file, c.kill,
                         c.truncate),
              kOutboundOk)
        << c.file;
    expected += c.line + "\r\n";
  }
  EXPECT_EQ(ReadFile(dir / "outbound/012c0004.clo"), expected);
  EXPECT_FALSE(Exists(dir / "outbound/012c0004.bsy"));  // released after writing
  EXPECT_TRUE(out.flags.HeldCount() == 0);
  // Missing, control bytes, a directory: refused like a missing file, no flow line.
  for (const std::string& bad : {dir / "files/none.zip", dir / "files/a\x01.zip", dir / "files",
                                 std::string("nowhere.zip")}) {
    EXPECT_EQ(AttachFile(ctx, out, Target(A(2, 300, 5)), bad, false, false), kAttachMissing) << bad;
  }
  EXPECT_FALSE(Exists(dir / "outbound/012c0005.flo"));
  // Mail for a zone without a zone directory stays unsent; the main zone needs none.
  EXPECT_EQ(AttachFile(ctx, out, Target(A(4096, 1, 1)), dir / "files/a.zip", false, false),
            kZoneOutOfRange);
  EXPECT_TRUE(ZoneFitsOutbound(A(5000, 1, 1), 5000));
  EXPECT_FALSE(ZoneFitsOutbound(A(2, 1, 1), 5000));
}

// The mailer reads a relative name against its own directory: a file attached by a name relative
// to the run's directory is named from the root in the flow file.
TEST_F(OutboundTest, AttachLineOfARelativeNameStartsAtTheRoot) {
  WriteFile(dir / "files/a.zip", "aaaa");
  const std::string before = PlatformCurrentDir();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string here = PlatformCurrentDir();  // the temp folder with its links resolved
  const int attached = AttachFile(ctx, out, Target(A(2, 300, 6)), "files/a.zip", false, false);
  ASSERT_EQ(chdir(before.c_str()), 0);
  EXPECT_EQ(attached, kOutboundOk);
  EXPECT_EQ(ReadFile(dir / "outbound/012c0006.flo"), here + "/files/a.zip\r\n");
}

TEST_F(OutboundTest, FileBoxCopies) {
  const std::string box = dir / "box/";
  WriteFile(dir / "src/FILE.ZIP", "new zip");
  WriteFile(dir / "src/FILE.A", "new a");
  WriteFile(box + "FILE.ZIP", "other zip");
  WriteFile(box + "FILE.A", "other a");
  NodeTarget t = Target(A(2, 300, 4));
  t.file_box = box;
  EXPECT_EQ(AttachFile(ctx, out, t, dir / "src/FILE.ZIP", false, false), kOutboundOk);
  EXPECT_EQ(AttachFile(ctx, out, t, dir / "src/FILE.A", true, false), kOutboundOk);
  EXPECT_EQ(ReadFile(box + "FILE.ZIQ"), "new zip");
  EXPECT_EQ(ReadFile(box + "FILE.A0"), "new a");
  EXPECT_EQ(ReadFile(box + "FILE.ZIP"), "other zip");
  EXPECT_EQ(LocalDateOf(box + "FILE.ZIQ"), LocalDateOf(dir / "src/FILE.ZIP"));
  EXPECT_FALSE(Exists(dir / "src/FILE.A"));  // kill: erased after the copy
  // The same file again lands on its own copy.
  EXPECT_EQ(AttachFile(ctx, out, t, dir / "src/FILE.ZIP", false, true), kOutboundOk);
  EXPECT_FALSE(Exists(box + "FILE.ZIR"));
  EXPECT_EQ(ReadFile(dir / "src/FILE.ZIP"), "");  // truncate
  EXPECT_EQ(AttachFile(ctx, out, t, dir / "src/GONE.ZIP", false, false), kAttachMissing);
  EXPECT_FALSE(Exists(dir / "outbound"));
}

TEST_F(OutboundTest, BoxNameSearchEnds) {
  const std::string box = dir / "box/";
  struct Case {
    std::vector<std::string> taken;
    std::string name, ext;
    bool found;
    std::string result;
  } cases[] = {
      {{"F"}, "F", "", true, "F.0"},
      {{"F.Z", "F.Z0"}, "F", ".Z", true, "F.Z00"},
      {{"F.AB9"}, "F", ".AB9", true, "F.ABa"},
      {{"F.ABZ"}, "F", ".ABZ", true, "F.A10"},
      {{"F.A_-"}, "F", ".A_-", true, "F.A10"},  // an odd last character carries on, not stuck
      {{"F.A9Z"}, "F", ".A9Z", false, ""},
  };
  for (const Case& c : cases) {
    TempDir b;
    for (const std::string& t : c.taken) WriteFile(b / t, "x");
    std::string result;
    EXPECT_EQ(UniqueBoxName(b.path(), c.name, c.ext, 0, 99, &result), c.found) << c.ext;
    EXPECT_EQ(result, c.result) << c.ext;
  }
}

TEST_F(OutboundTest, BusyFlagsAreNeverReplaced) {
  WriteFile(dir / "files/a.zip", "aaaa");
  ForceDirectories(dir / "outbound/");
  struct Case {
    std::string flag;
  } cases[] = {{"012c0004.bsy"}, {"012C0004.BSY"}, {"012c0004.csy"}, {"012C0004.Csy"}};
  for (const Case& c : cases) {
    WriteFile(dir / "outbound" + "/" + c.flag, "binkd 77\n");
    const std::string stem = dir / "outbound/012c0004";
    EXPECT_TRUE(NodeIsBusy(stem)) << c.flag;
    EXPECT_FALSE(out.flags.Take(stem, 1)) << c.flag;
    out.busy_node = ZeroAddress;
    EXPECT_EQ(AttachFile(ctx, out, Target(A(2, 300, 4)), dir / "files/a.zip", false, false),
              kNodeBusy);
    EXPECT_EQ(out.busy_node, A(2, 300, 4));
    EXPECT_EQ(ReadFile(dir / "outbound" + "/" + c.flag), "binkd 77\n");
    EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{c.flag});  // no flow, no temp
    ::remove((dir / "outbound/" + c.flag).c_str());
  }
  // Free: our flag holds the task number and goes away again.
  const std::string stem = dir / "outbound/012c0004";
  ASSERT_TRUE(out.flags.Take(stem, 12));
  EXPECT_EQ(ReadFile(stem + ".bsy"), "12\r\n");
  EXPECT_FALSE(out.flags.Take(stem, 12));  // taken: even we cannot take it twice
  out.flags.Release(stem);
  EXPECT_FALSE(Exists(stem + ".bsy"));
  // A busy node with a busy box: the file goes to the box.
  WriteFile(stem + ".bsy", "binkd\n");
  NodeTarget t = Target(A(2, 300, 4));
  t.file_box = dir / "box/";
  t.busy_box = true;
  EXPECT_EQ(AttachFile(ctx, out, t, dir / "files/a.zip", false, false), kOutboundOk);
  EXPECT_EQ(ReadFile(dir / "box/a.zip"), "aaaa");
  EXPECT_EQ(ReadFile(stem + ".bsy"), "binkd\n");
}

// A disk on which the directory `frozen` keeps the identity and time of its first stat: as if
// every change made there since fell within one tick of the directory's timestamp.
class FrozenDirDisk : public DiskOps {
 public:
  explicit FrozenDirDisk(std::string dir) : frozen_(std::move(dir)) {}
  int Stat(const char* path, struct stat* st) override {
    if (frozen_ != path) return DiskOps::Stat(path, st);
    if (!have_) {
      const int rc = DiskOps::Stat(path, &first_);
      if (rc != 0) return rc;
      have_ = true;
    }
    *st = first_;
    return 0;
  }

 private:
  std::string frozen_;
  bool have_ = false;
  struct stat first_ {};
};

// The remembered listing of the outbound misses a flag made within the directory's tick; the
// spellings a mailer or another task writes are looked at as they are, so the node stays busy.
TEST_F(OutboundTest, AFlagMadeWithinTheDirectorysTickIsStillSeen) {
  ForceDirectories(dir / "outbound/");
  const std::string stem = dir / "outbound/012c0004";
  FrozenDirDisk disk(dir / "outbound");
  DiskScope scope(disk);
  ASSERT_TRUE(out.flags.Take(stem, 1));  // the listing is read and kept from here on
  out.flags.Release(stem);
  for (const std::string flag : {"012C0004.BSY", "012c0004.csy", "012C0004.CSY", "012c0004.bsy"}) {
    WriteFile(dir / "outbound/" + flag, "binkd 77\n");
    EXPECT_FALSE(out.flags.Take(stem, 1)) << flag;
    EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{flag});  // no temp left
    EXPECT_EQ(ReadFile(dir / "outbound/" + flag), "binkd 77\n");
    ::remove((dir / "outbound/" + flag).c_str());
  }
  EXPECT_TRUE(out.flags.HeldCount() == 0);
}

// A packet directory is made once per run; should it go meanwhile, the take makes it again.
TEST_F(OutboundTest, APacketDirectoryGoneDuringTheRunIsMadeAgain) {
  const NetAddress node = A(2, 300, 4, 7);
  OutboundName name;
  ASSERT_EQ(PacketFileName(ctx.settings, A(2, 5020, 1), node, Flavour::Normal,
                           OutboundRoot(ctx.settings, 2), &name, &out),
            kOutboundOk);
  EXPECT_TRUE(Exists(dir / "outbound/012c0004.pnt"));
  ASSERT_TRUE(out.flags.Take(name.Stem(), 1));
  out.flags.Release(name.Stem());
  std::filesystem::remove_all(dir / "outbound");
  ASSERT_EQ(PacketFileName(ctx.settings, A(2, 5020, 1), node, Flavour::Normal,
                           OutboundRoot(ctx.settings, 2), &name, &out),
            kOutboundOk);
  EXPECT_FALSE(Exists(dir / "outbound"));  // remembered: not looked at again
  ASSERT_TRUE(out.flags.Take(name.Stem(), 1));
  EXPECT_EQ(ReadFile(name.Stem() + ".bsy"), "1\r\n");
  out.flags.Release(name.Stem());
  EXPECT_EQ(ListDir(dir / "outbound/012c0004.pnt"), std::vector<std::string>{});
  EXPECT_FALSE(out.flag_fault);
}

// A flag kept after a message stays until the commit gives the kept flags back: the next take
// for its node has it without a call to the disk, a removal by the attach or poll work leaves
// it, a take for another node leaves it too; the release and every exit remove them all.
TEST_F(OutboundTest, AKeptFlagStaysUntilTheCommitGivesItBack) {
  ForceDirectories(dir / "outbound/");
  RegisterBusyFlagCleanup(ctx, out);
  const std::string stem = dir / "outbound/012c0004", other = dir / "outbound/012c0005";
  ASSERT_TRUE(out.flags.Take(stem, 1));
  out.flags.Keep(stem);
  {
    FaultDisk counter;
    DiskScope scope(counter);
    ASSERT_TRUE(out.flags.Take(stem, 1));  // ours already
    EXPECT_EQ(counter.Count(DiskCall::kOpen) + counter.Count(DiskCall::kRename) +
                  counter.Count(DiskCall::kUnlink),
              0);
  }
  EXPECT_EQ(ReadFile(stem + ".bsy"), "1\r\n");
  out.flags.Release(stem);  // kept for a commit to come: stays
  ASSERT_TRUE(out.flags.Take(other, 1));
  out.flags.Keep(other);
  EXPECT_EQ(ListDir(dir / "outbound"), (std::vector<std::string>{"012c0004.bsy", "012c0005.bsy"}));
  EXPECT_FALSE(out.flags.KeptFull());
  out.flags.ReleaseKept();
  EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
  EXPECT_TRUE(out.flags.HeldCount() == 0);
  ASSERT_TRUE(out.flags.Take(other, 1));  // not kept: a removal removes it
  out.flags.Release(other);
  EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
  ASSERT_TRUE(out.flags.Take(stem, 1));
  out.flags.Keep(stem);
  for (auto& cleanup : ctx.exit_cleanups) cleanup();
  EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
  EXPECT_TRUE(out.flags.HeldCount() == 0);
  EXPECT_TRUE(out.flags.KeptCount() == 0);
}

// A flag's time is the moment it was taken, however old the file it is a link of: a mailer that
// removes flags older than a limit (binkd's kill-old-bsy) leaves ours alone while we hold them.
TEST_F(OutboundTest, AFlagCarriesTheTimeOfItsTake) {
  ForceDirectories(dir / "outbound/");
  ctx.state.home_dir = dir / "";
  ctx.settings.TASKNUMBER = 1;
  RegisterBusyFlagCleanup(ctx, out);
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0004", 1));
  out.flags.Release(dir / "outbound/012c0004");
  // An hour later (the file's time and the run's memory of its renewal both set back):
  const int64_t old = static_cast<int64_t>(::time(nullptr)) - 3600;
  ASSERT_TRUE(PlatformSetFileTimeByName(dir / "KORFLAG.001", old).ok());
  out.flag_template_touched_ms -= 3600 * 1000;
  const int64_t before = static_cast<int64_t>(::time(nullptr));
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0005", 1));
  struct stat flag {};
  ASSERT_EQ(::stat((dir / "outbound/012c0005.bsy").c_str(), &flag), 0);
  EXPECT_GE(static_cast<int64_t>(flag.st_mtime), before);
  // A take within the second after that renewal shares its time, with no touch of its own.
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0006", 1));
  struct stat next {};
  ASSERT_EQ(::stat((dir / "outbound/012c0006.bsy").c_str(), &next), 0);
  EXPECT_EQ(next.st_mtim.tv_sec, flag.st_mtim.tv_sec);
  EXPECT_EQ(next.st_mtim.tv_nsec, flag.st_mtim.tv_nsec);
  out.flags.Release(dir / "outbound/012c0005");
  out.flags.Release(dir / "outbound/012c0006");
}

// Flags kept for an area outlive the commits within it: each commit gives them the time of now
// (one touch of the template for its links, a touch of each flag of its own), and they are still
// known as ours when the area gives them back.
TEST_F(OutboundTest, KeptFlagsGetAFreshTimeAtEachCommit) {
  ForceDirectories(dir / "outbound/");
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "links of the template" : "files of their own");
    OutboundState o;
    std::vector<std::string> said;
    o.report = [&said](const std::string& text, bool) { said.push_back(text); };
    o.flag_template_name = linked ? dir / "KORFLAG.001" : "";
    const std::vector<std::string> stems{dir / "outbound/012c0004", dir / "outbound/012c0005"};
    for (const std::string& stem : stems) {
      ASSERT_TRUE(o.flags.Take(stem, 1));
      o.flags.Keep(stem);
    }
    const int64_t old = static_cast<int64_t>(::time(nullptr)) - 3600;
    for (const std::string& stem : stems) {
      ASSERT_TRUE(PlatformSetFileTimeByName(stem + ".bsy", old).ok());
    }
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    o.flags.RefreshKept();
    for (const std::string& stem : stems) {
      struct stat flag {};
      ASSERT_EQ(::stat((stem + ".bsy").c_str(), &flag), 0);
      EXPECT_GE(static_cast<int64_t>(flag.st_mtime), before) << stem;
    }
    o.flags.ReleaseKept();
    EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
    EXPECT_EQ(said, std::vector<std::string>{});
    o.flags.ReleaseAll();
  }
}

// A flag is removed only while it is the file we made: one that another program put in its
// place (after deleting ours as stale) stays, and that is said; one deleted is said too.
TEST_F(OutboundTest, AFlagReplacedByAnotherProgramStays) {
  ForceDirectories(dir / "outbound/");
  std::vector<std::string> said;
  out.report = [&said](const std::string& text, bool) { said.push_back(text); };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a link of the template" : "a file of its own");
    ctx.state.home_dir = linked ? dir / "" : "";
    out.flag_template_name = linked ? dir / "KORFLAG.001" : "";
    out.reported_stems.clear();
    said.clear();
    const std::string stem = dir / "outbound/012c0004";
    ASSERT_TRUE(out.flags.Take(stem, 1));
    ::remove((stem + ".bsy").c_str());
    WriteFile(stem + ".bsy", "binkd 77\n");
    out.flags.Release(stem);
    EXPECT_EQ(ReadFile(stem + ".bsy"), "binkd 77\n");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Busy flag " + stem + ".bsy was replaced by another program: left alone");
    ::remove((stem + ".bsy").c_str());
    out.reported_stems.clear();
    ASSERT_TRUE(out.flags.Take(stem, 1));
    ::remove((stem + ".bsy").c_str());
    out.flags.Release(stem);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "Busy flag " + stem + ".bsy was removed by another program");
    out.flags.ReleaseAll();
  }
}

// Kept flags that are links of the template go after one look at the template while all of
// them are there; a flag another program removed, or removed and put back as its own, makes
// each one looked at: the others go, the foreign one stays, and both are said.
TEST_F(OutboundTest, KeptFlagsGoAfterOneLookUnlessOneWasTouched) {
  ForceDirectories(dir / "outbound/");
  std::vector<std::string> said;
  out.report = [&said](const std::string& text, bool) { said.push_back(text); };
  ctx.state.home_dir = dir / "";
  out.flag_template_name = dir / "KORFLAG.001";
  const std::vector<std::string> stems{dir / "outbound/012c0004", dir / "outbound/012c0005",
                                       dir / "outbound/012c0006"};
  for (int touched = 0; touched < 3; ++touched) {
    SCOPED_TRACE(touched == 0 ? "none touched" : touched == 1 ? "one replaced" : "one removed");
    said.clear();
    out.reported_stems.clear();
    for (const std::string& stem : stems) {
      ASSERT_TRUE(out.flags.Take(stem, 1));
      out.flags.Keep(stem);
    }
    if (touched > 0) ::remove((stems[1] + ".bsy").c_str());
    if (touched == 1) WriteFile(stems[1] + ".bsy", "binkd 77\n");
    out.flags.ReleaseKept();
    EXPECT_EQ(out.flags.HeldCount(), 0u);
    EXPECT_FALSE(PathExists(stems[0] + ".bsy"));
    EXPECT_FALSE(PathExists(stems[2] + ".bsy"));
    if (touched == 0) {
      EXPECT_EQ(said, std::vector<std::string>{});
    }
    if (touched == 1) {
      EXPECT_EQ(ReadFile(stems[1] + ".bsy"), "binkd 77\n");
      EXPECT_EQ(said, std::vector<std::string>{"Busy flag " + stems[1] +
                                               ".bsy was replaced by another program: left alone"});
      ::remove((stems[1] + ".bsy").c_str());
    }
    if (touched == 2) {
      EXPECT_EQ(said, std::vector<std::string>{"Busy flag " + stems[1] +
                                               ".bsy was removed by another program"});
    }
  }
  out.flags.ReleaseAll();
}

TEST_F(OutboundTest, HeldFlagsGoOnEveryExit) {
  ForceDirectories(dir / "outbound/");
  ForceDirectories(dir / "outbound.001/00010001.pnt/");
  RegisterBusyFlagCleanup(ctx, out);
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0004", 1));
  ASSERT_TRUE(out.flags.Take(dir / "outbound.001/00010001.pnt/00000002", 1));
  for (auto& cleanup : ctx.exit_cleanups) cleanup();
  EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
  EXPECT_EQ(ListDir(dir / "outbound.001/00010001.pnt"), std::vector<std::string>{});
}

// Our flags are hard links of one file of their content in home_dir, gone with the run; where no
// link can be made (another file system) a flag is a file of its own, taken as before.
TEST_F(OutboundTest, FlagsAreLinksOfOneFileInHomeDir) {
  ForceDirectories(dir / "outbound/");
  ForceDirectories(dir / "outbound.001/");
  ctx.state.home_dir = dir / "";
  ctx.settings.TASKNUMBER = 1;
  WriteFile(dir / "KORFLAG.001", "left by a killed run");
  RegisterBusyFlagCleanup(ctx, out);
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0004", 1));
  ASSERT_TRUE(out.flags.Take(dir / "outbound/012c0005", 1));
  struct stat flag_a {}, flag_b {}, model {};
  ASSERT_EQ(::stat((dir / "outbound/012c0004.bsy").c_str(), &flag_a), 0);
  ASSERT_EQ(::stat((dir / "outbound/012c0005.bsy").c_str(), &flag_b), 0);
  ASSERT_EQ(::stat((dir / "KORFLAG.001").c_str(), &model), 0);
  EXPECT_EQ(flag_a.st_ino, model.st_ino);
  EXPECT_EQ(flag_b.st_ino, model.st_ino);
  EXPECT_EQ(ReadFile(dir / "outbound/012c0004.bsy"), "1\r\n");
  EXPECT_FALSE(out.flags.Take(dir / "outbound/012c0004", 1));  // a link never replaces
  {
    FaultDisk disk;  // no links from home_dir into outbound.001
    disk.path_filter = "KORFLAG";
    disk.FailFrom(DiskCall::kRename, 1, EXDEV);
    DiskScope scope(disk);
    ASSERT_TRUE(out.flags.Take(dir / "outbound.001/00010001", 1));
    EXPECT_EQ(disk.Failures(), 1);
  }
  struct stat own {};
  ASSERT_EQ(::stat((dir / "outbound.001/00010001.bsy").c_str(), &own), 0);
  EXPECT_NE(own.st_ino, model.st_ino);
  EXPECT_EQ(ReadFile(dir / "outbound.001/00010001.bsy"), "1\r\n");
  for (auto& cleanup : ctx.exit_cleanups) cleanup();
  EXPECT_EQ(ListDir(dir / "outbound"), std::vector<std::string>{});
  EXPECT_EQ(ListDir(dir / "outbound.001"), std::vector<std::string>{});
  EXPECT_FALSE(Exists(dir / "KORFLAG.001"));
}

// A run's flag template is there from before its first flag (a link or, where no link can be
// made, a file of its own) until after its last: a run that did not end leaves it, and only
// then does the next run look through the outbound for flags left behind.
TEST_F(OutboundTest, TheTemplateTellsWhetherARunLeftFlags) {
  ForceDirectories(dir / "outbound.001/");
  ctx.state.home_dir = dir / "";
  ctx.settings.TASKNUMBER = 1;
  RegisterBusyFlagCleanup(ctx, out);
  EXPECT_FALSE(StaleFlagsMayBeLeft(ctx));
  {
    FaultDisk disk;  // no links from home_dir into outbound.001: the flag is a file of its own
    disk.path_filter = "KORFLAG";
    disk.FailFrom(DiskCall::kRename, 1, EXDEV);
    DiskScope scope(disk);
    ASSERT_TRUE(out.flags.Take(dir / "outbound.001/00010001", 1));
  }
  EXPECT_TRUE(Exists(dir / "outbound.001/00010001.bsy"));
  EXPECT_TRUE(StaleFlagsMayBeLeft(ctx));  // had the run died here
  for (auto& cleanup : ctx.exit_cleanups) cleanup();
  EXPECT_FALSE(Exists(dir / "outbound.001/00010001.bsy"));
  EXPECT_FALSE(StaleFlagsMayBeLeft(ctx));
  RunContext no_home;
  EXPECT_TRUE(StaleFlagsMayBeLeft(no_home));  // nothing to tell by: looked for
}

// The first signal only asks the run to stop after the message in hand; a second one ends it at
// once and takes our held flags along, unless a packet is half-written under them.
TEST_F(OutboundTest, SecondTerminationSignalRemovesHeldFlags) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's directory
  ForceDirectories(dir / "outbound/");
  const std::string held = dir / "outbound/012c0004", given_back = dir / "outbound/012c0005";
  EXPECT_EXIT(
      {
        InstallTerminationCleanup();
        out.flags.Take(held, 1);
        out.flags.Take(given_back, 1);
        out.flags.Release(given_back);
        WriteFile(given_back + ".bsy", "4138\n");  // now the mailer's
        std::raise(SIGTERM);
        if (StopSignal() != SIGTERM || !Exists(held + ".bsy")) _exit(3);
        std::raise(SIGHUP);
      },
      testing::ExitedWithCode(128 + SIGHUP), "");
  EXPECT_FALSE(Exists(held + ".bsy"));
  EXPECT_EQ(ReadFile(given_back + ".bsy"), "4138\n");

  const std::string writing = dir / "outbound/012c0006";
  EXPECT_EXIT(
      {
        InstallTerminationCleanup();
        out.flags.Take(writing, 1);
        HoldSignalCleanup(true);
        std::raise(SIGINT);
        std::raise(SIGINT);
      },
      testing::ExitedWithCode(128 + SIGINT), "");
  EXPECT_TRUE(Exists(writing + ".bsy"));
}

TEST_F(OutboundTest, StaleFlagsOfDeadRunsAreRemoved) {
  ctx.settings.TASKNUMBER = 3;
  WriteFile(dir / "outbound/012c0004.bsy", "3\r\n");
  WriteFile(dir / "outbound/012c0005.BSY", "3\r\n");
  WriteFile(dir / "outbound.00a/00010001.bsy", "3\r\n");
  WriteFile(dir / "outbound/012c0004.pnt/00000007.bsy", "3\r\n");
  WriteFile(dir / "outbound/012c0006.bsy", "4138\n");      // the mailer's: its process id
  WriteFile(dir / "outbound/012c0008.bsy", "1\r\n");      // another task's
  WriteFile(dir / "outbound/012c0007.csy", "3\r\n");       // a call flag is never ours
  WriteFile(dir / "outbound/012c0004.out", "1\r\n");       // not a flag
  WriteFile(dir / "outbound.other/012c0004.bsy", "1\r\n");  // not a zone directory
  EXPECT_EQ(RemoveStaleBusyFlags(ctx), 4);
  EXPECT_EQ(ListDir(dir / "outbound"),
            (std::vector<std::string>{"012c0004.out", "012c0004.pnt", "012c0006.bsy",
                                      "012c0007.csy", "012c0008.bsy"}));
  EXPECT_EQ(ListDir(dir / "outbound.00a"), std::vector<std::string>{});
  EXPECT_TRUE(Exists(dir / "outbound.other/012c0004.bsy"));
}

TEST_F(OutboundTest, RequestsAndPolls) {
  EXPECT_EQ(RequestFile(ctx, out, Target(A(2, 300, 4), Flavour::Crash), "FILES"), kOutboundOk);
  EXPECT_EQ(RequestFile(ctx, out, Target(A(2, 300, 4), Flavour::Crash), "NEWS.ZIP +1700000000"),
            kOutboundOk);
  EXPECT_EQ(ReadFile(dir / "outbound/012c0004.req"), "FILES\r\nNEWS.ZIP +1700000000\r\n");
  EXPECT_TRUE(Exists(dir / "outbound/012c0004.clo"));
  EXPECT_EQ(ReadFile(dir / "outbound/012c0004.clo"), "");
  EXPECT_EQ(RequestFile(ctx, out, Target(A(2, 300, 4)), "BAD\x07NAME"), kAttachMissing);
  // A busy node: nothing written, the node remembered.
  WriteFile(dir / "outbound/012c0009.csy", "");
  EXPECT_EQ(RequestFile(ctx, out, Target(A(2, 300, 9)), "FILES"), kNodeBusy);
  EXPECT_EQ(out.busy_node, A(2, 300, 9));
  EXPECT_FALSE(Exists(dir / "outbound/012c0009.req"));
  NodeTarget boxed = Target(A(2, 300, 4, 7), Flavour::Hold);
  boxed.file_box = dir / "box/";
  EXPECT_EQ(RequestFile(ctx, out, boxed, "FILES"), kOutboundOk);
  EXPECT_EQ(ReadFile(dir / "box/00000007.req"), "FILES\r\n");
  EXPECT_TRUE(Exists(dir / "box/00000007.hlo"));
  // Touching keeps what a flow file holds.
  WriteFile(dir / "outbound/012c0005.FLO", "/x\r\n");
  EXPECT_EQ(TouchFlowFile(dir / "outbound/012c0005.flo"), kOutboundOk);
  EXPECT_EQ(ReadFile(dir / "outbound/012c0005.FLO"), "/x\r\n");
  EXPECT_EQ(TouchFlowFile(dir / "nodir/012c0005.flo"), kFlowWriteFailed);
}

}  // namespace
}  // namespace korvane::test
