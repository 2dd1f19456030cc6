// Tests of the configuration reader: the records and settings it builds, partial addresses,
// the value forms, and the line of every error.
#include "tracker/config/config_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"
#include "tracker/config/config_values.h"
#include "tracker/core/run_context.h"
#include "tracker/core/settings.h"

namespace korvane::test {
namespace {

// Wildcards in all four parts. The tests expect it for a mask written as "*", for the catch-all
// link record and for a CANROUTETO origin that was left out.
constexpr NetAddress kAny{AddrAny, AddrAny, AddrAny, AddrAny};

// A context as the run has it before the configuration: home directory, offset, no macros
// from the environment.
struct ConfigFixture : ::testing::Test {
  ConfigFixture() {
    // The slash at the end matters: the expected values below join home_dir and a file name
    // directly, as in home_dir + "area.sta".
    ctx.state.home_dir = home.path() + "/";
    // An empty answer for every name keeps the variables of the machine running the tests out of
    // the macros.
    ctx.macros.environment = [](const std::string&) { return std::string(); };
  }
  // Takes a new reader for each call but the same ctx, so a test that parses twice also checks
  // that the second reading starts from fresh settings. The name "k.cfg" only labels the text; no
  // such file is opened.
  ConfigParseResult Parse(const std::string& text) {
    PreparedLineReader reader(ctx.macros);
    reader.OpenText(text, "k.cfg");
    return ParseConfigurationLines(ctx, reader);
  }
  // Parses and expects success.
  const Settings& Good(const std::string& text) {
    // A failed parse is reported with EXPECT and the test goes on, since ASSERT macros cannot be
    // used in a function that returns a value. The result is a reference into ctx, not a copy:
    // after another Parse in the same test it shows the new settings.
    const ConfigParseResult r = Parse(text);
    EXPECT_EQ(r.status, ConfigParseResult::kOk) << "line " << r.line << " of\n" << text;
    return ctx.settings;
  }
  TempDir home;
  // GoogleTest builds a new fixture for each test, so options and offsets set here do not reach
  // other tests. Within one test they stay until changed, which is why a loop over cases may have
  // to reset them.
  RunContext ctx;
};

TEST_F(ConfigFixture, MainOnlyGivesTheDefaults) {
  const Settings& s = Good("[MAIN]\n");
  // Without an ADDRESS line the list still holds one entry, the zero address, so ADDRESS[0] exists
  // after a successful parse of a bare [MAIN].
  ASSERT_EQ(s.ADDRESS.size(), 1u);
  EXPECT_EQ(s.ADDRESS[0], ZeroAddress);
  EXPECT_TRUE(s.NETMAIL.empty());
  // The route-file reader takes this name as the null device, so a run without a ROUTE line ends
  // up with no routing rules.
  EXPECT_EQ(s.ROUTE, "NUL");
  EXPECT_EQ(s.LOGFILE, "NUL");
  // The first six of the seven signs that level 6 stands for; ">" is the one left out.
  EXPECT_EQ(s.LOGLEVEL, "!*+:# ");
  EXPECT_EQ(s.DOMAIN, "fidonet");
  EXPECT_EQ(s.DYNAMICPATH, ctx.state.home_dir);
  EXPECT_EQ(s.TASKNUMBER, 1);
  EXPECT_EQ(s.task_tag, " [task 1]");
  // The arrow when PRETTYPRINT is not given. PRETTYPRINT = 0 replaces it with the plain " --> ",
  // as BooleansAndPrettyPrint checks.
  EXPECT_EQ(s.arrow, "\x20\xCD\xCD\x10\x20");
  EXPECT_TRUE(s.KILLINTRANSIT);
  EXPECT_FALSE(s.CHECKLOOPS);
  ASSERT_EQ(s.LINK.size(), 1u);  // the catch-all record
  EXPECT_EQ(s.LINK[0].mask, kAny);
  EXPECT_TRUE(s.LINK[0].automatch);
  EXPECT_EQ(s.LINK[0].packet_type, LinkRecord::kType2Plus);
  EXPECT_EQ(s.FLAVOREXTENSIONS.packet[static_cast<int>(Flavour::Direct)], "DUT");
  EXPECT_EQ(s.FLAVOREXTENSIONS.flow[static_cast<int>(Flavour::Immediate)], "ILO");
}

TEST_F(ConfigFixture, PartialAddressesAreCompletedFromTheFirstAddress) {
  const Settings& s = Good(
      "[MAIN]\n"
      "address = 2:50/100\n"
      "ADDRESS = 101\n"
      "ADDRESS = .7\n"
      "AUTOMATCH = no\n"
      "[LINK]\n"
      "NODE = 200\n"
      "PASSWORD = SeCrEt123\n"
      "TYPE = 2.2\n"
      "FILEBOX = \"/box dir/\"\n"
      "BUSYBOX = yes\n"
      "NODE = 3:*\n"
      "PKTFROM = 101\n");
  ASSERT_EQ(s.ADDRESS.size(), 3u);
  // "101" has neither zone nor net and takes both from 2:50/100.
  EXPECT_EQ(s.ADDRESS[1], A(2, 50, 101));
  // ".7" takes its node from the first address, 100, and not from the line just above it, which
  // would give 2:50/101.7.
  EXPECT_EQ(s.ADDRESS[2], A(2, 50, 100, 7));
  // Two NODE lines make two records, and the catch-all is added behind them. It must stay last in
  // the list to leave the indexes of the written records alone.
  ASSERT_EQ(s.LINK.size(), 3u);
  EXPECT_EQ(s.LINK[0].mask, A(2, 50, 200));
  // Passwords are cut to eight characters and keep their case: the nine of "SeCrEt123" lose the
  // final 3.
  EXPECT_EQ(s.LINK[0].password, "SeCrEt12");
  EXPECT_EQ(s.LINK[0].packet_type, LinkRecord::kType22);
  // The quotes let the path contain a blank and are not part of the stored value.
  EXPECT_EQ(s.LINK[0].file_box, "/box dir/");
  EXPECT_TRUE(s.LINK[0].busy_box);
  EXPECT_FALSE(s.LINK[0].automatch);  // AUTOMATCH when the NODE line was read
  // A "*" in place of the net also makes the node and the point wildcards.
  EXPECT_EQ(s.LINK[1].mask, A(3, AddrAny, AddrAny, AddrAny));
  // PKTFROM is completed like other addresses, here to 2:50/101. That is the second ADDRESS line;
  // an address that is not among ours is an error, tested in ErrorsGiveTheirLine.
  EXPECT_EQ(s.LINK[1].packet_origin, A(2, 50, 101));
  EXPECT_FALSE(s.LINK[1].automatch);
  EXPECT_EQ(s.LINK[2].mask, kAny);
}

TEST_F(ConfigFixture, LinkBeforeAnyAddressKeepsTheZeroMainAddress) {
  const Settings& s = Good("[MAIN]\n[LINK]\nNODE = 5\n");
  ASSERT_EQ(s.ADDRESS.size(), 1u);
  EXPECT_EQ(s.ADDRESS[0], ZeroAddress);
  // The missing zone and net come from the zero main address. The line is accepted, not refused,
  // and "5" becomes 0:0/5.
  EXPECT_EQ(s.LINK[0].mask, A(0, 0, 5));
}

TEST_F(ConfigFixture, LogLevelForms) {
  // A digit n from 0 to 6 stands for the first n + 1 signs of "!*+:# >", so 3 gives "!*+:".
  // Otherwise the signs must stand in a matching pair of single or double quotes: repeats are
  // dropped, the written order is kept, and an unknown sign fails. Quoted nothing is a valid empty
  // set, while an empty value is an error.
  struct Case {
    const char* value;
    bool ok;
    const char* levels;
  } cases[] = {
      {"0", true, "!"},          {"3", true, "!*+:"},       {"6", true, "!*+:# >"},
      {"\"!!>\"", true, "!>"},   {"'> !'", true, "> !"},    {"\"\"", true, ""},
      {"7", false, ""},          {"\"!a\"", false, ""},     {"\"!*", false, ""},
      {"'!\"", false, ""},       {"!", false, ""},          {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string levels;
    EXPECT_EQ(ParseLogLevelValue(c.value, &levels), c.ok) << c.value;
    // The output is compared only after success; what a failed call leaves in it is not part of
    // the test.
    if (c.ok) {
      EXPECT_EQ(levels, c.levels) << c.value;
    }
  }
}

TEST_F(ConfigFixture, ZoneMailHoursAreUtcSlots) {
  // The offset is what must be added to local time to get UTC, in seconds, so places east of
  // Greenwich have a negative one.
  ctx.state.run_utc_offset = -3 * 3600;  // three hours east of UTC
  const Settings& s = Good(
      "[MAIN]\n"
      "ZMH = 2, 9:30\n"
      "ZMH = 1, *9:30\n"
      "ZMH = 3 , 1\n"      // 01:00 local is 22:00 UTC the day before
      "ZMH = 4, *23:30\n");
  ASSERT_EQ(s.ZMH.size(), 4u);
  EXPECT_EQ(s.ZMH[0].zone, 2);
  // Slots are half hours of the UTC day, 0 to 47. 9:30 local less three hours is 6:30 UTC, and 6 *
  // 2 + 1 = 13.
  EXPECT_EQ(s.ZMH[0].slot, 13);
  // The star marks a time already in UTC, so the offset is left out: 9 * 2 + 1 = 19.
  EXPECT_EQ(s.ZMH[1].slot, 19);
  // 1:00 less three hours is negative and must wrap round to 22:00, slot 44. Zone mail hours carry
  // no date, so the change of day is lost without harm.
  EXPECT_EQ(s.ZMH[2].slot, 44);
  EXPECT_EQ(s.ZMH[3].slot, 47);

  // Minutes may be left out, but when given they must be two digits, 00 or 30, because a slot
  // cannot express anything finer. The hour ends at 23, a lone star is not a time, and a leading
  // zero is fine.
  struct Case {
    const char* text;
    bool ok;
  } times[] = {{"9:15", false}, {"24", false}, {"123", false}, {"9:3", false},
               {"", false},     {"*", false},  {"x", false},   {"09:00", true}};
  uint8_t slot = 0;
  for (const Case& c : times) EXPECT_EQ(ParseZmhTime(c.text, 0, &slot), c.ok) << c.text;
}

TEST_F(ConfigFixture, CheckListedKeepsItsOrderAndForcesThePoint) {
  const Settings& s = Good(
      "[MAIN]\nADDRESS = 2:50/100\n"
      "CHECKLISTED = !2:50/*\n"
      "CHECKLISTED = 2:*\n"
      "CHECKLISTED = ! 51/1.5\n"
      "BOUNCELOOPSDIRECT = 2:5020/1\n");
  // The first two masks both cover nodes of net 2:50 with opposite meanings, so whoever walks the
  // list gets a different answer if the order changes. Sorting or merging entries would break
  // that.
  ASSERT_EQ(s.CHECKLISTED.size(), 3u);
  EXPECT_FALSE(s.CHECKLISTED[0].include);
  EXPECT_EQ(s.CHECKLISTED[0].mask, A(2, 50, AddrAny, AddrAny));
  EXPECT_TRUE(s.CHECKLISTED[1].include);
  EXPECT_EQ(s.CHECKLISTED[1].mask, A(2, AddrAny, AddrAny, AddrAny));
  EXPECT_FALSE(s.CHECKLISTED[2].include);
  // "51/1.5" gets zone 2 from the main address, and its written point 5 is replaced by the
  // wildcard. The blank after "!" is allowed.
  EXPECT_EQ(s.CHECKLISTED[2].mask, A(2, 51, 1, AddrAny));
  ASSERT_EQ(s.BOUNCELOOPSDIRECT.size(), 1u);
  // The point is forced to the wildcard here too, although the line names none.
  EXPECT_EQ(s.BOUNCELOOPSDIRECT[0], A(2, 5020, 1, AddrAny));
}

TEST_F(ConfigFixture, ListsAndRecords) {
  const Settings& s = Good(
      "[MAIN]\nADDRESS = 2:50/100\n"
      "NETMAIL = FIDO, /fd/netmail\n"
      "NETMAIL = jam,\"/fd/jam base\",area.sta\n"
      "INBOUND = /fd/in\n"
      "INBOUND = \"/fd/secure in/\"\n"
      "DOMAINKLUDGE = 3, fidonet\n"
      "DOMAINKLUDGE = 21,zyxelnetx\n"
      "CANROUTETO = 2:*\n"
      "CANROUTETO = 2:50/*, 2:5020/*\n"
      "OUTBOUND = /fd/out\n"
      "[STAT]\n"
      "MAIL = ORIG, 2:50/*, dest, 3\n"
      "file = pack,*,PACK,$10\n");
  ASSERT_EQ(s.NETMAIL.size(), 2u);
  EXPECT_EQ(s.NETMAIL[0].base_type, AreaRecord::kFido);
  // The netmail path is stored as written, without the slash that the INBOUND and OUTBOUND folders
  // get.
  EXPECT_EQ(s.NETMAIL[0].path, "/fd/netmail");
  EXPECT_EQ(s.NETMAIL[0].statistics_file, "");
  EXPECT_EQ(s.NETMAIL[1].base_type, AreaRecord::kJam);
  EXPECT_EQ(s.NETMAIL[1].path, "/fd/jam base");
  // A statistics file without a folder is placed in the home directory; the quoted path before it
  // may hold a blank.
  EXPECT_EQ(s.NETMAIL[1].statistics_file, ctx.state.home_dir + "area.sta");
  ASSERT_EQ(s.INBOUND.size(), 2u);
  // A slash is added where it is missing and not doubled where the line already ends in one, as
  // the next entry shows.
  EXPECT_EQ(s.INBOUND[0], "/fd/in/");
  EXPECT_EQ(s.INBOUND[1], "/fd/secure in/");
  EXPECT_EQ(s.OUTBOUND, "/fd/out/");
  ASSERT_EQ(s.DOMAINKLUDGE.size(), 2u);
  EXPECT_EQ(s.DOMAINKLUDGE[1].zone, 21);
  EXPECT_EQ(s.DOMAINKLUDGE[1].domain, "zyxelnet");  // cut to 8
  EXPECT_EQ(DomainOfZone(s, 21), "zyxelnet");
  // Zone 2 has no DOMAINKLUDGE line, so the general DOMAIN, here its default, is the answer.
  EXPECT_EQ(DomainOfZone(s, 2), "fidonet");
  // Own domains are compared without regard to case, and against the name after it was cut:
  // "zyxelnetx" is stored as "zyxelnet".
  EXPECT_TRUE(IsOwnDomain(s, "ZyXelNet"));
  EXPECT_TRUE(IsOwnDomain(s, "FIDONET"));
  EXPECT_FALSE(IsOwnDomain(s, "othernet"));
  ASSERT_EQ(s.CANROUTETO.size(), 2u);
  EXPECT_EQ(s.CANROUTETO[0].target, A(2, AddrAny, AddrAny, AddrAny));
  EXPECT_EQ(s.CANROUTETO[0].origin, kAny);
  EXPECT_EQ(s.CANROUTETO[1].origin, A(2, 5020, AddrAny, 0));
  ASSERT_EQ(s.STAT.size(), 2u);
  EXPECT_EQ(s.STAT[0].kind, StatRecord::kMail);
  EXPECT_EQ(s.STAT[0].match_by, StatRecord::kOrig);
  EXPECT_EQ(s.STAT[0].count_by, StatRecord::kDest);
  EXPECT_EQ(s.STAT[0].mask, A(2, 50, AddrAny, 0));
  EXPECT_EQ(s.STAT[0].counter, 3);
  EXPECT_EQ(s.STAT[1].kind, StatRecord::kFile);
  EXPECT_EQ(s.STAT[1].mask, kAny);
  // "$" introduces a hexadecimal counter: $10 is 16.
  EXPECT_EQ(s.STAT[1].counter, 16);
}

// Ten names of up to three characters are needed, five for packets and then five for flow files,
// in the order Hold, Normal, Direct, Crash, Immediate. Clashes are refused between Direct and
// Crash packets or between a packet and a flow name, but Normal and Crash may share one.
TEST_F(ConfigFixture, FlavorExtensions) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO ILO", true},
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO", false},        // nine fields
      {"HUTX OUT DUT CUT IUT HLO FLO DLO CLO ILO", false},   // four letters
      {"HUT OUT CUT CUT IUT HLO FLO DLO CLO ILO", false},    // Direct = Crash
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO HUT", false},    // packet = flow
      {"HUT CUT DUT CUT IUT HLO FLO DLO CLO ILO", true},     // Normal = Crash is fine
      {"HUT,OUT,DUT,CUT,IUT,HLO,FLO,DLO,CLO,,", false},      // an empty field
  };
  for (const Case& c : cases) {
    // A new table for each case, so that a rejected value cannot affect the next one.
    ExtensionTable table;
    EXPECT_EQ(ParseFlavorExtensions(c.value, &table), c.ok) << c.value;
  }
  const Settings& s = Good(
      "[MAIN]\nFLAVOREXTENSIONS = hxt,oxt,dxt,cxt,ixt,hlo,flo,dlo,clo,ilo\nIMMFLAVOR = NO\n");
  const ExtensionTable& t = s.FLAVOREXTENSIONS;
  // Extensions are stored in capitals whatever the case in the file; commas separate them as well
  // as blanks.
  EXPECT_EQ(t.packet[static_cast<int>(Flavour::Hold)], "HXT");
  EXPECT_EQ(t.packet[static_cast<int>(Flavour::Normal)], "OXT");
  EXPECT_EQ(t.packet[static_cast<int>(Flavour::Direct)], "DXT");
  EXPECT_EQ(t.packet[static_cast<int>(Flavour::Crash)], "CXT");
  EXPECT_EQ(t.flow[static_cast<int>(Flavour::Normal)], "FLO");
  // IMMFLAVOR = NO sends Immediate mail into the Crash files.
  EXPECT_EQ(t.packet[static_cast<int>(Flavour::Immediate)], "CUT");
  EXPECT_EQ(t.flow[static_cast<int>(Flavour::Immediate)], "CLO");
}

TEST_F(ConfigFixture, CommandLineOverridesTaskNumberAndOldIndex) {
  // The options must be set before the parse, since it is the parse that lets them win over the
  // TASKNUMBER and OLDINDEX lines.
  ctx.options.task_number = 2;
  ctx.options.old_index = true;
  const Settings& s = Good("[MAIN]\nTASKNUMBER = 5\nOLDINDEX = no\n");
  EXPECT_EQ(s.TASKNUMBER, 2);
  EXPECT_EQ(s.task_tag, " [task 2]");
  EXPECT_TRUE(s.OLDINDEX);
  // TASKNUMBER = 0 stays an error even with /T.
  EXPECT_EQ(Parse("[MAIN]\nTASKNUMBER = 0\n").status, ConfigParseResult::kBadLine);
}

TEST_F(ConfigFixture, TzRetakesTheStartTime) {
  const Settings& s = Good("[MAIN]\nTZ = EST5\nZMH = 1, 0:30\n");
  EXPECT_EQ(s.TZ, "EST5");
  // A TZ rule counts hours west of Greenwich as positive, the same sign as run_utc_offset, so EST5
  // gives 18000 seconds.
  EXPECT_EQ(ctx.state.run_utc_offset, 5 * 3600);
  EXPECT_EQ(s.ZMH[0].slot, 11);  // 00:30 EST is 05:30 UTC
}

// A local zone mail hour is taken in the zone in force once the whole file is read, wherever
// the TZ line stands; a UTC one ("*") is never turned.
TEST_F(ConfigFixture, ZoneMailHourTakesTheZoneOfTheWholeFile) {
  // The third case tells the two possible readings apart: turned by the EST5 in force at its own
  // line, 1:00 would be 6:00 UTC, slot 12, and not 44.
  struct Case {
    const char* text;
    uint8_t slot;
  } cases[] = {
      {"[MAIN]\nZMH = 2, 1:00\nTZ = MSK-3\n", 44},  // 01:00 MSK is 22:00 UTC
      {"[MAIN]\nTZ = MSK-3\nZMH = 2, 1:00\n", 44},
      {"[MAIN]\nTZ = EST5\nZMH = 2, 1:00\nTZ = MSK-3\n", 44},  // the last TZ line holds
      {"[MAIN]\nZMH = 2, *1:00\nTZ = MSK-3\n", 2},
  };
  for (const Case& c : cases) {
    // The TZ lines of the case before have changed the offset in ctx, so it is set back to UTC
    // first.
    ctx.state.run_utc_offset = 0;
    const Settings& s = Good(c.text);
    ASSERT_EQ(s.ZMH.size(), 1u) << c.text;
    EXPECT_EQ(s.ZMH[0].slot, c.slot) << c.text;
  }
}

// Left out, OUTBOUND is the folder the run was started in, in full.
TEST_F(ConfigFixture, OutboundDefaultsToTheCurrentFolder) {
  const Settings& s = Good("[MAIN]\nADDRESS = 2:50/1\n");
  // An empty folder name would make the expected value below a bare "/", which could hide a
  // failure of the platform call.
  ASSERT_FALSE(PlatformCurrentDir().empty());
  EXPECT_EQ(s.OUTBOUND, PlatformCurrentDir() + "/");
  EXPECT_EQ(Good("[MAIN]\nOUTBOUND = /fd/out\n").OUTBOUND, "/fd/out/");
}

TEST_F(ConfigFixture, BooleansAndPrettyPrint) {
  const Settings& s = Good(
      "[MAIN]\nCHECKLOOPS = On\nKILLINTRANSIT = false\nPRETTYPRINT = 0\nDEBUG=TRUE\n");
  EXPECT_TRUE(s.CHECKLOOPS);
  EXPECT_FALSE(s.KILLINTRANSIT);
  EXPECT_TRUE(s.DEBUG);
  EXPECT_EQ(s.arrow, " --> ");
}

// Every error stops at the physical line where it stands, blank and comment lines counted.
TEST_F(ConfigFixture, ErrorsGiveTheirLine) {
  // Made in small letters, while one case below names it as LOGDIR: the folder is found regardless
  // of case, and the message repeats the spelling of the line.
  MakeDirs(home / "logdir");
  // Some cases differ in one detail. A FILEBOX of an earlier NODE does not count for the BUSYBOX
  // of a later one, and zone 0 in the main address is treated like a missing zone. The last cases
  // check that CR LF counts as one line end and a lone CR as one too.
  struct Case {
    std::string text;
    int line;
    std::string reason;  // the line under "Error in line ...": keyword and what is wrong
  } cases[] = {
      {"; a comment\nADDRESS = 2:50/1\n[MAIN]\n", 2,
       "ADDRESS: the file must begin with [MAIN]"},
      {"\n[LINK]\n[MAIN]\n", 2,
       "[LINK]: the file must begin with [MAIN]"},
      {"[MAIN]\n\n[MAIN]\n", 3,
       "[MAIN]: [MAIN] may stand only at the start of the file"},
      {"[MAIN]\n[LINK]\nNODE 200\n", 3,
       "NODE: \"keyword = value\" expected"},
      {"[MAIN]\n[LINK]\nPASSWORD = x\n", 3,  // before the first NODE
       "PASSWORD: a link block must begin with NODE"},
      {"[MAIN]\n[LINK]\nNODE = 1:1/1\nBUSYBOX = yes\nFILEBOX = /x\n", 4,
       "BUSYBOX: a FILEBOX line of the block must come first"},
      {"[MAIN]\n[LINK]\nNODE = 1:1/1\nFILEBOX = /x\nNODE = 2\nBUSYBOX = yes\n", 6,
       "BUSYBOX: a FILEBOX line of the block must come first"},
      {"[MAIN]\nADDRESS = 2:50/1\n[LINK]\nNODE = *\nPKTFROM = 2:50/2\n", 5,
       "PKTFROM: 2:50/2 is none of our ADDRESS lines"},
      {"[MAIN]\nLOGFILE = " + home.path() + "/LOGDIR\n", 2,
       "LOGFILE: " + home.path() + "/LOGDIR is a folder, not a file"},
      {"[MAIN]\nLOGFILE =\n", 2,
       "LOGFILE: a file name is missing"},
      {"[MAIN]\nROUTE = logdir\n", 2,  // a directory in the home directory
       "ROUTE: " + home.path() + "/logdir is a folder, not a file"},
      {"[MAIN]\nMAXINDEXAGE = 366\n", 2,
       "MAXINDEXAGE: days from 0 to 365 expected"},
      {"[MAIN]\nMAXINDEXAGE = -1\n", 2,
       "MAXINDEXAGE: days from 0 to 365 expected"},
      {"[MAIN]\nCHECKLOOPSCOUNT = 0\n", 2,
       "CHECKLOOPSCOUNT: a number from 1 up expected"},
      {"[MAIN]\nFLAVOREXTENSIONS = A B C D E F G H I\n", 2,
       "FLAVOREXTENSIONS: ten extensions expected: five for packets, then five for flow files"},
      {"[MAIN]\nZMH = 2, 9:15\n", 2,
       "ZMH: minutes must be 00 or 30"},
      {"[MAIN]\nZMH = 2, 9:30\nZMH = 2, 10\n", 3,
       "ZMH: zone 2 is given twice"},
      {"[MAIN]\nZMH = 2\n", 2,
       "ZMH: zone, time expected"},
      {"[MAIN]\nDOMAINKLUDGE = 2,a\nDOMAINKLUDGE = 2,b\n", 3,
       "DOMAINKLUDGE: zone 2 is given twice"},
      {"[MAIN]\nDOMAIN = fido.net\n", 2,
       "DOMAIN: a domain name without blanks and \".,@\" expected"},
      {"[MAIN]\nKILLINTRANSIT\n", 2,
       "KILLINTRANSIT: YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0)"},
      {"[MAIN]\nKILLINTRANSIT = maybe\n", 2,
       "KILLINTRANSIT: YES or NO expected (also ON/OFF, TRUE/FALSE, 1/0)"},
      {"[MAIN]\nNOSUCHKEYWORD = 1\n", 2,
       "NOSUCHKEYWORD: unknown keyword in [MAIN]"},
      {"[MAIN]\nNETMAIL = /fd/netmail\n", 2,
       "NETMAIL: base type, folder [, statistics file] expected"},
      {"[MAIN]\nNETMAIL = SQUISH, /fd/netmail\n", 2,
       "NETMAIL: the base type must be FIDO or JAM"},
      {"[MAIN]\nNETMAIL = FIDO,\n", 2,
       "NETMAIL: the folder is missing"},
      {"[MAIN]\nADDRESS = 2:x/1\n", 2,
       "ADDRESS: \"2:x/1\" is not an address"},
      {"[MAIN]\n; main address\nADDRESS = 5020/620\n", 3,
       "ADDRESS: the main address must name its zone (\"5020/620\" has none; for example "
       "2:5020/620)"},
      {"[MAIN]\nADDRESS = 0:5020/620\n", 2,
       "ADDRESS: the main address must name its zone (\"0:5020/620\" has none; for example "
       "2:5020/620)"},
      {"[MAIN]\nCHECKLISTED = 2:50/65535\n", 2,
       "CHECKLISTED: \"2:50/65535\" is not an address mask"},
      {"[MAIN]\nTZ = 1234\n", 2,
       "TZ: \"1234\" is not a time zone rule (for example CET-1CEST,M3.5.0,M10.5.0/3)"},
      {"[MAIN]\nDEFINE\n", 2,  // a DEFINE of one field reaches the keywords
       "DEFINE: a macro name expected"},
      {"[MAIN]\n[STAT]\nMAIL = ORIG, *, DEST\n", 3,
       "MAIL: match-by, mask, count-by, counter expected"},
      {"[MAIN]\n[STAT]\nMAIL = FROM, *, DEST, 1\n", 3,
       "MAIL: ORIG, DEST or PACK expected"},
      {"[MAIN]\n[STAT]\nNODE = 1\n", 3,
       "NODE: unknown keyword in [STAT] (MAIL or FILE expected)"},
      {"[MAIN]\r\n\r\nBAD\r\n", 3,  // CR LF line ends
       "BAD: unknown keyword in [MAIN]"},
      {"[MAIN]\r\rBAD\r", 3,        // CR alone
       "BAD: unknown keyword in [MAIN]"},
  };
  for (const Case& c : cases) {
    const ConfigParseResult r = Parse(c.text);
    EXPECT_EQ(r.status, ConfigParseResult::kBadLine) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
    // The whole text is compared, so rewording a message in the parser means changing it here as
    // well.
    EXPECT_EQ(r.reason, c.reason) << c.text;
  }
}

TEST_F(ConfigFixture, DoutIgnoresEverythingButSections) {
  // Outside [DOUT] both the second [MAIN] and the unknown keyword would be errors. Here they are
  // skipped until [STAT] ends the section, and the one record shows that normal reading has
  // resumed.
  const Settings& s = Good("[MAIN]\n[DOUT]\n[MAIN]\nanything = at all\n[STAT]\nMAIL=ORIG,*,DEST,1\n");
  EXPECT_EQ(s.STAT.size(), 1u);
}

}  // namespace
}  // namespace korvane::test
