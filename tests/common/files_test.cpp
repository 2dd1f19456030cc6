// Tests of the file primitives: retries while another process holds a file, permission errors
// failing at once, lookups regardless of case, whole-file operations, directories, search.
#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "common/dates.h"
#include "tests/support/counted_sleep.h"
#include "tests/support/fault_disk.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// A child process that opens `path` for writing (exclusive share lock) and holds it until
// ReleaseHolder; returns its pid once the lock is taken (-1 on failure), *release the pipe end
// that lets it go.
pid_t HoldFileInChild(const std::string& path, int* release) {
  // Two pipes: ready carries the child's one-byte answer back, go keeps the child waiting until
  // the parent closes its end.
  int ready[2], go[2];
  if (pipe(ready) != 0) return -1;
  if (pipe(go) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    // The child must drop its own copy of the write end, or its read below would never see the end
    // of the pipe.
    close(go[1]);
    FileHandle f;
    char ok = PlatformOpen(path, OpenMode::kReadWrite, &f).ok() ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    char byte;
    // Blocks until the parent closes go, when read returns 0. Only an interrupted read is tried
    // again; f stays open all the while, which is what holds the file.
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // Ends the child without running the exit handlers it inherited from the test program.
    _exit(0);
  }
  // With this copy closed, a child that dies before answering gives end of file instead of leaving
  // the parent blocked.
  close(ready[1]);
  close(go[0]);
  char answer = 0;
  // Waits for the answer, so the file is already held when the function returns.
  bool ok = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  *release = go[1];
  if (!ok) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(go[1]);
    return -1;
  }
  return child;
}

// Lets the holder go and waits until it has ended (and so given the file back).
void ReleaseHolder(pid_t child, int release) {
  // Closing the write end is the signal: the child's read returns 0 and the child exits.
  close(release);
  waitpid(child, nullptr, 0);
}

// The pauses go through the platform's sleep, which the test replaces: the retries are
// counted, not waited out.
TEST(FilesRetry, FileHeldBrieflyIsReadOnALaterAttempt) {
  TempDir dir;
  WriteFile(dir / "busy.pkt", "payload");
  int release = -1;
  pid_t child = HoldFileInChild(dir / "busy.pkt", &release);
  ASSERT_GT(child, 0);
  CountedSleep sleep;
  // The holder goes away during the third pause: attempts 1 to 3 meet the lock and attempt 4 reads
  // the file. The pause hook makes this order exact, with no timing involved.
  sleep.on_pause = [&](int pauses) {
    if (pauses == 3) ReleaseHolder(child, release);
  };
  char buf[16];
  const Status read = ReadBlockAt(dir / "BUSY.PKT", buf, 7, 0);
  // With fewer than three pauses the hook never released the child, so it is done here. Otherwise
  // it must not be done again, as the pipe end is already closed.
  if (sleep.pauses < 3) ReleaseHolder(child, release);
  EXPECT_EQ(read.code(), 0);
  EXPECT_EQ(std::string(buf, 7), "payload");
  EXPECT_EQ(sleep.pauses, 3);  // it waited for the holder, then read on the fourth attempt
  EXPECT_EQ(sleep.total_ms, 3 * kRetryDelayMs);
  // The failed attempts before the success leave no system error behind in the result.
  EXPECT_EQ(read.os_error(), 0);
}

// The holder is released only after OpenRetry has returned, so each attempt meets the lock and the
// retries run out.
TEST(FilesRetry, FileHeldPastTheLimitFailsAfterAboutFiveSeconds) {
  TempDir dir;
  WriteFile(dir / "held.msg", "x");
  int release = -1;
  pid_t child = HoldFileInChild(dir / "held.msg", &release);
  ASSERT_GT(child, 0);
  CountedSleep sleep;
  FileHandle f;
  const Status opened = OpenRetry(dir / "held.msg", OpenMode::kRead, &f);
  ReleaseHolder(child, release);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.code(), kErrSharingViolation);
  // kRetryCount attempts, a pause between each two: 4.9 s of waiting in all.
  EXPECT_EQ(sleep.pauses, kRetryCount - 1);
  EXPECT_EQ(sleep.total_ms, (kRetryCount - 1) * kRetryDelayMs);
  // A literal beside the formula: a change to either constant that alters the total wait shows up
  // here, though the line above would still pass.
  EXPECT_EQ(sleep.total_ms, 4900);
}

