// JAM against an independent writer and reader: jamnntpd posts netmail into a JAM base, the
// tracker scans and packs it, and jamnntpd reads the base back: every message still listed,
// each marked Sent, its text unchanged. jamnntpd runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::test {
namespace {

struct Article {
  std::string subject;
  std::string to_address;
  std::string text;  // the body after the "To:" line, lines joined by LF, no final LF
};

std::string LongText() {
  std::string text;
  for (int i = 0; i < 200; ++i) {  // 14 kB: below jamnntpd's 20,000-byte limit of a post
    std::string line = "Line " + std::to_string(i) + " of a long netmail ";
    line.resize(70, '.');
    text += (i > 0 ? "\n" : "") + line;
  }
  return text;
}

const std::vector<Article>& Articles() {
  static const std::vector<Article> articles = {
      {"first netmail", "2:5020/3", "Hello from jamnntpd.\nSecond line."},
      // Code page 866 text passes through untranslated (0x8D is the one byte jamnntpd drops).
      {"cp866 netmail", "2:5020/4", "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!\nPlain line."},
      {"long netmail", "2:5020/3", LongText()},
  };
  return articles;
}

std::string ArticleFile(const Article& a) {
  return "From: Bob Poster <tester@example.invalid>\nNewsgroups: NETMAIL\nSubject: " + a.subject +
         "\nUser-Agent: korvane-test\n\nTo: Carol Three, " + a.to_address + "\n" + a.text + "\n";
}

// An empty JAM base: the 1024-byte header and the three other files, which jamnntpd needs.
void CreateEmptyJamBase(const std::string& base) {
  std::string header(1024, '\0');
  header.replace(0, 4, std::string("JAM\0", 4));
  header[4] = 0x00;  // DateCreated 1700000000 (0x6553F100), little-endian
  header[5] = static_cast<char>(0xF1);
  header[6] = 0x53;
  header[7] = 0x65;
  for (int i = 16; i < 20; ++i) header[i] = static_cast<char>(0xFF);  // PasswordCRC: none
  header[20] = 1;                                                    // BaseMsgNum
  WriteFile(base + ".jhr", header);
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) WriteFile(base + ext, "");
}

struct ReadBack {
  std::string headers;  // every header line, each ending in LF
  std::string body;     // lines joined by LF
  bool has_body = false;
};

std::vector<ReadBack> ParseReadOutput(const std::string& out) {
  std::vector<ReadBack> articles;
  std::istringstream in(out);
  std::string line;
  bool in_article = false;
  while (std::getline(in, line)) {
    if (line.rfind("ARTICLE ", 0) == 0) {
      articles.emplace_back();
      in_article = true;
    } else if (line == "END") {
      in_article = false;
    } else if (in_article && line.rfind("H:", 0) == 0) {
      articles.back().headers += line.substr(2) + "\n";
    } else if (in_article && line.rfind("B:", 0) == 0) {
      ReadBack& a = articles.back();
      a.body += (a.has_body ? "\n" : "") + line.substr(2);
      a.has_body = true;
    }
  }
  return articles;
}

std::string FindJamnntpd() {
  for (const char* path : {"/usr/sbin/jamnntpd", "/usr/bin/jamnntpd"}) {
    if (Exists(path)) return path;
  }
  return "";
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kPython[] = "/usr/bin/python3";

class JamnntpdJam : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (FindJamnntpd().empty()) {
      missing = "jamnntpd is not installed (bash tools/deps.sh --with-peers installs jamnntpd:i386)";
    } else if (!Exists(kPython)) {
      missing = "python3 is not installed";
    } else if (RunProgram(kUnshare, {"-n", "/bin/true"}).exit_code == 0) {
      unshare_ = {kUnshare, "-n"};
    } else if (RunProgram(kUnshare, {"-rn", "/bin/true"}).exit_code == 0) {
      unshare_ = {kUnshare, "-rn"};  // an ordinary user: a user namespace of its own too
    } else {
      missing = "no network namespace can be made here (unshare -n), so jamnntpd cannot be "
                "kept off the network";
    }
    if (missing.empty()) return;
    if (InCi()) FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  // The harness inside its own network namespace; returns its run.
  RunResult Harness(const std::vector<std::string>& args) {
    std::vector<std::string> all(unshare_.begin() + 1, unshare_.end());
    all.push_back(kPython);
    all.push_back(SourceDir() + "/tests/interop/jamnntpd_harness.py");
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.timeout_seconds = 120;
    options.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    return RunProgram(unshare_[0], all, options);
  }

  TempDir dir_;
  std::vector<std::string> unshare_;
};

