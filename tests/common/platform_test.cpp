// Tests of the operating-system layer: names regardless of case, the null device, share locks,
// wildcards, clock and zone string, console translation, the instance guard.
#include "common/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/platform_disk.h"
#include "common/platform_sync.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    PlatformResetTimeZone();
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
    PlatformResetTimeZone();
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The listing remembered for a directory never hides what another program did there: a flag it
// makes in lower or upper case is seen at once (even within the directory's timestamp tick), an
// entry it removes is gone, and our own creates, renames and deletes show in the next lookup.
TEST(PlatformNames, RememberedListingFollowsChangesOfOthersAndOurs) {
  TempDir dir;
  WriteFile(dir / "out/Mixed.Pkt", "x");
  EXPECT_EQ(ResolveCase(dir / "out/MIXED.PKT"), dir / "out/Mixed.Pkt");
  EXPECT_EQ(ResolveCase(dir / "out/00010002.BSY"), dir / "out/00010002.BSY");  // absent

  // Another program (written here with plain POSIX calls) takes the flag in lower case.
  const int fd = ::open((dir / "out/00010002.bsy").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ResolveCase(dir / "out/00010002.BSY"), dir / "out/00010002.bsy");
  EXPECT_EQ(PlatformCreateExclusive(dir / "out/00010002.Bsy").code(), kErrFileExists);
  const int fd2 = ::open((dir / "out/00010003.CSY").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd2, 0);
  ::close(fd2);
  EXPECT_EQ(ResolveCase(dir / "out/00010003.csy"), dir / "out/00010003.CSY");

  // It removes an entry we found before.
  ASSERT_EQ(::unlink((dir / "out/Mixed.Pkt").c_str()), 0);
  EXPECT_EQ(ResolveCase(dir / "out/mixed.pkt"), dir / "out/mixed.pkt");

  // Our own changes.
  ASSERT_EQ(PlatformCreateExclusive(dir / "out/New.Tmp").code(), 0);
  EXPECT_EQ(ResolveCase(dir / "out/NEW.TMP"), dir / "out/New.Tmp");
  ASSERT_EQ(PlatformRenameNoReplace(dir / "out/NEW.TMP", dir / "out/Done.Flg").code(), 0);
  EXPECT_EQ(ResolveCase(dir / "out/new.tmp"), dir / "out/new.tmp");
  EXPECT_EQ(ResolveCase(dir / "out/DONE.FLG"), dir / "out/Done.Flg");
  ASSERT_EQ(PlatformDelete(dir / "out/done.flg").code(), 0);
  EXPECT_EQ(ResolveCase(dir / "out/DONE.FLG"), dir / "out/DONE.FLG");
  FileHandle f;
  ASSERT_EQ(PlatformOpen(dir / "out/Packet.Out", OpenMode::kCreate, &f).code(), 0);
  IgnoreStatus(PlatformClose(&f), "the test is done with the file");
  EXPECT_EQ(ResolveCase(dir / "out/PACKET.OUT"), dir / "out/Packet.Out");
  EXPECT_EQ(ListDir(dir / "out"),
            (std::vector<std::string>{"00010002.bsy", "00010003.CSY", "Packet.Out"}));
}

TEST(PlatformNames, ResolvesExistingPathsRegardlessOfCase) {
  TempDir dir;
  WriteFile(dir / "Net/Sub/File.TXT", "abc");
  WriteFile(dir / "both.msg", "lower");
  WriteFile(dir / "BOTH.MSG", "upper");
  EXPECT_EQ(ResolveCase(dir / "net/SUB/file.txt"), dir / "Net/Sub/File.TXT");
  EXPECT_EQ(ResolveCase(dir / "NET/sub/"), dir / "Net/Sub/");
  // The exact name wins over an entry that differs only in case.
  EXPECT_EQ(ResolveCase(dir / "BOTH.MSG"), dir / "BOTH.MSG");
  EXPECT_EQ(ResolveCase(dir / "both.msg"), dir / "both.msg");
  // Missing levels are kept as given, below the existing ones resolved.
  EXPECT_EQ(ResolveCase(dir / "NET/new/Name.pkt"), dir / "Net/new/Name.pkt");

  FileHandle f;
  ASSERT_EQ(PlatformOpen(dir / "NET/SUB/FILE.TXT", OpenMode::kRead, &f).code(), 0);
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(PlatformRead(f, buf, sizeof buf, &got).code(), 0);
  EXPECT_EQ(std::string(buf, got), "abc");
}

TEST(PlatformNames, OpenErrorsMapToDosCodes) {
  TempDir dir;
  FileHandle f;
  EXPECT_EQ(PlatformOpen(dir / "missing.txt", OpenMode::kRead, &f).code(), kErrFileNotFound);
  EXPECT_EQ(PlatformOpen(dir / "nodir/missing.txt", OpenMode::kRead, &f).code(), kErrPathNotFound);
  MakeDirs(dir / "adir");
  EXPECT_EQ(PlatformOpen(dir / "adir", OpenMode::kRead, &f).code(), kErrAccessDenied);
  EXPECT_EQ(ErrnoToDos(ENOSPC), kErrDiskFull);
  EXPECT_EQ(ErrnoToDos(EACCES), kErrAccessDenied);
  EXPECT_NE(ErrnoToDos(ELOOP), 0);
  EXPECT_NE(ErrnoToDos(ELOOP), ErrnoToDos(EXDEV));
}

