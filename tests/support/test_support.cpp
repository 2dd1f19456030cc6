// Temp directories, file helpers and child-process runs for the tests.
// Children get a clean environment so the developer's own TZ, KORVANE or locale never leak in.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace korvane::test {

// Gives tests scratch folders, whole-file helpers and captured runs of child programs. RunProgram
// builds a small environment, forks, feeds the child its stdin, collects output until the pipe
// ends or the deadline passes, then reaps the child and turns its status into one number.
// TestLockDir keeps a single TempDir for the whole process, and RunProgram hands its path to
// children unless the options override it.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/korvane-test-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp overwrites the X characters in place and needs a NUL-ended, writable buffer; the
  // iterator copy above leaves the NUL out.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  owner_ = getpid();
}

TempDir::~TempDir() {
  // A forked child that ends through exit() must not take its parent's folders with it.
  if (getpid() != owner_) return;
  // With an error_code, a failed removal is ignored instead of throwing out of a destructor, which
  // would end the test process.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  // A bare name such as "a.txt" has no parent path, so nothing is created for it.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symlink whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the folder cannot be opened, ec takes the error and the loop sees no entries, giving an
  // empty list. Iteration order is unspecified, hence the sort.
  for (auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string KorvaneBin() { return KORVANE_BIN; }
std::string TaviskwBin() { return TAVISKW_BIN; }
std::string ReportBin() { return KORVANE_REPORT_BIN; }
std::string SourceDir() { return KORVANE_SOURCE_DIR; }

std::string TestDataLocation() {
  const char* own = std::getenv("KORVANE_TEST_DATA");
  // A variable set to the empty string counts as unset.
  if (own != nullptr && *own != '\0') return own;
  return KORVANE_TEST_DATA_DIR;
}

std::string TestDataDir() {
  const std::string location = TestDataLocation();
  std::error_code ec;
  return fs::is_directory(location, ec) ? location : std::string();
}

std::string MissingDataText(const std::string& rel) {
  return "no real data at " + TestDataLocation() + "/" + rel +
         " (KORVANE_TEST_DATA names the data folder)";
}

std::string FindPeerProgram(const std::string& name) {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::stringstream parts(path != nullptr ? path : "");
  for (std::string dir; std::getline(parts, dir, ':');) {
    // Empty PATH parts are dropped: "/a::/b" searches /a, /b, then the two fixed folders below.
    if (!dir.empty()) dirs.push_back(dir);
  }
  dirs.push_back("/usr/sbin");
  dirs.push_back("/usr/bin");
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool MissingFailsTheTest() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts; CI=1 still lets the test skip.
  return ci != nullptr && std::string(ci) == "true";
}

std::string TestLockDir() {
  static const TempDir dir;  // lives for the test process and goes with it at exit
  return dir.path();
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  env["LANG"] = "C";
  env["TZ"] = "UTC0";
  env["KORVANE_LOCKDIR"] = TestLockDir();
  for (auto& [k, v] : options.env) {
    // An empty value erases the default too, so options cannot pass a variable that is set but
    // empty.
    if (v.empty()) env.erase(k); else env[k] = v;
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since growing the vector could move the
  // strings they point into.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    // A child still holding in_pipe[1] would never see the end of its own stdin.
    close(in_pipe[0]); close(in_pipe[1]); close(out_pipe[0]); close(out_pipe[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    // A failed chdir or exec shows up as exit code 127. _exit skips the static destructors and
    // stdio flushing inherited from the parent.
    _exit(127);
  }
  close(in_pipe[0]);
  // While the parent held this write end, read() could not report end of output after the child
  // exits.
  close(out_pipe[1]);
  if (!options.stdin_text.empty()) {
    ssize_t w = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    (void)w;
  }
  close(in_pipe[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    // On timeout the output so far is kept, and waitpid below reports SIGKILL, so exit_code
    // becomes 128 + 9 = 137.
    if (left <= 0) { kill(pid, SIGKILL); break; }
    struct pollfd pfd{out_pipe[0], POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left));
    // A poll that times out or is interrupted goes back to the deadline check.
    if (r <= 0) continue;
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace korvane::test