TEST(FilesRetry, PermissionErrorFailsAtOnce) {
  TempDir dir;
  WriteFile(dir / "secret.cfg", "x");
  // No one may read the file but root, who holds every permission: the child of a root run
  // drops to an unprivileged user, so every run meets the real error.
  chmod((dir / "secret.cfg").c_str(), 0000);
  // The unprivileged child must be able to pass through the directory; otherwise access would be
  // denied there and the file's own mode would go untested.
  chmod(dir.path().c_str(), 0755);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Assertions made in the child would not reach the parent's test result, so each failure has an
  // exit code of its own: 10 for the change of user, 11 for an open that worked, 12 for another
  // error, 13 for a pause.
  if (child == 0) {
    // Done in the child only, as a process that gives up root this way cannot take it back.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    CountedSleep sleep;
    FileHandle f;
    const Status opened = OpenRetry(dir / "secret.cfg", OpenMode::kRead, &f);
    if (opened.ok()) _exit(11);
    if (opened.code() != kErrAccessDenied) _exit(12);
    if (sleep.pauses != 0) _exit(13);  // no retries
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit code means something only when the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FilesByName, LookupsIgnoreCase) {
  TempDir dir;
  WriteFile(dir / "Nodelist/NODEF.KVR", "12345");
  WriteFile(dir / "Nodelist/empty.txt", "");
  // Both spellings differ from the one on disk in the directory as well as in the file name, so
  // each level has to be matched without regard to case.
  for (const std::string& name : {dir / "nodelist/nodef.kvr", dir / "NODELIST/Nodef.Kvr"}) {
    EXPECT_TRUE(FileExists(name)) << name;
    EXPECT_TRUE(PathExists(name)) << name;
    int64_t size = 0;
    DosDateTime date = 0, utc = 0;
    EXPECT_TRUE(FileSizeByName(name, &size).ok()) << name;
    EXPECT_EQ(size, 5) << name;
    EXPECT_TRUE(FileDateByName(name, &date).ok()) << name;
    EXPECT_NE(date, 0u) << name;
    EXPECT_TRUE(FileUtcDateByName(name, &utc).ok()) << name;
    EXPECT_NE(utc, 0u) << name;
  }
  // Starts at -1 so that the 0 expected below must come from the call.
  int64_t size = -1;
  EXPECT_TRUE(FileSizeByName(dir / "NODELIST/EMPTY.TXT", &size).ok());
  EXPECT_EQ(size, 0);
  // A missing file is an error of its own, not a file of 0 bytes or dated 0.
  const std::string missing = dir / "nodelist/missing";
  // The outputs start out non-zero, which shows that a failed lookup resets them to 0 and does not
  // leave an old value standing.
  DosDateTime date = 1, utc = 1;
  size = -1;
  EXPECT_EQ(FileSizeByName(missing, &size).code(), kErrFileNotFound);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(FileDateByName(missing, &date).code(), kErrFileNotFound);
  EXPECT_EQ(date, 0u);
  EXPECT_EQ(FileUtcDateByName(missing, &utc).code(), kErrFileNotFound);
  EXPECT_EQ(utc, 0u);
  EXPECT_FALSE(FileExists(dir / "nodelist"));  // a directory is no file
  EXPECT_TRUE(PathExists(dir / "NODELIST"));
  EXPECT_TRUE(PathExists(dir / "NODELIST/"));
  EXPECT_FALSE(PathExists(dir / "nowhere/"));

  EXPECT_EQ(PlatformDelete(dir / "NODELIST/nodef.KVR").code(), 0);
  EXPECT_FALSE(Exists(dir / "Nodelist/NODEF.KVR"));
  // The same call a second time: the file is gone, and that is reported as an error and not as
  // success.
  EXPECT_EQ(PlatformDelete(dir / "NODELIST/nodef.KVR").code(), kErrFileNotFound);
  const Status deleted = DeleteRetry(dir / "nodelist/none");
  EXPECT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.code(), kErrFileNotFound);
}