// An open reports what it found of the file under its lock, for callers that would otherwise
// ask again at once; a name spelt in another case still opens, and a truncating create reports
// nothing it no longer knows.
TEST(PlatformFiles, OpenReportsTheFileItFound) {
  TempDir dir;
  WriteFile(dir / "Mixed.MSG", "twelve bytes");
  ASSERT_EQ(PlatformSetFileTimeByName(dir / "Mixed.MSG", 1600000000).code(), 0);
  FileHandle f;
  ASSERT_EQ(PlatformOpen(dir / "mixed.msg", OpenMode::kReadWrite, &f).code(), 0);
  EXPECT_TRUE(f.opened().known);
  EXPECT_TRUE(f.opened().is_regular);
  EXPECT_EQ(f.opened().size, 12);
  EXPECT_EQ(f.opened().mtime_seconds, 1600000000);
  char buf[16];
  size_t got = 0;
  ASSERT_EQ(PlatformRead(f, buf, sizeof buf, &got).code(), 0);
  EXPECT_EQ(std::string(buf, got), "twelve bytes");
  EXPECT_EQ(PlatformClose(&f).code(), 0);
  EXPECT_FALSE(f.opened().known);

  ASSERT_EQ(PlatformOpen(dir / "Mixed.MSG", OpenMode::kCreate, &f).code(), 0);
  EXPECT_FALSE(f.opened().known);  // cut to nothing, with a new time
  int64_t size = -1;
  EXPECT_EQ(PlatformFileSize(f, &size).code(), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(PlatformOpen(dir / "new.txt", OpenMode::kCreate, &f).code(), 0);
  EXPECT_TRUE(f.opened().known);
  EXPECT_EQ(f.opened().size, 0);
  IgnoreStatus(PlatformClose(&f), "the test is done with the file");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Mixed.MSG", "new.txt"}));

  // Held elsewhere, a file is in use; a directory is refused as such, held or not.
  FileHandle other;
  ASSERT_EQ(PlatformOpen(dir / "new.txt", OpenMode::kReadWrite, &other).code(), 0);
  EXPECT_EQ(PlatformOpen(dir / "NEW.TXT", OpenMode::kRead, &f).code(), kErrSharingViolation);
  MakeDirs(dir / "adir");
  const int held = ::open((dir / "adir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(PlatformOpen(dir / "adir", OpenMode::kRead, &f).code(), kErrAccessDenied);
  ::close(held);
}

// A FIFO or a directory under a file's name: no open waits for a writer or reader, and none for
// writing takes it.
TEST(PlatformFiles, OpenNeverWaitsAndWritesOnlyPlainFiles) {
  TempDir dir;
  const std::string fifo = dir / "korevent.001";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  FileHandle file;
  EXPECT_TRUE(PlatformOpen(fifo, OpenMode::kRead, &file).ok());  // and does not hang
  EXPECT_FALSE(file.opened().is_regular);
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kCreate}) {
    EXPECT_EQ(PlatformOpen(fifo, mode, &file).code(), kErrAccessDenied);
    EXPECT_EQ(PlatformOpen(dir / "folder", mode, &file).code(), kErrAccessDenied);
  }
}

TEST(PlatformNames, NulIsTheNullDevice) {
  for (const char* name : {"NUL", "nul", "Nul"}) {
    EXPECT_TRUE(IsNullDeviceName(name)) << name;
    FileHandle f;
    ASSERT_EQ(PlatformOpen(name, OpenMode::kReadWrite, &f).code(), 0) << name;
    EXPECT_TRUE(f.IsNullDevice());
    EXPECT_EQ(PlatformWrite(f, "hello", 5).code(), 0);
    char buf[4];
    size_t got = 9;
    EXPECT_EQ(PlatformRead(f, buf, sizeof buf, &got).code(), 0);
    EXPECT_EQ(got, 0u);
    int64_t size = -1;
    EXPECT_EQ(PlatformFileSize(f, &size).code(), 0);
    EXPECT_EQ(size, 0);
  }
  EXPECT_FALSE(IsNullDeviceName("NULL"));
  EXPECT_FALSE(IsNullDeviceName("NUL.TXT"));
}

TEST(PlatformFiles, ShareLocksExcludeWritersNotReaders) {
  TempDir dir;
  WriteFile(dir / "a.pkt", "x");
  FileHandle r1, r2, w;
  ASSERT_EQ(PlatformOpen(dir / "a.pkt", OpenMode::kRead, &r1).code(), 0);
  EXPECT_EQ(PlatformOpen(dir / "A.PKT", OpenMode::kRead, &r2).code(), 0);
  EXPECT_EQ(PlatformOpen(dir / "a.pkt", OpenMode::kReadWrite, &w).code(), kErrSharingViolation);
  EXPECT_EQ(PlatformOpen(dir / "a.pkt", OpenMode::kCreate, &w).code(), kErrSharingViolation);
  EXPECT_EQ(ReadFile(dir / "a.pkt"), "x");  // the refused create truncated nothing
  IgnoreStatus(PlatformClose(&r1), "the test is done with the file");
  IgnoreStatus(PlatformClose(&r2), "the test is done with the file");
  ASSERT_EQ(PlatformOpen(dir / "a.pkt", OpenMode::kReadWrite, &w).code(), 0);
  EXPECT_EQ(PlatformOpen(dir / "a.pkt", OpenMode::kRead, &r1).code(), kErrSharingViolation);
}

// An OFD write lock on a raw descriptor, as another task's range lock.
bool RawLock(int fd, short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// A disk that counts the looks at names and the file-system syncs.
class CountingDisk : public DiskOps {
 public:
  int Stat(const char* path, struct stat* st) override {
    ++stats;
    return DiskOps::Stat(path, st);
  }
  int SyncFs(int fd) override {
    ++syncs;
    return DiskOps::SyncFs(fd);
  }
  int stats = 0;
  int syncs = 0;
};

// Files written in their folders are synced by their folders' file system, one look at a file
// per folder; a file gone meanwhile is passed over, the next one of its folder looked at instead;
// a folder of files looked at is not looked at again.
TEST(PlatformSync, WrittenFilesAreLookedAtOncePerFolder) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"a/1.pkt", "a/2.pkt", "a/3.pkt", "b/1.pkt", "b/2.pkt"}) {
    WriteFile(dir / name, "x");
    files.push_back(dir / name);
  }
  files.insert(files.begin(), dir / "b/gone.pkt");
  CountingDisk disk;
  {
    DiskScope scope(disk);
    EXPECT_TRUE(PlatformSyncWrittenFiles(files, {dir / "a", dir / "b"}).ok());
  }
  EXPECT_EQ(disk.stats, 3);  // gone.pkt, a/1.pkt, b/1.pkt; the folders are theirs
  EXPECT_EQ(disk.syncs, 1);
  disk.stats = disk.syncs = 0;
  {
    DiskScope scope(disk);
    EXPECT_TRUE(PlatformSyncFileSystems(files).ok());
  }
  EXPECT_EQ(disk.stats, 6);
  EXPECT_EQ(disk.syncs, 1);
}

