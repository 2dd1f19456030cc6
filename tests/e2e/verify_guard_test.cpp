// The instance guard between two real tracker runs: the first is held after the guard by a
// current-event file that is a pipe, so the second is refused, then the first is killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

void OnAlarm(int) {}

TEST(VerifyGuard, SecondTrackerRunIsRefusedUntilTheFirstIsKilled) {
  TempDir home, locks;
  WriteFile(home / "KORVANE.CFG", "[MAIN]\nLOGFILE = " + home.path() + "/korvane.log\n");
  // Reading the current-event file comes after the guard: a pipe there holds the run inside.
  ASSERT_EQ(mkfifo((home / "KOREVENT.001").c_str(), 0600), 0);

  const std::string env_home = "KORVANE=" + home.path() + "/";
  const std::string env_locks = "KORVANE_LOCKDIR=" + locks.path();
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    const std::string bin = KorvaneBin();
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(env_home.c_str()), const_cast<char*>(env_locks.c_str()),
                    const_cast<char*>("TZ=UTC0"), const_cast<char*>("LANG=C"), nullptr};
    execve(bin.c_str(), argv, envp);
    _exit(127);
  }

  // Opening the pipe for writing returns once the first run opened it: it holds the guard now.
  struct sigaction action = {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: a run that never gets there fails the open
  sigaction(SIGALRM, &action, nullptr);
  alarm(30);
  const int writer = open((home / "KOREVENT.001").c_str(), O_WRONLY);
  alarm(0);
  EXPECT_GE(writer, 0) << "the first run never reached the current-event file";

  const RunOptions options{.env = {{"KORVANE", home.path()}, {"KORVANE_LOCKDIR", locks.path()}}};
  if (writer >= 0) {
    const RunResult busy = RunProgram(KorvaneBin(), {}, options);
    EXPECT_EQ(busy.exit_code, 4) << busy.out;
    // The second line names the lock and the first run, which holds it.
    const std::string who = "Lock file " + locks.path() +
                            "/korvane-SEM32_Korvane_Is_Running_Now.lock is held by process " +
                            std::to_string(first);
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
  if (writer >= 0) close(writer);
  unlink((home / "KOREVENT.001").c_str());

  const RunResult free_again = RunProgram(KorvaneBin(), {}, options);
  EXPECT_EQ(free_again.exit_code, 0) << free_again.out;
  EXPECT_NE(free_again.out.find("Done."), std::string::npos) << free_again.out;
}

}  // namespace
}  // namespace korvane::test