TEST_F(JamnntpdJam, PostedNetmailIsPackedMarkedSentAndReadBackUnchanged) {
  const std::string base = dir_ / "jam/netmail";
  CreateEmptyJamBase(base);
  MakeDirs(dir_ / "work");
  std::vector<std::string> post = {"post", dir_ / "work", base, "2:5020/2"};
  for (size_t i = 0; i < Articles().size(); ++i) {
    const std::string name = dir_ / ("article" + std::to_string(i));
    WriteFile(name, ArticleFile(Articles()[i]));
    post.push_back(name);
  }
  const RunResult posted = Harness(post);
  ASSERT_EQ(posted.exit_code, 0) << posted.out;
  std::istringstream replies(posted.out);
  std::string reply;
  int accepted = 0;
  while (std::getline(replies, reply)) accepted += reply.rfind("240", 0) == 0 ? 1 : 0;
  ASSERT_EQ(accepted, static_cast<int>(Articles().size())) << posted.out;

  WriteFile(dir_ / "KORVANE.CFG", "[MAIN]\nADDRESS = 2:5020/2\nNETMAIL = JAM, " + base +
                                      "\nOUTBOUND = " + dir_.path() + "/out\nROUTE = route.rte\n"
                                      "LOGFILE = " + dir_.path() + "/korvane.log\n");
  WriteFile(dir_ / "route.rte", "ROUTENORM 2:5020/1 *\n");
  const RunResult run = RunProgram(
      KorvaneBin(), {}, {.env = {{"KORVANE", dir_.path()}, {"KORVANE_NOW", "1700000000"}}});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string packet = ReadFile(dir_ / "out/139c0001.out");  // 2:5020/1, Normal
  ASSERT_FALSE(packet.empty()) << run.out;
  for (const Article& a : Articles()) {
    EXPECT_NE(packet.find(a.subject), std::string::npos) << a.subject << " is not in the packet";
  }

  const RunResult read = Harness({"read", dir_ / "work", base, "2:5020/2"});
  ASSERT_EQ(read.exit_code, 0) << read.out;
  const std::vector<ReadBack> back = ParseReadOutput(read.out);
  ASSERT_EQ(back.size(), Articles().size()) << read.out;
  for (size_t i = 0; i < back.size(); ++i) {
    const Article& a = Articles()[i];
    EXPECT_NE(back[i].headers.find("Subject: " + a.subject + "\n"), std::string::npos)
        << back[i].headers;
    EXPECT_NE(back[i].headers.find("X-JAM-To: Carol Three <" + a.to_address + ">\n"),
              std::string::npos)
        << back[i].headers;
    const size_t attributes = back[i].headers.find("X-JAM-Attributes:");
    ASSERT_NE(attributes, std::string::npos) << back[i].headers;
    const std::string attribute_line =
        back[i].headers.substr(attributes, back[i].headers.find('\n', attributes) - attributes);
    EXPECT_NE(attribute_line.find("Sent"), std::string::npos) << a.subject << ": " << attribute_line;
    EXPECT_EQ(back[i].body, a.text) << a.subject;
  }
}

}  // namespace
}  // namespace korvane::test