TEST(PlatformFiles, RangeLocksConflictAsLockViolation) {
  TempDir dir;
  WriteFile(dir / "base.jhr", std::string(100, 'j'));
  int other = ::open((dir / "base.jhr").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(RawLock(other, F_WRLCK, 10, 5));
  FileHandle f;
  // Range locks ignore share locks.
  ASSERT_EQ(PlatformOpen(dir / "base.jhr", OpenMode::kRead, &f).code(), 0);
  EXPECT_EQ(PlatformLockRange(f, 12, 1).code(), kErrLockViolation);
  EXPECT_EQ(PlatformLockRange(f, 20, 5).code(), 0);
  ASSERT_TRUE(RawLock(other, F_UNLCK, 10, 5));
  EXPECT_EQ(PlatformLockRange(f, 12, 1).code(), 0);
  EXPECT_FALSE(RawLock(other, F_WRLCK, 12, 1));  // ours keeps the other task out now
  EXPECT_EQ(PlatformUnlockRange(f, 12, 1).code(), 0);
  EXPECT_TRUE(RawLock(other, F_WRLCK, 12, 1));
  ::close(other);
}

TEST(PlatformNames, RenameNoReplaceAndCreateExclusiveNeverReplace) {
  TempDir dir;
  WriteFile(dir / "1.msg", "one");
  WriteFile(dir / "2.MSG", "two");
  EXPECT_EQ(PlatformRenameNoReplace(dir / "1.msg", dir / "2.msg").code(), kErrFileExists);
  EXPECT_EQ(ReadFile(dir / "1.msg"), "one");
  EXPECT_EQ(ReadFile(dir / "2.MSG"), "two");
  EXPECT_EQ(PlatformRenameNoReplace(dir / "1.MSG", dir / "3.msg").code(), 0);
  EXPECT_EQ(ReadFile(dir / "3.msg"), "one");
  EXPECT_FALSE(Exists(dir / "1.msg"));
  EXPECT_EQ(PlatformRenameNoReplace(dir / "gone.msg", dir / "4.msg").code(), kErrFileNotFound);

  EXPECT_EQ(PlatformCreateExclusive(dir / "0001000a.bsy").code(), 0);
  EXPECT_EQ(PlatformCreateExclusive(dir / "0001000A.BSY").code(), kErrFileExists);
  EXPECT_EQ(PlatformRename(dir / "3.msg", dir / "2.msg").code(), 0);  // the plain rename replaces
  EXPECT_EQ(ReadFile(dir / "2.MSG"), "one");
}

// An open tells the file's size and time from the look it takes once the lock is held, finds
// the file under another case when the exact name has none, and a new file made exclusively
// never replaces one or follows a link planted under its name.
TEST(PlatformFiles, OpenInfoAndCreateNew) {
  TempDir dir;
  WriteFile(dir / "Packet.Out", "12345");
  ASSERT_EQ(PlatformSetFileTimeByName(dir / "Packet.Out", 820454400).code(), 0);
  FileHandle f;
  ASSERT_EQ(PlatformOpen(dir / "packet.out", OpenMode::kReadWrite, &f).code(), 0);
  EXPECT_TRUE(f.opened().known);
  EXPECT_EQ(f.opened().size, 5);
  EXPECT_EQ(f.opened().mtime_seconds, 820454400);
  EXPECT_TRUE(f.opened().is_regular);
  IgnoreStatus(PlatformClose(&f), "the test is done with the file");

  EXPECT_EQ(PlatformOpen(dir / "Packet.Out", OpenMode::kCreateNew, &f).code(),
            kErrFileExists);
  EXPECT_EQ(ReadFile(dir / "Packet.Out"), "12345");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.out").c_str()), 0);
  EXPECT_EQ(PlatformOpen(dir / "link.out", OpenMode::kCreateNew, &f).code(),
            kErrFileExists);
  EXPECT_FALSE(Exists(dir / "target"));

  ASSERT_EQ(PlatformOpen(dir / "new.out", OpenMode::kCreateNew, &f).code(), 0);
  EXPECT_EQ(f.opened().size, 0);
  EXPECT_TRUE(f.opened().is_regular);
  // Made and locked like any file opened for writing.
  FileHandle other;
  EXPECT_EQ(PlatformOpen(dir / "new.out", OpenMode::kReadWrite, &other).code(),
            kErrSharingViolation);
  EXPECT_EQ(PlatformWrite(f, "ab", 2).code(), 0);
  IgnoreStatus(PlatformClose(&f), "the test is done with the file");
  EXPECT_EQ(ReadFile(dir / "new.out"), "ab");
}

TEST(PlatformNames, DosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.MSG", "1.msg", true},        {"*.MSG", "12.MSG", true},
      {"*.MSG", "1.msgx", false},      {"*.MSG", "msg", false},
      {"*.?UT", "0001000a.cut", true}, {"*.?UT", "0001000a.hut", true},
      {"*.?UT", "0001000a.ut", false}, {"*.?UT", "a.out.bak", false},
      {"????????.PNT", "00010002.pnt", true}, {"????????.PNT", "12.PNT", true},
      {"????????.PNT", "123456789.PNT", false}, {"*.*", "README", true},
      {"*.*", "a.b.c", true},          {"NODEF.KVR", "nodef.kvr", true},
      {"NODEF.KVR", "nodef.kvr2", false}, {"LAST*.*", "lastread", true},
      {"*", ".hidden", true},          {"a?c", "abc", true},
      {"a?c", "ac", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(PlatformNames, ListDirGivesDosAttributes) {
  TempDir dir;
  WriteFile(dir / ".hidden", "");
  WriteFile(dir / "ro.txt", "");
  WriteFile(dir / "plain.txt", "12345");
  MakeDirs(dir / "sub");
  chmod((dir / "ro.txt").c_str(), 0444);
  std::vector<DirEntryInfo> entries;
  ASSERT_EQ(PlatformListDir(dir.path(), &entries).code(), 0);
  std::map<std::string, DirEntryInfo> by_name;
  for (auto& e : entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name[".hidden"].info.attributes, kAttrHidden);
  EXPECT_EQ(by_name["ro.txt"].info.attributes, kAttrReadOnly);
  EXPECT_EQ(by_name["plain.txt"].info.attributes, 0);
  EXPECT_EQ(by_name["plain.txt"].info.size, 5);
  EXPECT_EQ(by_name["sub"].info.attributes, kAttrDirectory);
  EXPECT_EQ(PlatformListDir(dir / "none", &entries).code(), kErrPathNotFound);
}

TEST(PlatformClock, FixedInstantAndLocalTime) {
  ScopedEnv now("KORVANE_NOW", "1000000000");
  ScopedEnv tz("TZ", "UTC0");
  EXPECT_EQ(PlatformNowSeconds(), 1000000000);
  EXPECT_EQ(PlatformNowMillis(), 1000000000000);
  LocalTimeParts lt = PlatformLocalTime(PlatformNowSeconds());
  EXPECT_EQ(lt.year, 2001);
  EXPECT_EQ(lt.month, 9);
  EXPECT_EQ(lt.day, 9);
  EXPECT_EQ(lt.hour, 1);
  EXPECT_EQ(lt.minute, 46);
  EXPECT_EQ(lt.second, 40);
  EXPECT_EQ(lt.weekday, 0);
  ScopedEnv est("TZ", "EST5");
  lt = PlatformLocalTime(1000000000);
  EXPECT_EQ(lt.day, 8);
  EXPECT_EQ(lt.hour, 20);
  EXPECT_EQ(lt.gmtoff, -5 * 3600);
  EXPECT_EQ(lt.zone, "EST");
  EXPECT_EQ(PlatformLocalToSeconds(2001, 9, 8, 20, 46, 40), 1000000000);
}

// Local fields back to the instant, across a year of a zone with summer time: every instant
// comes back as itself, but in the repeated hour of autumn, where the fields name the same
// wall time; a time in the missing hour of spring lands an hour on, as the clocks do.
TEST(PlatformClock, LocalTimeBackToTheInstantAcrossSummerTime) {
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const int64_t start = 1293840000;  // 2011-01-01 00:00 UTC
  for (int64_t t = start; t < start + 366 * 86400; t += 1200) {
    const LocalTimeParts lt = PlatformLocalTime(t);
    const int64_t back =
        PlatformLocalToSeconds(lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
    if (back == t) continue;
    const LocalTimeParts again = PlatformLocalTime(back);
    ASSERT_EQ(std::abs(back - t), 3600) << t;
    ASSERT_EQ(again.hour, lt.hour) << t;
    ASSERT_EQ(again.minute, lt.minute) << t;
  }
  // 2011-03-27 02:30 does not exist in this zone: it is 03:30 summer time.
  const LocalTimeParts gap = PlatformLocalTime(PlatformLocalToSeconds(2011, 3, 27, 2, 30, 0));
  EXPECT_EQ(gap.hour, 3);
  EXPECT_EQ(gap.minute, 30);
  // Fields out of their range carry over, as the date arithmetic of callers expects.
  EXPECT_EQ(PlatformLocalToSeconds(2011, 1, 1, 24, 0, 0), PlatformLocalToSeconds(2011, 1, 2, 0, 0, 0));
  EXPECT_EQ(PlatformLocalToSeconds(2011, 13, 1, 0, 0, 0), PlatformLocalToSeconds(2012, 1, 1, 0, 0, 0));
}

// The local times of the last few instants are remembered: asked in turns that evict and find
// them again, across summer time, each instant still gets its own fields.
TEST(PlatformClock, LocalTimesOfInstantsAskedInTurns) {
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const int64_t instants[] = {1293840000, 1301187599, 1301187600, 1319936399,
                              1319936400, 1000000000, 1293840001};
  const int count = static_cast<int>(std::size(instants));
  for (int step = 1; step <= 3; ++step) {
    for (int i = 0; i < 2 * count; ++i) {
      const int64_t t = instants[(i * step) % count];
      const LocalTimeParts lt = PlatformLocalTime(t);
      struct tm tm;
      const time_t raw = static_cast<time_t>(t);
      ASSERT_NE(localtime_r(&raw, &tm), nullptr);
      ASSERT_EQ(lt.year, tm.tm_year + 1900) << t;
      ASSERT_EQ(lt.day, tm.tm_mday) << t;
      ASSERT_EQ(lt.hour, tm.tm_hour) << t;
      ASSERT_EQ(lt.minute, tm.tm_min) << t;
      ASSERT_EQ(lt.second, tm.tm_sec) << t;
      ASSERT_EQ(lt.gmtoff, tm.tm_gmtoff) << t;
      ASSERT_EQ(lt.is_dst, tm.tm_isdst > 0) << t;
    }
  }
}

TEST(PlatformClock, ZoneStringFromTheSystem) {
  struct Case {
    const char* tz;
    int64_t at;
    const char* expected;
  } cases[] = {
      {"EST5", 1000000000, "Win+5"},
      {"IST-5:30", 1000000000, "Win-5:30"},
      {"UTC0", 1000000000, "Win+0"},
      {"NPT-5:45", 1000000000, "Win-5:45"},
      {"NST3:30", 1000000000, "Win+3:30"},
      {"EST5EDT,M3.2.0,M11.1.0", 1000000000, "Sum+4"},  // September: daylight time
      {"EST5EDT,M3.2.0,M11.1.0", 1010000000, "Win+5"},  // January
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1000000000, "Sum-2"},
  };
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(PlatformZoneStringAt(c.at), c.expected) << c.tz;
  }
  ScopedEnv tz("TZ", "IST-5:30");
  ScopedEnv now("KORVANE_NOW", "1000000000");
  EXPECT_EQ(PlatformZoneString(), "Win-5:30");
}

TEST(PlatformConsole, BoxDrawingOnUtf8Consoles) {
  const std::string banner = "\x11\xCD\xCD NO \xCD\x10";
  EXPECT_EQ(ConsoleTranslate(banner, true), "\u25C4\u2550\u2550 NO \u2550\u25BA");
  EXPECT_EQ(ConsoleTranslate(banner, false), banner);
  EXPECT_EQ(ConsoleTranslate("\xB3\xC0\xD9\a", true), "\u2502\u2514\u2518\a");
  // The pretty arrow and the query prefix, between texts that came in as UTF-8: only our own
  // bytes change, the names and paths are shown byte for byte.
  EXPECT_EQ(ConsoleTranslate("Msg 2:50/1\x20\xCD\xCD\x10\x20" "2:50/2", true),
            "Msg 2:50/1 \u2550\u2550\u25BA 2:50/2");
  EXPECT_EQ(ConsoleTranslate("\x10\x10\x10 2:50/7", true), "\u25BA\u25BA\u25BA 2:50/7");
  for (const std::string utf8 : {"Scanning /srv/n\xC3\xA9t/j\xC3\xB6rg ...",
                                 "Attached \xE2\x82\xAC.zip to 2:50/1",
                                 "Requested \xF0\x9F\x93\x81 from 2:50/1",
                                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}) {
    EXPECT_EQ(ConsoleTranslate(utf8, true), utf8);
  }
  // A lead byte without its continuation is no UTF-8: it is our pseudo-graphics.
  EXPECT_EQ(ConsoleTranslate("\xC4 \xCD", true), "\u2500 \u2550");
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "C", false},
      {"C", nullptr, "en_US.UTF-8", false},
      {nullptr, "de_DE.utf8", "C", true},
      {"", "", "ru_RU.UTF-8", true},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    ScopedEnv a("LC_ALL", c.lc_all), b("LC_CTYPE", c.lc_ctype), l("LANG", c.lang);
    EXPECT_EQ(ConsoleIsUtf8(), c.utf8) << (c.lang ? c.lang : "-");
  }
}

