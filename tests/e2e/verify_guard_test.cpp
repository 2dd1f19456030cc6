// The instance guard between two real tracker runs: the first is stopped while it holds the
// guard, so the second is refused, then the first is killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

// The pid the lock file names, 0 when none.
long LockHolderNamed(const std::string& lock) {
  const std::string text = ReadFile(lock);
  return text.empty() ? 0 : std::atol(text.c_str());
}

TEST(VerifyGuard, SecondTrackerRunIsRefusedUntilTheFirstIsKilled) {
  TempDir home, locks;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\nLOGFILE = " + home.path() + "/korvane.log\n");
  const std::string lock = locks / "korvane-SEM32_Korvane_Is_Running_Now.lock";

  // The first run stops itself (SIGSTOP) at its n-th file change: the first n at which it
  // holds the guard already (its lock file names it) holds it there.
  const std::string env_home = "KORVANE=" + home.path() + "/";
  const std::string env_locks = "KORVANE_LOCKDIR=" + locks.path();
  pid_t first = -1;
  for (int n = 1; n <= 64 && first < 0; ++n) {
    const std::string env_stop = "KORVANE_TEST_KILL_AT=" + std::to_string(n) + ":" +
                                 std::to_string(SIGSTOP);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      const std::string bin = KorvaneBin();
      char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
      char* envp[] = {const_cast<char*>(env_home.c_str()), const_cast<char*>(env_locks.c_str()),
                      const_cast<char*>(env_stop.c_str()), const_cast<char*>("TZ=UTC0"),
                      const_cast<char*>("LANG=C"), nullptr};
      execve(bin.c_str(), argv, envp);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status) && LockHolderNamed(lock) == child) {
      first = child;
      break;
    }
    if (WIFSTOPPED(status)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    unlink(lock.c_str());
    unlink((home / "korvane.log").c_str());
  }
  ASSERT_GT(first, 0) << "the first run never stopped while holding the guard";

  const RunOptions options{.env = {{"KORVANE", home.path()}, {"KORVANE_LOCKDIR", locks.path()}}};
  {
    const RunResult busy = RunProgram(KorvaneBin(), {}, options);
    EXPECT_EQ(busy.exit_code, 4) << busy.out;
    // The second line names the lock and the first run, which holds it.
    const std::string who = "Lock file " + lock + " is held by process " + std::to_string(first);
    EXPECT_NE(busy.out.find("Other task is running!\n" + who + "\n\n"), std::string::npos)
        << busy.out;
    EXPECT_NE(ReadFile(home / "korvane.log").find("Other task is running\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(home / "korvane.log").find(who + "\r\n"), std::string::npos);
    EXPECT_EQ(busy.out.find("Done."), std::string::npos) << busy.out;
  }

  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));

  const RunResult free_again = RunProgram(KorvaneBin(), {}, options);
  EXPECT_EQ(free_again.exit_code, 0) << free_again.out;
  EXPECT_NE(free_again.out.find("Done."), std::string::npos) << free_again.out;
}

}  // namespace
}  // namespace korvane::test
