// Option parsing: what each option sets, which forms are illegal, and that the last one wins.
#include "tracker/run/command_line.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Holds what one parse left behind: the options it filled, the messages it logged in order, and
// how it ended.
struct Parsed {
  CmdOptions options;
  std::vector<std::string> logged;
  CommandLineResult result;
};

// Each call starts from a fresh CmdOptions, so an option seen in one parse cannot leak into the
// next and unset fields show their defaults.
Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  p.result = ParseCommandLine(args, p.options,
                              [&](const std::string& text) { p.logged.push_back(text); });
  return p;
}

TEST(CommandLine, ValuesAreTakenAsTyped) {
  Parsed p = Parse({"/cmy.cfg", "/Eevening", "/R2:50/*", "/#2:5020/1.3", "/T2", "/K", "/o", "/S"});
  EXPECT_TRUE(p.logged.empty());
  EXPECT_EQ(p.options.config_file_name, "my.cfg");
  EXPECT_TRUE(p.options.event_given);
  // The event name is stored in capitals, while the file name above keeps its case.
  EXPECT_EQ(p.options.forced_event, "EVENING");
  EXPECT_TRUE(p.options.repack_given);
  EXPECT_EQ(p.options.repack_mask, "2:50/*");
  EXPECT_TRUE(p.options.query_given);
  EXPECT_EQ(p.options.query_text, "2:5020/1.3");
  EXPECT_EQ(p.options.task_number, 2);
  EXPECT_TRUE(p.options.kill_empty);
  EXPECT_TRUE(p.options.old_index);
  EXPECT_TRUE(p.options.force_rescan);
}

TEST(CommandLine, SpecialValues) {
  // The quotes around the file name are dropped, but the blanks inside them belong to the name and
  // stay.
  Parsed p = Parse({"/C\"  /fido/my cfg/k.cfg\"", "/E", "/R", "/#"});
  EXPECT_EQ(p.options.config_file_name, "  /fido/my cfg/k.cfg");
  EXPECT_TRUE(p.options.event_given);
  // An empty event is a legal value, so event_given is what tells a bare /E from no /E at all. The
  // query works the same way.
  EXPECT_EQ(p.options.forced_event, "");
  EXPECT_TRUE(p.options.repack_given);
  // A bare /R means every packet address, as if /R* had been typed.
  EXPECT_EQ(p.options.repack_mask, "*");
  EXPECT_TRUE(p.options.query_given);
  EXPECT_EQ(p.options.query_text, "");

  Parsed bare = Parse({"/C"});
  EXPECT_EQ(bare.options.config_file_name, "KORVANE.CFG");
  EXPECT_TRUE(bare.logged.empty());

  Parsed quoted = Parse({" /C \"/fido/a b.cfg\" "});
  EXPECT_EQ(quoted.logged.size(), 1u);  // leading blank: not an option

  // Event names are cut at 31 characters: 40 typed letters leave 31 capitals, with no message.
  Parsed longname = Parse({"/E" + std::string(40, 'x')});
  EXPECT_EQ(longname.options.forced_event, std::string(31, 'X'));
}

TEST(CommandLine, IllegalArguments) {
  // /K, /O and /S take no value, /T needs a number above zero, /R needs a mask that parses, and an
  // option letter must follow a slash. Each fault is logged once and parsing goes on.
  for (const char* arg : {"/x", "/KX", "/OO", "/S1", "/Tabc", "/T0", "/T-1", "/T", "/Rfoo",
                          "K", "-K"}) {
    Parsed p = Parse({arg});
    ASSERT_EQ(p.logged.size(), 1u) << arg;
    EXPECT_EQ(p.result, CommandLineResult::kGoOn);
  }
  Parsed p = Parse({"/x", "/kx"});
  // Messages show the argument in capitals, however it was typed.
  EXPECT_EQ(p.logged, (std::vector<std::string>{"Illegal option: /X", "Illegal option: /KX"}));
  EXPECT_FALSE(p.options.kill_empty);
}

// A query that does not parse ends the command line: the run must not go on to route mail.
TEST(CommandLine, IllegalQueryAddressEndsTheRun) {
  for (const char* arg : {"/#2:x/1", "/#2:5020/54x"}) {
    Parsed p = Parse({"/T2", arg, "/x"});
    EXPECT_EQ(p.result, CommandLineResult::kBadQuery) << arg;
    EXPECT_FALSE(p.options.query_given) << arg;
    EXPECT_TRUE(p.logged.empty()) << arg;  // /x after it is never looked at
  }
}

TEST(CommandLine, LongHelpAndVersion) {
  for (const char* help : {"--help", "-h", "-H", "--HELP"}) {
    EXPECT_EQ(Parse({help}).result, CommandLineResult::kHelpShown) << help;
  }
  // The version request is found at any position, but only as a whole word.
  EXPECT_TRUE(AsksForVersion({"/T2", "--version"}));
  EXPECT_TRUE(AsksForVersion({"-V"}));
  EXPECT_FALSE(AsksForVersion({"/T2", "--versions", "-VV"}));
  EXPECT_EQ(VersionLine(), "korvane 0.50");
  const std::vector<std::string> where = UsageWhereLines("/srv/fido/", "my.cfg");
  ASSERT_EQ(where.size(), 2u);
  // Only the start of this line is compared, so text may follow the directory.
  EXPECT_EQ(where[0].rfind("Home directory:      /srv/fido/", 0), 0u) << where[0];
  EXPECT_EQ(where[1], "Configuration file:  /srv/fido/my.cfg");
  // An absolute configuration path is shown as it is, without the home directory in front.
  EXPECT_EQ(UsageWhereLines("/srv/fido/", "/etc/k.cfg")[1], "Configuration file:  /etc/k.cfg");
}

TEST(CommandLine, LastOfAKindWinsAndHelpStops) {
  Parsed p = Parse({"/T5", "/T3", "/ca.cfg", "/cb.cfg"});
  EXPECT_EQ(p.options.task_number, 3);
  EXPECT_EQ(p.options.config_file_name, "b.cfg");
  for (const char* help : {"?", "/?", "-?"}) {
    Parsed h = Parse({"/T5", help, "/x"});
    EXPECT_EQ(h.result, CommandLineResult::kHelpShown);
    EXPECT_TRUE(h.logged.empty());  // /x after the help is never looked at
  }
}

}  // namespace
}  // namespace korvane