TEST(PlatformOsInfo, VersionAndProgramPath) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string text = OsVersionText();
  EXPECT_EQ(text.rfind(std::string(u.sysname) + " ", 0), 0u) << text;
  EXPECT_NE(text.find('.'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  std::string self = PlatformProgramPath();
  EXPECT_EQ(self.substr(self.find_last_of('/') + 1), "t_common_platform_test");
  bool set = true;
  EXPECT_EQ(PlatformGetEnv("KORVANE_SURELY_UNSET_VARIABLE", &set), "");
  EXPECT_FALSE(set);
}

// A disk whose program file and current directory are what the test says (a directory of ""
// fails as getcwd does), and that notes the paths it is asked to open, stat or check.
class SurroundingsDisk : public DiskOps {
 public:
  std::string program = "/opt/korvane/bin/korvane";
  std::string current_dir = "/srv/fido";
  std::vector<std::string> opened, checked;

  ssize_t ReadLink(const char* path, char* buffer, size_t size) override {
    if (std::strcmp(path, "/proc/self/exe") != 0) return DiskOps::ReadLink(path, buffer, size);
    const size_t n = std::min(size, program.size());
    std::memcpy(buffer, program.data(), n);
    return static_cast<ssize_t>(n);
  }
  char* CurrentDir(char* buffer, size_t size) override {
    if (current_dir.empty() || current_dir.size() + 1 > size) {
      errno = current_dir.empty() ? ENOENT : ERANGE;
      return nullptr;
    }
    std::memcpy(buffer, current_dir.c_str(), current_dir.size() + 1);
    return buffer;
  }
  int Open(const char* path, int flags, mode_t mode) override {
    opened.push_back(path);
    return DiskOps::Open(path, flags, mode);
  }
  int Stat(const char* path, struct stat* st) override {
    checked.push_back(path);
    return DiskOps::Stat(path, st);
  }
  int Access(const char* path, int) override {
    checked.push_back(path);
    errno = EACCES;
    return -1;
  }
};

// The program file, the current directory and the names made absolute from it are asked of the
// disk in force; a name from the root, an empty one, or any name when the current directory is
// unknown stays as given.
TEST(PlatformOsInfo, SurroundingsComeFromTheDiskInForce) {
  SurroundingsDisk disk;
  DiskScope scope(disk);
  EXPECT_EQ(PlatformProgramPath(), "/opt/korvane/bin/korvane");
  struct Case {
    const char* current_dir;
    const char* name;
    const char* absolute;
  } cases[] = {
      {"/srv/fido", "files/a.zip", "/srv/fido/files/a.zip"},
      {"/srv/fido", "./a.zip", "/srv/fido/./a.zip"},
      {"/srv/fido", "../up/a.zip", "/srv/fido/../up/a.zip"},
      {"/srv/fido", "/etc/a.zip", "/etc/a.zip"},
      {"/srv/fido", "", ""},
      {"/", "a.zip", "/a.zip"},
      {"", "files/a.zip", "files/a.zip"},
  };
  for (const Case& c : cases) {
    disk.current_dir = c.current_dir;
    EXPECT_EQ(PlatformCurrentDir(), c.current_dir);
    EXPECT_EQ(PlatformAbsolutePath(c.name), c.absolute) << c.current_dir << " " << c.name;
  }
}

// On the real disk the absolute names are those the standard library makes.
TEST(PlatformOsInfo, AbsolutePathAsTheStandardLibraryMakesIt) {
  for (const char* name : {"a.zip", "files/a.zip", "./x/../a.zip", "/etc/a.zip", "a//b"}) {
    EXPECT_EQ(PlatformAbsolutePath(name), std::filesystem::absolute(name).string()) << name;
  }
}

TEST(PlatformGuard, HeldByAnotherProcessUntilItDies) {
  TempDir locks;
  ScopedEnv dir("KORVANE_LOCKDIR", locks.path().c_str());
  const std::string name = "/SEM32/Korvane/Is Running Now";
  EXPECT_EQ(InstanceGuardPath(name), locks / "korvane-SEM32_Korvane_Is_Running_Now.lock");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char ok = AcquireInstanceGuard(name) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y');
  InstanceGuardHolder holder;
  {
    SurroundingsDisk disk;  // the holder is looked up in the kernel's table through the disk
    DiskScope scope(disk);
    EXPECT_FALSE(AcquireInstanceGuard(name, &holder));
    EXPECT_NE(std::find(disk.opened.begin(), disk.opened.end(), "/proc/locks"), disk.opened.end());
  }
  EXPECT_EQ(holder.lock_file, InstanceGuardPath(name));
  EXPECT_EQ(holder.pid, static_cast<long>(child));
  EXPECT_EQ(holder.open_error, 0);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(AcquireInstanceGuard(name));  // the kernel released the dead holder's lock
  EXPECT_FALSE(AcquireInstanceGuard(name));  // held now by this process
}

// A process that goes on after a run lets its guard go: the next run in it, or another process,
// takes it again.
TEST(PlatformGuard, ReleasedGuardCanBeTakenAgain) {
  TempDir locks;
  ScopedEnv dir("KORVANE_LOCKDIR", locks.path().c_str());
  ASSERT_TRUE(AcquireInstanceGuard("again"));
  EXPECT_FALSE(AcquireInstanceGuard("again"));
  ReleaseInstanceGuards();
  EXPECT_TRUE(AcquireInstanceGuard("again"));
  ReleaseInstanceGuards();
}

TEST(PlatformGuard, LockFolderThatIsMissingIsReportedAsSuch) {
  TempDir locks;
  ScopedEnv dir("KORVANE_LOCKDIR", (locks / "missing").c_str());
  InstanceGuardHolder holder;
  EXPECT_FALSE(AcquireInstanceGuard("x", &holder));
  EXPECT_EQ(holder.lock_file, locks / "missing/korvane-x.lock");
  EXPECT_EQ(holder.open_error, kErrFileNotFound);  // as the open call reports it
  EXPECT_EQ(holder.pid, 0);
}

// The lock folder may be writable by every user: a lock file that is a link, not a plain file,
// not ours or with another name is neither written nor locked, and what it names stays as it was.
TEST(PlatformGuard, LockFileThatIsNotAPlainFileOfOursIsRefused) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& lock, const std::string& other)> plant;  // false: skip
    int open_error;
  } cases[] = {
      {"a symbolic link to another file",
       [](const std::string& lock, const std::string& other) {
         return symlink(other.c_str(), lock.c_str()) == 0;
       },
       kErrSymbolicLink},
      {"a dangling symbolic link",
       [](const std::string& lock, const std::string& other) {
         return symlink((other + ".none").c_str(), lock.c_str()) == 0;
       },
       kErrSymbolicLink},
      {"a hard link of another file",
       [](const std::string& lock, const std::string& other) {
         return link(other.c_str(), lock.c_str()) == 0;
       },
       kErrAccessDenied},
      {"a FIFO", [](const std::string& lock, const std::string&) { return mkfifo(lock.c_str(), 0600) == 0; },
       kErrAccessDenied},
      {"a directory", [](const std::string& lock, const std::string&) { return mkdir(lock.c_str(), 0700) == 0; },
       kErrAccessDenied},
      {"a file of another user (only root can plant one here)",
       [](const std::string& lock, const std::string&) {
         WriteFile(lock, "1\n");
         return geteuid() == 0 && chown(lock.c_str(), 65534, 65534) == 0;
       },
       kErrAccessDenied},
  };
  for (const Case& c : cases) {
    TempDir locks;
    ScopedEnv dir("KORVANE_LOCKDIR", locks.path().c_str());
    const std::string lock = InstanceGuardPath("x");
    const std::string other = locks / "precious";
    WriteFile(other, "precious");
    if (!c.plant(lock, other)) continue;
    InstanceGuardHolder holder;
    EXPECT_FALSE(AcquireInstanceGuard("x", &holder)) << c.name;
    EXPECT_EQ(holder.open_error, c.open_error) << c.name;
    EXPECT_EQ(ReadFile(other), "precious") << c.name;
    EXPECT_FALSE(Exists(other + ".none")) << c.name;
  }
}