// The device exists in any letter case, has size 0 and accepts writes. Reading one byte meets the
// end at once, while reading no bytes asks for nothing and succeeds.
TEST(FilesByName, NulReadsEmptyAndSwallowsWrites) {
  EXPECT_TRUE(FileExists("nul"));
  int64_t size = -1;
  EXPECT_TRUE(FileSizeByName("NUL", &size).ok());
  EXPECT_EQ(size, 0);
  EXPECT_EQ(WriteBlockAt("Nul", "abc", 3, 0).code(), 0);
  char c;
  EXPECT_EQ(ReadBlockAt("NUL", &c, 1, 0).code(), kErrHandleEof);
  EXPECT_EQ(ReadBlockAt("NUL", &c, 0, 0).code(), 0);
}

TEST(FilesByName, BlocksAtOffsets) {
  TempDir dir;
  char buf[8] = {};
  // A block read from a missing file has its own code, apart from the kErrFileNotFound of the
  // lookups by name.
  EXPECT_EQ(ReadBlockAt(dir / "korevent.001", buf, 4, 0).code(), kErrReadMissing);
  EXPECT_EQ(WriteBlockAt(dir / "korevent.001", nullptr, 0, 0).code(), 0);  // creates it empty
  EXPECT_EQ(ReadFile(dir / "korevent.001"), "");
  EXPECT_EQ(WriteBlockAt(dir / "KOREVENT.001", "abcd", 4, 0).code(), 0);
  // Two bytes at offset 1 turn "abcd" into "aXYd": the byte before and the byte after both stay.
  EXPECT_EQ(WriteBlockAt(dir / "korevent.001", "XY", 2, 1).code(), 0);  // no truncation
  EXPECT_EQ(ReadFile(dir / "korevent.001"), "aXYd");
  EXPECT_EQ(ReadBlockAt(dir / "korevent.001", buf, 2, 2).code(), 0);
  EXPECT_EQ(std::string(buf, 2), "Yd");
  EXPECT_EQ(ReadBlockAt(dir / "korevent.001", buf, 8, 0).code(), kErrHandleEof);  // a short record
  // One entry in its first spelling shows that the write to the upper-case name reached the same
  // file and made no second one.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"korevent.001"});
}

