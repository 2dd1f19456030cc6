// The frame of a tracker run seen from outside: banner, usage, illegal options, the instance
// guard against a second run and after a killed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/platform.h"
#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The help test compares this text with the output byte for byte and the illegal-option test needs
// it at the very start, so each space and blank line counts.
const char kBanner[] =
    "\n"
    "Korvane 0.50/beta     Korvane project\n"
    "Netmail tracker for FidoNet systems on Linux.\n"
    "Free software, provided as is, without any warranty.\n"
    "\n";

const char kUsage[] =
    "\n"
    "Syntax:   KORVANE [options]\n"
    "\n"
    "\n"
    "Options are:\n"
    "\n"
    "    ? | /? | -?   --  Help\n"
    "    /Cfile        --  Set configuration file\n"
    "    /Eevent       --  Set current event\n"
    "    /K            --  Kill empty outbounds\n"
    "    /O            --  Force work with old index\n"
    "    /R[mask]      --  Repack mail\n"
    "    /S            --  Force rescan mail\n"
    "    /Tnumber      --  Set task number\n"
    "    /#[addr]      --  Get nodelist info\n"
    "    --help | -h   --  Help\n"
    "    -V            --  Show the version (also --version)\n"
    "\n";

TEST(RunFrame, HelpShowsBannerAndUsage) {
  TempDir home;
  for (const char* help : {"?", "/?", "-?"}) {
    // No KORVANE.CFG exists in this home and a bad option follows the help one. Since the whole
    // output is compared, help must win over both: no illegal-option line, exit code 0.
    RunResult r = RunProgram(KorvaneBin(), {help, "/x"}, {.env = {{"KORVANE", home.path()}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(kBanner) + kUsage + "Home directory:      " + home.path() +
                         "/ (from KORVANE)\nConfiguration file:  " + home.path() +
                         "/KORVANE.CFG\n");
  }
}

TEST(RunFrame, IllegalOptionIsReportedAndTheRunGoesOn) {
  TempDir home;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\n");
  RunResult r = RunProgram(KorvaneBin(), {"/x"}, {.env = {{"KORVANE", home.path()}}});
  // rfind with position 0 can match only at the start, so this is a starts-with test. The option
  // is given as /x and reported as /X.
  EXPECT_EQ(r.out.rfind(std::string(kBanner) + "Illegal option: /X\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

// A child process takes the guard and waits; the parent checks what a run sees meanwhile.
pid_t HoldGuard(const std::string& lock_dir) {
  // The child sends one byte once it has tried for the guard. The parent blocks on reading it, so
  // no run starts before the guard is held.
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KORVANE_LOCKDIR", lock_dir.c_str(), 1);
    // Taken after the fork, so the holder is the child, whose pid the refused run must print.
    char ok = korvane::AcquireInstanceGuard("/SEM32/Korvane/Is Running Now") ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(0);
  }
  char ok = 0;
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  close(ready[0]);
  close(ready[1]);
  return pid;
}

TEST(RunFrame, SecondRunIsRefusedUntilTheFirstIsKilled) {
  TempDir home, locks;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\n");
  // Holder and runs must share this lock folder, or the second run would not meet the guard.
  RunOptions opts{.env = {{"KORVANE", home.path()}, {"KORVANE_LOCKDIR", locks.path()}}};
  pid_t holder = HoldGuard(locks.path());
  RunResult busy = RunProgram(KorvaneBin(), {}, opts);
  EXPECT_EQ(busy.exit_code, 4);
  // The guard's name becomes the file name: the leading slash goes, and other slashes and spaces
  // turn into underscores.
  EXPECT_NE(busy.out.find("Other task is running!\nLock file " + locks.path() +
                          "/korvane-SEM32_Korvane_Is_Running_Now.lock is held by process " +
                          std::to_string(holder) + "\n\n"),
            std::string::npos)
      << busy.out;
  EXPECT_EQ(busy.out.find("Done."), std::string::npos);

  // SIGKILL cannot be caught, so the holder gets no chance to clean up. Waiting for its end keeps
  // the next run from starting while it still lives.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  RunResult free_again = RunProgram(KorvaneBin(), {}, opts);
  EXPECT_EQ(free_again.exit_code, 0) << free_again.out;
  EXPECT_NE(free_again.out.find("Done."), std::string::npos);
}

}  // namespace
}  // namespace korvane::test