// A lock file made anew is ours alone to write: no wider than 0644, narrower with the umask.
TEST(PlatformGuard, NewLockFileIsNotWritableByOthers) {
  TempDir locks;
  ScopedEnv dir("KORVANE_LOCKDIR", locks.path().c_str());
  const mode_t old_mask = umask(022);
  EXPECT_TRUE(AcquireInstanceGuard("mode"));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(InstanceGuardPath("mode").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PlatformGuard, DefaultFolderIsMachineWide) {
  ScopedEnv dir("KORVANE_LOCKDIR", nullptr);
  ScopedEnv tmp("TMPDIR", "/somewhere/private");
  std::string path = InstanceGuardPath("x");
  bool machine_wide = path.rfind("/run/lock/", 0) == 0 || path.rfind("/var/lock/", 0) == 0 ||
                      path.rfind("/tmp/", 0) == 0;
  EXPECT_TRUE(machine_wide) << path;
}

// The machine-wide folders are looked at through the disk in force: where neither may be
// written, the lock file goes to /tmp.
TEST(PlatformGuard, DefaultFolderThatMayNotBeWrittenIsPassedOver) {
  ScopedEnv dir("KORVANE_LOCKDIR", nullptr);
  SurroundingsDisk disk;
  DiskScope scope(disk);
  EXPECT_EQ(InstanceGuardPath("x"), "/tmp/korvane-x.lock");
  EXPECT_FALSE(disk.checked.empty());
  for (const std::string& path : disk.checked) {
    EXPECT_TRUE(path == "/run/lock" || path == "/var/lock") << path;
  }
}

// A kernel without openat2 (or a seccomp filter refusing it): asked once, then walked.
class NoOpenAt2Disk : public DiskOps {
 public:
  int asked = 0;
  int OpenAt2(int, const char*, int, mode_t, uint64_t) override {
    ++asked;
    errno = ENOSYS;
    return -1;
  }
};

// Below the held outbound no link on the way is followed, with openat2 or by the walk, while
// its own files, its zones' files and files elsewhere open as before.
TEST(PlatformBeneath, NoLinkOnTheWayBelowTheOutbound) {
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walked" : "openat2");
    TempDir dir;
    const std::string out = dir.path() + "/out";
    std::filesystem::create_directories(out + "/0000000a.pnt");
    std::filesystem::create_directories(dir.path() + "/out.003");
    std::filesystem::create_directories(dir.path() + "/elsewhere");
    std::filesystem::create_symlink(dir.path() + "/elsewhere", out + "/0000000b.pnt");
    std::filesystem::create_symlink(dir.path() + "/elsewhere", dir.path() + "/out.004");
    NoOpenAt2Disk no_openat2;
    DiskOps real;
    DiskScope scope(walk ? no_openat2 : real);
    ASSERT_TRUE(PlatformHoldOutbound(out + "/").ok());
    FileHandle file;
    for (const std::string& name : {out + "/0000000b.pnt/00000001.out",
                                    dir.path() + "/out.004/00640001.out",
                                    out + "/0000000b.pnt/../0000000a.pnt/x.out"}) {
      SCOPED_TRACE(name);
      EXPECT_NE(PlatformOpen(name, OpenMode::kCreate, &file).code(), kErrNone);
    }
    EXPECT_EQ(PlatformOpen(out + "/0000000b.pnt/00000001.out", OpenMode::kCreate, &file).code(),
              kErrSymbolicLink);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/elsewhere"));
    for (const std::string& name : {out + "/0000000a.pnt/00000001.out",
                                    dir.path() + "/out.003/00640001.out",
                                    dir.path() + "/beside.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(PlatformOpen(name, OpenMode::kCreate, &file).ok());
      EXPECT_TRUE(PlatformClose(&file).ok());
      EXPECT_TRUE(std::filesystem::exists(name));
    }
    if (walk) {
      EXPECT_EQ(no_openat2.asked, 1);
    }
    PlatformLetOutboundGo();
  }
}

// Names below the held outbound are linked, renamed and removed in their directory's own
// descriptor: a point directory, a zone's or a domain's outbound that is a link takes nothing;
// a kept directory removed and made again is opened again; an outbound made after it was held
// is held from its first file on.
TEST(PlatformBeneath, NamesChangeInTheDirectorysOwnDescriptor) {
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walked" : "openat2");
    TempDir dir;
    const std::string out = dir.path() + "/out";
    const std::string flag = dir.path() + "/flag";
    const std::string elsewhere = dir.path() + "/elsewhere";
    for (const std::string& d : {out + "/0000000a.pnt", dir.path() + "/othernet.003", elsewhere}) {
      std::filesystem::create_directories(d);
    }
    std::filesystem::create_symlink(elsewhere, out + "/0000000b.pnt");
    std::filesystem::create_symlink(elsewhere, dir.path() + "/out.004");
    std::filesystem::create_symlink(elsewhere, dir.path() + "/othernet.004");
    std::filesystem::create_symlink(elsewhere, dir.path() + "/othernet");
    WriteFile(flag, "1\r\n");
    NoOpenAt2Disk no_openat2;
    DiskOps real;
    DiskScope scope(walk ? no_openat2 : real);
    ASSERT_TRUE(PlatformHoldOutbound(out + "/", {dir.path() + "/othernet/"}).ok());
    for (const std::string& name :
         {out + "/0000000b.pnt/x.bsy", dir.path() + "/out.004/x.bsy",
          dir.path() + "/othernet.004/x.bsy", dir.path() + "/othernet/x.bsy"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(PlatformLinkNoReplaceExact(flag, name).code(), kErrSymbolicLink);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    for (const std::string& d : {out + "/0000000a.pnt", dir.path() + "/othernet.003", out}) {
      SCOPED_TRACE(d);
      ASSERT_TRUE(PlatformLinkNoReplaceExact(flag, d + "/x.bsy").ok());
      EXPECT_EQ(PlatformLinkNoReplaceExact(flag, d + "/x.bsy").code(), kErrFileExists);
      ASSERT_TRUE(PlatformRenameNoReplaceExact(d + "/x.bsy", d + "/y.bsy").ok());
      ASSERT_TRUE(PlatformDeleteExact(d + "/y.bsy").ok());
      EXPECT_TRUE(std::filesystem::is_empty(d) || d == out);
    }
    // The point directory removed and made again: the kept descriptor is let go.
    std::filesystem::remove(out + "/0000000a.pnt");
    std::filesystem::create_directories(out + "/0000000a.pnt");
    ASSERT_TRUE(PlatformLinkNoReplaceExact(flag, out + "/0000000a.pnt/x.bsy").ok());
    EXPECT_TRUE(std::filesystem::exists(out + "/0000000a.pnt/x.bsy"));

    // An outbound that is not there yet.
    const std::string later = dir.path() + "/later";
    EXPECT_FALSE(PlatformHoldOutbound(later).ok());
    std::filesystem::create_directories(later);
    std::filesystem::create_symlink(elsewhere, later + "/0000000b.pnt");
    EXPECT_EQ(PlatformLinkNoReplaceExact(flag, later + "/0000000b.pnt/x.bsy").code(),
              kErrSymbolicLink);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    PlatformLetOutboundGo();
  }
}

// A point directory renamed away and another made in its place, between two looks at it, takes
// the next flag in the new one: the descriptor kept of the old one is let go at the look.
TEST(PlatformBeneath, ADirectoryMadeAgainUnderItsNameIsOpenedAgain) {
  TempDir dir;
  const std::string out = dir.path() + "/out";
  const std::string pnt = out + "/0000000a.pnt";
  const std::string flag = dir.path() + "/flag";
  std::filesystem::create_directories(pnt);
  WriteFile(flag, "1\r\n");
  ASSERT_TRUE(PlatformHoldOutbound(out).ok());
  for (const char* name : {"/00000001.bsy", "/00000002.bsy"}) {
    SCOPED_TRACE(name);
    PlatformEntryKinds({pnt + name});
    ASSERT_TRUE(PlatformLinkNoReplaceExact(flag, pnt + name).ok());
    EXPECT_TRUE(std::filesystem::exists(pnt + name));
    std::filesystem::rename(pnt, pnt + ".moved." + std::string(name + 1));
    std::filesystem::create_directories(pnt);
  }
  PlatformLetOutboundGo();
}

}  // namespace
}  // namespace korvane::test