TEST(FilesByName, CopyFileOverReplacesAndKeepsTheDate) {
  TempDir dir;
  WriteFile(dir / "src.txt", "new content");
  WriteFile(dir / "DST.TXT", "old old old old old");
  // A time long past, so a kept date cannot be mistaken for the moment of the copy.
  ASSERT_TRUE(PlatformSetFileTimeByName(dir / "src.txt", 1000000000).ok());
  EXPECT_TRUE(CopyFileOver(dir / "SRC.TXT", dir / "dst.txt"));
  EXPECT_EQ(ReadFile(dir / "DST.TXT"), "new content");
  struct stat st;
  // Asks the system for the upper-case name directly: the copy replaced the contents of the
  // existing file and kept its spelling.
  ASSERT_EQ(stat((dir / "DST.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_FALSE(CopyFileOver(dir / "none", dir / "x"));
  // A failed copy must not leave an empty target behind.
  EXPECT_FALSE(Exists(dir / "x"));
}

TEST(FilesDates, FileTimesAreLocalWallClock) {
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv returned. After that old_tz serves
  // only to tell whether the variable was set.
  std::string saved = old_tz ? old_tz : "";
  // Five hours behind UTC with no summer time, so 09:05:04 local must come back as 14:05:04 UTC on
  // any machine.
  setenv("TZ", "EST5", 1);
  PlatformResetTimeZone();
  TempDir dir;
  WriteFile(dir / "a.msg", "x");
  // DOS times hold seconds in steps of two, so the even values 4 and 58 survive the round trip.
  DosDateTime local = PackDosDateTime({2024, 3, 7, 9, 5, 4});
  EXPECT_TRUE(SetFileDateByName(dir / "A.MSG", local));
  DosDateTime date = 0, utc = 0;
  EXPECT_TRUE(FileDateByName(dir / "a.msg", &date).ok());
  EXPECT_EQ(date, local);
  EXPECT_TRUE(FileUtcDateByName(dir / "a.msg", &utc).ok());
  EXPECT_EQ(utc, PackDosDateTime({2024, 3, 7, 14, 5, 4}));
  FileHandle f;
  ASSERT_TRUE(OpenRetry(dir / "a.msg", OpenMode::kReadWrite, &f).ok());
  DosDateTime got = 0;
  EXPECT_TRUE(GetFileDate(f, &got).ok());
  EXPECT_EQ(got, local);
  // In UTC this moment already lies in 2026, so a conversion missing in one direction would change
  // even the year.
  DosDateTime later = PackDosDateTime({2025, 12, 31, 23, 59, 58});
  EXPECT_TRUE(SetFileDate(f, later));
  EXPECT_TRUE(GetFileDate(f, &got).ok());
  EXPECT_EQ(got, later);
  // The environment belongs to the whole process, so the zone is put back for the tests that
  // follow; a variable that was unset is removed, not set to empty text.
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  PlatformResetTimeZone();
}

TEST(FilesDirs, ForceDirectoriesCreatesEveryLevel) {
  TempDir dir;
  // The level exists in another case than the one asked for below, so the new levels have to go
  // under it and not beside it.
  MakeDirs(dir / "Outbound");
  EXPECT_TRUE(ForceDirectories(dir / "outbound/zone.002/pnt/deep"));
  EXPECT_TRUE(Exists(dir / "Outbound/zone.002/pnt/deep"));  // the existing level kept its case
  EXPECT_FALSE(Exists(dir / "outbound"));
  EXPECT_TRUE(ForceDirectories(dir / "Outbound/zone.002/"));  // existing: still true
  WriteFile(dir / "afile", "");
  EXPECT_FALSE(ForceDirectories(dir / "afile/below"));
  EXPECT_FALSE(ForceDirectories(dir / "afile"));  // a plain file is no directory
}

// Only the missing levels below the deepest one there are made; a level that cannot be made is
// a failure, whatever the levels above it.
TEST(FilesDirs, ForceDirectoriesMakesOnlyTheMissingLevels) {
  TempDir dir;
  MakeDirs(dir / "outbound.003");
  struct Case {
    std::string path;
    int mkdirs;
  } cases[] = {{"outbound.003/0abc0004.pnt/", 1}, {"outbound.003/0abc0004.pnt", 0},
               {"outbound.004/0abc0004.pnt/", 2}};
  // The cases build on each other in one directory: the first makes 0abc0004.pnt, so the second,
  // the same path without its slash, needs no mkdir. The third lacks both levels and needs two.
  for (const Case& c : cases) {
    // A new counter for each case, so its calls start from zero.
    FaultDisk counter;
    DiskScope scope(counter);
    EXPECT_TRUE(ForceDirectories(dir / c.path)) << c.path;
    EXPECT_EQ(counter.Count(DiskCall::kMkdir), c.mkdirs) << c.path;
  }
  EXPECT_TRUE(Exists(dir / "outbound.004/0abc0004.pnt/"));
  FaultDisk refusing;
  // outbound.003 is there already, so the first mkdir is the one for the last level, and its
  // refusal must reach the caller.
  refusing.FailAt(DiskCall::kMkdir, 1, EACCES);
  DiskScope scope(refusing);
  EXPECT_FALSE(ForceDirectories(dir / "outbound.003/00010002.pnt"));
  EXPECT_FALSE(Exists(dir / "outbound.003/00010002.pnt"));
}

TEST(FilesDirs, UniqueFileNameIsNewEachTime) {
  TempDir dir;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string name = UniqueFileName(dir.path());
    // Nine characters more than the directory: the slash and eight upper-case hexadecimal digits.
    ASSERT_EQ(name.size(), dir.path().size() + 9) << name;
    EXPECT_EQ(name.substr(0, dir.path().size() + 1), dir.path() + "/");
    for (char c : name.substr(dir.path().size() + 1)) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << name;
    EXPECT_FALSE(Exists(name));
    EXPECT_TRUE(seen.insert(name).second);
    // Takes the name on disk, so the following calls have to come up with others while the
    // directory fills.
    WriteFile(name, "");
  }
  EXPECT_EQ(UniqueFileName(dir / "missing"), "");
}

TEST(FilesDirs, RenamesAndExclusiveCreate) {
  TempDir dir;
  WriteFile(dir / "5.msg", "five");
  WriteFile(dir / "6.MSG", "six");
  // The target exists only as 6.MSG, so the clash is found only when the case is ignored.
  const Status taken = RenameNoReplace(dir / "5.msg", dir / "6.msg");
  EXPECT_EQ(taken.code(), kErrFileExists);
  EXPECT_EQ(taken.os_error(), kErrFileExists);
  EXPECT_EQ(RenameNoReplace(dir / "5.msg", dir / "7.msg").code(), 0);
  EXPECT_EQ(RenameReplace(dir / "7.msg", dir / "6.msg").code(), 0);
  // The replaced file keeps its old spelling and now holds the text that began as 5.msg.
  EXPECT_EQ(ReadFile(dir / "6.MSG"), "five");
  EXPECT_EQ(CreateExclusive(dir / "node.bsy").code(), 0);
  // Exclusive creation must see the other spelling as taken too, or two tasks could each hold the
  // same node's file.
  EXPECT_EQ(CreateExclusive(dir / "NODE.BSY").code(), kErrFileExists);
  EXPECT_EQ(MakeDirectory(dir / "sub").code(), 0);
  EXPECT_EQ(MakeDirectory(dir / "SUB").code(), kErrFileExists);
  EXPECT_EQ(RemoveDirectory(dir / "Sub").code(), 0);
  EXPECT_FALSE(Exists(dir / "sub"));
}

// The directory keeps its slash and the extension its dot, so the three parts joined give the path
// again. Only the last dot of the file name splits it: "arc.tar.gz" gives "arc.tar" and ".gz",
// while the dot in "/a.b/file" belongs to the directory.
TEST(FilesPaths, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/fido/out/0001000a.pkt", "/fido/out/", "0001000a", ".pkt"},
      {"NODELIST.123", "", "NODELIST", ".123"},
      {"/a.b/file", "/a.b/", "file", ""},
      {"/dir/", "/dir/", "", ""},
      {"arc.tar.gz", "", "arc.tar", ".gz"},
  };
  for (const Case& c : cases) {
    SplitPathParts p = SplitPath(c.path);
    EXPECT_EQ(p.directory, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.extension, c.ext) << c.path;
  }
}

TEST(FilesSearch, PatternsAndAttributes) {
  TempDir dir;
  WriteFile(dir / "Mail/0001.MSG", "12");
  WriteFile(dir / "Mail/2.msg", "");
  WriteFile(dir / "Mail/x.txt", "");
  WriteFile(dir / "Mail/.hidden.msg", "");
  MakeDirs(dir / "Mail/dir.msg");
  auto names = [&](const std::string& pattern, int attributes) {
    std::vector<std::string> out;
    FindSearch s;
    // Both calls return 0 while there is an entry; any other value ends the loop and also stands
    // in s.result, as checked below.
    for (int r = FindFirstEntry(pattern, attributes, &s); r == 0; r = FindNextEntry(&s))
      out.push_back(s.entry.name);
    EXPECT_NE(s.result, 0);
    FindCloseEntry(&s);
    return out;
  };
  using V = std::vector<std::string>;
  // With no attributes asked for, the hidden file and the directory are left out; the next search
  // asks for both and gets them.
  EXPECT_EQ(names(dir / "mail/*.MSG", 0), (V{"0001.MSG", "2.msg"}));
  EXPECT_EQ(names(dir / "MAIL/*.msg", kAttrHidden | kAttrDirectory),
            (V{".hidden.msg", "0001.MSG", "2.msg", "dir.msg"}));
  // A question mark may also stand for no character, so "2.msg" and "dir.msg" match. ".hidden.msg"
  // does not, having seven characters before its extension.
  EXPECT_EQ(names(dir / "mail/????.msg", kAttrAnyFile), (V{"0001.MSG", "2.msg", "dir.msg"}));
  FindSearch s;
  EXPECT_EQ(FindFirstEntry(dir / "mail/0001.msg", 0, &s), 0);
  EXPECT_EQ(s.entry.size, 2);
  EXPECT_EQ(s.entry.attributes, 0);
  EXPECT_NE(s.entry.time, 0u);
  // No match in an existing directory and a directory that does not exist are told apart by their
  // codes.
  EXPECT_EQ(FindFirstEntry(dir / "mail/*.pkt", 0, &s), kErrFileNotFound);
  EXPECT_EQ(FindFirstEntry(dir / "nomail/*.msg", 0, &s), kErrPathNotFound);
}

// The search by names and kinds alone finds what the full search finds, links and odd entries
// included (a FIFO is a system entry; a link counts as what it leads to; a dangling one is none).
TEST(FilesSearch, NamesOnlyFindTheSameEntries) {
  TempDir dir;
  WriteFile(dir / "mail/2.msg", "12");
  WriteFile(dir / "mail/.3.msg", "");
  MakeDirs(dir / "mail/4.msg");
  ASSERT_EQ(::mkfifo((dir / "mail/5.msg").c_str(), 0600), 0);
  // Link targets are relative to the directory of the link, so 6.msg leads to a file, 7.msg to a
  // directory and 8.msg nowhere.
  ASSERT_EQ(::symlink("2.msg", (dir / "mail/6.msg").c_str()), 0);
  ASSERT_EQ(::symlink("4.msg", (dir / "mail/7.msg").c_str()), 0);
  ASSERT_EQ(::symlink("none.msg", (dir / "mail/8.msg").c_str()), 0);
  auto names = [&](bool names_only, int attributes) {
    std::vector<std::string> out;
    FindSearch s;
    const std::string pattern = dir / "MAIL/*.MSG";
    for (int r = names_only ? FindFirstName(pattern, attributes, &s)
                            : FindFirstEntry(pattern, attributes, &s);
         r == 0; r = FindNextEntry(&s)) {
      out.push_back(s.entry.name);
    }
    FindCloseEntry(&s);
    return out;
  };
  // Each attribute is tried alone, then all together, so a difference in one kind of entry cannot
  // hide behind the others.
  for (int attributes : {0, kAttrHidden, kAttrDirectory, kAttrSystem, kAttrAnyFile}) {
    EXPECT_EQ(names(true, attributes), names(false, attributes)) << attributes;
  }
  // Equal lists could still be equally wrong, so one is pinned: only the plain file and the link
  // to it remain without attributes.
  EXPECT_EQ(names(true, 0), (std::vector<std::string>{"2.msg", "6.msg"}));
}

TEST(FilesLocks, LockRegionAndFlush) {
  TempDir dir;
  WriteFile(dir / "x.jhr", std::string(10, 'x'));
  FileHandle f;
  ASSERT_TRUE(OpenRetry(dir / "x.jhr", OpenMode::kReadWrite, &f).ok());
  EXPECT_EQ(LockRegion(f, 0, 1).code(), 0);
  EXPECT_EQ(UnlockRegion(f, 0, 1).code(), 0);
  // The handle still stands at offset 0, so "ab" replaces the first two of the ten x; cutting to 4
  // bytes then leaves "abxx".
  EXPECT_TRUE(WriteRetry(f, "ab", 2).ok());
  EXPECT_TRUE(FlushToDisk(f).ok());
  EXPECT_TRUE(TruncateFile(f, 4).ok());
  int64_t size = 0;
  EXPECT_TRUE(FileSizeOf(f, &size).ok());
  EXPECT_EQ(size, 4);
  EXPECT_TRUE(CloseFile(f).ok());
  EXPECT_EQ(ReadFile(dir / "x.jhr"), "abxx");
}

}  // namespace
}  // namespace korvane::test
