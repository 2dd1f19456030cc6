// The scan scenarios shared by the in-process scan tests and the end-to-end runs of korvane: a
// small system in a temp dir (configuration, route file, FIDO messages) and what each run must do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/platform.h"
#include "msgbase/jam_base.h"
#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {

// 2023-11-14 22:13:20 UTC, a Tuesday; the zone is UTC.
inline constexpr int64_t kScanNow = 1700000000;
// The same instant as kScanNow in the form an environment variable takes; CompileScanNodelist
// passes it as KORVANE_NOW. Change both together, along with the date texts the checks spell out,
// such as 14 Nov 22:13:20.
inline constexpr char kScanNowText[] = "1700000000";
// POSIX form of a TZ value: the zone name, then its offset from UTC, here 0. Without it the local
// zone of the test machine would shift the times that the checks compare as text.
inline constexpr char kScanTz[] = "UTC0";

// FTS-0001 attribute bits of a stored FIDO header.
inline constexpr uint16_t kAttrPrivate = 0x0001;
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFile = 0x0010;
// TransitMsg sets this bit where LocalMsg sets kAttrLocal. The scenarios expect transit mail to be
// deleted after packing even without kAttrKillSent.
inline constexpr uint16_t kAttrTransit = 0x0020;
// Expected together with kAttrSent on mail that is refused rather than packed: echomail, loops and
// unlisted destinations. The Sent bit is what keeps such a message out of later scans.
inline constexpr uint16_t kAttrOrphan = 0x0040;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrFileRequest = 0x0800;
inline constexpr uint16_t kAttrAudit = 0x4000;
inline constexpr uint16_t kAttrUpdateRequest = 0x8000;

// Plain numbers without checks. A zone of 0 marks a message whose zone must come from a control
// line, as in the MSGID and DOMAIN scenarios.
struct Addr {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// One *.MSG file, written byte for byte (190-byte header, text, NUL).
struct MsgSpec {
  // Gives the file its name through ScanSystem::Msg; it is not part of the bytes written.
  uint32_t number = 1;
  Addr orig{2, 5020, 100, 0};
  Addr dest{2, 5030, 1, 0};
  std::string from = "John Smith";
  std::string to = "Jane Roe";
  std::string subject = "Hello";
  // Exactly 19 characters, with two spaces before the time, which together with the closing NUL
  // fill the 20-byte date field.
  std::string date = "14 Nov 23  21:00:00";
  uint16_t attr = kAttrLocal | kAttrPrivate;
  // The header stores neither zone nor point, so with false the zones of orig and dest are lost
  // unless a kludge carries them.
  bool intl = true;                  // INTL (and FMPT/TOPT for points) control lines
  std::vector<std::string> kludges;  // without Ctrl-A, after the address lines
  std::vector<std::string> text = {"Hello, Jane.", "", "--- test"};
};

// Stores the low byte first: 5020 is 0x139C and becomes 9C 13. It overwrites two bytes and does
// not grow the string, so s must already hold at least at + 2 bytes.
inline void PutWord(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Fills a zeroed header in place, then appends the address lines, the kludges, the text and one
// NUL. Every line ends in a bare CR, and header bytes that are not set here stay zero.
inline std::string FidoMessageBytes(const MsgSpec& m) {
  std::string h(190, '\0');
  auto field = [&](size_t at, const std::string& v, size_t width) {
    // Copies at most width - 1 bytes, so the zero fill always leaves a closing NUL. Longer values
    // are cut silently: a subject keeps 71 bytes, which matters for scenarios that put a temp dir
    // path into it.
    for (size_t i = 0; i < v.size() && i + 1 < width; ++i) h[at + i] = v[i];
  };
  field(0, m.from, 36);
  field(36, m.to, 36);
  field(72, m.subject, 72);
  field(144, m.date, 20);
  // Nodes and nets are not stored in matching order: the destination comes first for the nodes
  // (166, 168) and second for the nets (172, 174).
  PutWord(h, 166, m.dest.node);
  PutWord(h, 168, m.orig.node);
  PutWord(h, 172, m.orig.net);
  PutWord(h, 174, m.dest.net);
  PutWord(h, 186, m.attr);
  std::string text;
  if (m.intl) {
    // The destination comes first and neither address shows its point. A LocalMsg gives INTL
    // 2:5030/1 2:5020/100.
    text += "\x01INTL " + std::to_string(m.dest.zone) + ":" + std::to_string(m.dest.net) + "/" +
            std::to_string(m.dest.node) + " " + std::to_string(m.orig.zone) + ":" +
            std::to_string(m.orig.net) + "/" + std::to_string(m.orig.node) + "\r";
    if (m.orig.point) text += "\x01" "FMPT " + std::to_string(m.orig.point) + "\r";
    if (m.dest.point) text += "\x01TOPT " + std::to_string(m.dest.point) + "\r";
  }
  for (const std::string& k : m.kludges) text += "\x01" + k + "\r";
  // These lines get no Ctrl-A, so a scenario can place AREA: or FROM: here as ordinary text.
  for (const std::string& l : m.text) text += l + "\r";
  // The NUL is built by count, because appending a literal that holds just a NUL would add
  // nothing.
  return h + text + std::string(1, '\0');
}

inline uint16_t StoredAttr(const std::string& msg_file) {
  const std::string b = ReadFile(msg_file);
  // A file too short to have the attribute word gives 0. LocalMsg and TransitMsg set at least two
  // bits each, so an equality check on their messages fails instead of reading past the end.
  if (b.size() < 190) return 0;
  return WordAt(b, 186);
}

// Every file below a directory, relative, sorted.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  // A directory that does not exist gives an empty list, because the error ends the loop before
  // its first pass. A check for emptiness therefore holds both for an empty folder and for one
  // that was not created.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Files may come and go meanwhile (a run in another process): never throw.
    std::error_code file_ec;
    // If the file has vanished since it was listed, the call reports an error and returns false,
    // so the entry is skipped and the walk goes on.
    if (!it->is_regular_file(file_ec)) continue;
    const auto rel = std::filesystem::relative(it->path(), dir, file_ec);
    // generic_string puts forward slashes between the parts on every platform, so expected names
    // can be written one way.
    if (!file_ec) out.push_back(rel.generic_string());
  }
  // The iterator gives no fixed order, while the checks compare whole lists or index into them.
  // The order is by bytes: 10.msg would come before 2.msg.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns -1 when the path cannot be examined, which equals neither kScanNow nor kOldTime, so a
// check against either fails cleanly.
inline int64_t FileTime(const std::string& path) {
  PathInfo info;
  if (!PlatformStatPath(path, &info).ok()) return -1;
  return info.mtime_seconds;
}

// The system of a scenario: main address 2:5020/100, a point 2:5020/100.1 of ours, one FIDO
// area, outbound, dynamic base, log and traffic log in the home folder.
struct ScanSystem {
  TempDir dir;
  // The trailing slash is part of the value here, whereas netmail() and outbound() return paths
  // without one.
  std::string home() const { return dir.path() + "/"; }
  std::string netmail() const { return dir.path() + "/netmail"; }
  std::string outbound() const { return dir.path() + "/out"; }
  // The number is written without leading zeros, so message 1 is 1.msg.
  std::string Msg(uint32_t n) const { return netmail() + "/" + std::to_string(n) + ".msg"; }

  std::string extra_config;   // [MAIN] lines added after the base ones
  std::string after_main;     // [LINK] / [STAT] sections
  // Sends all zone 2 mail through 2:5020/1, which is why most checks look into kHubPacket. Mail
  // for another zone needs its own rule, or a wider one, in the scenario.
  std::string route = "ROUTENORM 2:5020/1 2:*\n";
  // Inserted as it stands, so it must bring its own line end. It may hold several lines, as in the
  // scenario with two NETMAIL areas.
  std::string area_line;      // replaces the NETMAIL line when not empty
  std::vector<MsgSpec> messages;

  std::string Config() const {
    std::string c = "[MAIN]\n";
    // The first address is the one the scenarios treat as ours: kUs matches it, and the Via line
    // they expect names it.
    c += "ADDRESS = 2:5020/100\n";
    c += "ADDRESS = 2:5020/100.1\n";
    c += "OUTBOUND = " + outbound() + "\n";
    c += area_line.empty() ? "NETMAIL = FIDO, " + netmail() + "\n" : area_line;
    c += "DYNAMICPATH = " + dir.path() + "/dynamic\n";
    c += "LOGFILE = " + dir.path() + "/korvane.log\n";
    c += "TRAFFICLOG = " + dir.path() + "/traffic.log\n";
    // A relative name, unlike the full paths above; Write puts the file next to KORVANE.CFG.
    c += "ROUTE = route.rte\n";
    c += "NODELIST = " + dir.path() + "/nodelist\n";
    c += "PRETTYPRINT = no\n";
    c += "PRETTYMAIL = no\n";
    c += "EMPTYLOGLINE = no\n";
    // Must stay before after_main. That text opens its own section, so a [MAIN] line placed after
    // it would belong to [LINK] or [STAT].
    c += extra_config;
    c += after_main;
    return c;
  }

  // Turns the fields into files, so changes to the fields must come first; a setup function just
  // fills them in. Nothing is deleted here, so files a setup has already put into the folders
  // stay, and calling it again is possible.
  void Write() {
    WriteFile(dir / "KORVANE.CFG", Config());
    WriteFile(dir / "route.rte", route);
    // Both folders are made even when there are no messages, so a scan finds an empty area and not
    // a missing one.
    MakeDirs(netmail());
    MakeDirs(outbound());
    // Written long ago, so that a renewed file time shows.
    for (const MsgSpec& m : messages) {
      WriteFile(Msg(m.number), FidoMessageBytes(m));
      // Must follow the write, which itself renews the time. The value equals kOldTime, declared
      // further down, and lies before kScanNow, so FileTime tells a touched message from an
      // untouched one.
      EXPECT_TRUE(PlatformSetFileTimeByName(Msg(m.number), 1600000000).ok());
    }
  }

  std::string Log() const { return ReadFile(dir / "korvane.log"); }
  std::string Traffic() const { return ReadFile(dir / "traffic.log"); }
  // The packet at a path below the outbound, read back.
  DumpedPacket Packet(const std::string& rel) const {
    // Covers the folder of the main zone only. The one for zone 3 is out.003, beside out and not
    // below it, so those scenarios build the path from dir themselves.
    return DumpPacket(ReadFile(outbound() + "/" + rel));
  }
};

// What a run left: its exit code and what it printed.
struct ScanOutcome {
  // Starts at a value that no check expects, so an outcome that was not filled in cannot pass for
  // a finished run.
  int exit_code = -1;
  std::string out;
  bool dynamic_pending = false;  // in-process runs only: the flag for the next run
};

// A log line of a level with its text, as the log writes it at the fixed clock.
inline std::string LogText(char level, const std::string& text) {
  // The line end is part of the result, so a match also proves where the text stops: a line ending
  // in "via 2:5020/1 Kill" does not match the text "via 2:5020/1". Checks on kept mail depend on
  // this.
  return std::string(1, level) + " 14 Nov 22:13:20 KVR  " + text + "\r\n";
}

// An empty needle is found in every string, so a needle built from parts must not end up empty.
inline bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// A scenario: the system set up, then the checks on what a run left.
struct ScanScenario {
  // Just a pointer, not a copy; the table uses string literals, which live as long as the program.
  const char* name;
  // Runs before the system is written: most setups only fill in fields, and ScanSystem::Write must
  // follow to make files of them. Some also write extra files directly.
  std::function<void(ScanSystem&)> setup;
  // Gets the system read-only and looks at the files the run left. An ASSERT in it returns from
  // this function alone, which is why it must return void.
  std::function<void(const ScanSystem&, const ScanOutcome&)> check;
  // The entries of the table below leave this at 1.
  int runs = 1;  // runs one after the other (the last one's outcome is checked)
};

// Test names show the scenario's name, not its bytes.
inline void PrintTo(const ScanScenario& scenario, std::ostream* os) { *os << scenario.name; }

// The nodelist of the scenarios that need one: 2:5020/1 (hub), /100 (us), /200 and net 5030.
inline void WriteScanNodelist(ScanSystem& s) {
  // A line that starts with a comma is a plain node of the Host line above it, so the last one is
  // 2:5030/1. Nodes 9 and 99 of net 5030 are absent, and the bounce scenario relies on that for
  // 99.
  WriteFile(s.dir / "nodelist/nodelist.001",
            "Zone,2,Zone_Two,Somewhere,Zone_Coord,1-1-1,300,CM\r\n"
            "Host,5020,Net_5020,Somewhere,Host,1-1-2,300,CM\r\n"
            "Hub,1,Hub_One,Somewhere,Hub,1-1-3,300,CM\r\n"
            ",100,Our_Node,Somewhere,Sysop,1-1-4,300,CM\r\n"
            ",200,Other_Node,Somewhere,Sysop,1-1-5,300,CM\r\n"
            "Host,5030,Net_5030,Somewhere,Host,1-1-6,300,CM\r\n"
            ",1,Node_5030_1,Somewhere,Sysop,1-1-7,300,CM\r\n");
  // The name given here ends in .999 while the list on disk is nodelist.001. The bounce scenario
  // expects the text to name the file on disk.
  WriteFile(s.dir / "nodelist/Tavisk.cfg", "NODELIST nodelist.999\r\n");
}

// Compiles the scenario's nodelist with taviskw (true when the index was built).
inline bool CompileScanNodelist(const ScanSystem& s) {
  // The compiler runs inside the nodelist folder, where WriteScanNodelist has put Tavisk.cfg; that
  // function must be called first.
  RunOptions o;
  o.cwd = s.dir / "nodelist";
  o.env = {{"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  // The program's result is not looked at; the index file on disk decides whether the compilation
  // worked.
  RunProgram(TaviskwBin(), {}, o);
  // Both spellings are tried because a case-sensitive file system treats them as two different
  // files.
  return Exists(s.dir / "nodelist/nodef.kvr") || Exists(s.dir / "nodelist/NODEF.KVR");
}

// The hub's packet and the address forms of the scenarios.
inline constexpr char kHubPacket[] = "139c0001.out";  // 2:5020/1, Normal
inline constexpr Addr kUs{2, 5020, 100, 0};
// The origin of transit mail, and so the node to which bounces and receipts are addressed.
inline constexpr Addr kOther{2, 5020, 200, 0};
inline constexpr Addr kFar{2, 5030, 1, 0};
// Must differ from kScanNow, or a renewed file time could not be told from the old one. The update
// request scenario also expects this number in the request file.
inline constexpr int64_t kOldTime = 1600000000;  // 2020-09-13 12:26:40 UTC

// Mail written on this system; extra bits are added to Local and Private and cannot remove them. A
// scenario that needs fewer bits sets attr afterwards.
inline MsgSpec LocalMsg(uint32_t n, uint16_t extra = 0) {
  MsgSpec m;
  m.number = n;
  m.orig = kUs;
  m.dest = kFar;
  m.attr = kAttrLocal | kAttrPrivate | extra;
  return m;
}

// Mail passing through from 2:5020/200. Node 9 differs from the node 1 of LocalMsg, and the
// sender's name is what the checks on bounces and receipts look for as the addressee.
inline MsgSpec TransitMsg(uint32_t n, uint16_t extra = 0) {
  MsgSpec m;
  m.number = n;
  m.orig = kOther;
  m.dest = {2, 5030, 9, 0};
  m.from = "Jim Other";
  m.attr = kAttrTransit | kAttrPrivate | extra;
  return m;
}

// A JAM base with one local netmail message from 2:5020/100 to 2:5030/1 holding the lines.
inline void WriteJamMessage(const std::string& base, const std::vector<std::string>& lines) {
  // The steps depend on each other: the base is created and prepared, a message is opened, its
  // header written, then the lines, and FinishMessage completes it. A failed ASSERT leaves only
  // this function; the calling setup goes on with the failure recorded.
  JamMsgBase jam;
  jam.SetPath(base);
  ASSERT_TRUE(jam.CreateBase().ok());
  ASSERT_TRUE(jam.Prepare().ok());
  jam.SetMode(MessageMode::kNetmail);
  ASSERT_TRUE(jam.CreateMessage().ok());
  // This is a copy, so the changes below reach the base only through WriteHeader.
  MessageHeader h = jam.Header();
  h.from_name = "John Smith";
  h.to_name = "Jane Roe";
  h.subject = "Hello from JAM";
  h.origin = NetAddress{2, 5020, 100, 0};
  h.destination = NetAddress{2, 5030, 1, 0};
  // Month first, unlike the day-first date of a MsgSpec.
  h.date = "11-14-23";
  h.time = "21:00";
  h.SetAttribute(Attribute::kLocal, true);
  EXPECT_TRUE(jam.WriteHeader(h).ok());
  // Lines are passed on as given; a control line needs its Ctrl-A in the string, as in the FLAGS
  // scenario.
  for (const std::string& line : lines) jam.WriteLine(line);
  ASSERT_TRUE(jam.FinishMessage().ok());
  IgnoreStatus(jam.Close(), "the test is done with the file");
}

inline void AgeFile(const std::string& path) {
  EXPECT_TRUE(PlatformSetFileTimeByName(path, kOldTime).ok());
}

// The bundled demo after one run, whatever event is current: the five messages that leave are in
// the outbound's packets (two of the area's, the bounce, the receipt, the point's crash mail),
// the attach is in the flow file, and the area keeps what stays.
inline void CheckDemoRun(const ScanSystem& s, const ScanOutcome& o) {
  // The demo has folder names of its own (outbound, inbound, log), so the paths are built from dir
  // here and not taken from outbound(), Log() or Traffic().
  EXPECT_EQ(o.exit_code, 0);
  // Subjects are gathered over all packets, so the check does not depend on which packet a message
  // went into.
  std::vector<std::string> subjects;
  for (const std::string& name : FilesBelow(s.dir / "outbound")) {
    // A flow file is a text list of paths and must not be parsed as a packet. Whatever else lies
    // in the outbound has to be a complete packet.
    if (name.ends_with(".flo")) {
      EXPECT_EQ(ReadFile(s.dir / ("outbound/" + name)), s.dir.path() + "/inbound/demo.txt\r\n");
      continue;
    }
    DumpedPacket p = DumpPacket(ReadFile(s.dir / ("outbound/" + name)));
    EXPECT_TRUE(p.ends_in_mark) << name;
    for (const DumpedMessage& m : p.messages) subjects.push_back(m.subject);
  }
  // The expected list below is written in this same byte order; a new subject must be inserted at
  // its sorted place.
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Audit request receipt", "Crash mail from my point",
                                                 "Meeting next week",
                                                 "Message to UNLISTED system, 2:5020/999",
                                                 "Please confirm"}));
  // Comparing the whole list shows both that these three stayed and that nothing else was left or
  // added.
  EXPECT_EQ(FilesBelow(s.dir / "netmail"), (std::vector<std::string>{"1.msg", "3.msg", "6.msg"}));
  // The bounce and the receipt are generated during the run; an empty dynamic base shows that they
  // were also packed and removed by it.
  EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
  const std::string log = ReadFile(s.dir / "log/korvane.log");
  EXPECT_TRUE(Contains(log, "Msg 2:5030/1 --> 2:5020/999 : the destinator is UNLISTED"));
  EXPECT_TRUE(Contains(log, "Attached demo.txt to 2:5020/200"));
  EXPECT_TRUE(Contains(ReadFile(s.dir / "log/traffic.log"), "Subj : Meeting next week"));
}

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid. To add a case, append a name, a setup and a check.
inline const std::vector<ScanScenario>& ScanScenarios() {
  static const std::vector<ScanScenario> scenarios = {
      {"TransitViaHubIsPackedAndKilled",
       [](ScanSystem& s) { s.messages = {TransitMsg(1)}; },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Deleted although the message has no KillSent bit: being in transit is enough with the
         // default settings.
         EXPECT_FALSE(Exists(s.Msg(1)));
         // Packet names are the net and the node as four hex digits each: 5020 is 139c and node 1
         // is 0001.
         DumpedPacket p = s.Packet(kHubPacket);
         // An ASSERT and not an EXPECT, because the lines below index the first message and must
         // not run on an empty list.
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_TRUE(p.ends_in_mark);
         EXPECT_EQ(p.messages[0].from, "Jim Other");
         // The message keeps its final destination; the hub shows only in the name of the packet.
         EXPECT_EQ(p.messages[0].dest_node, 9);
         EXPECT_TRUE(Contains(p.messages[0].text, "\x01Via Korvane/W32 0.50b 2:5020/100,"));
         // Screen lines end in a plain LF and say "Packed msg", while the log line below ends in
         // CR LF and says "Packed".
         EXPECT_TRUE(Contains(o.out, "Packed msg 2:5020/200 --> 2:5030/9 via 2:5020/1 Kill\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/200 --> 2:5030/9 via 2:5020/1 Kill")));
         EXPECT_TRUE(Contains(s.Log(), LogText(' ', "Generated PKT v2+ " + s.outbound() + "/" + kHubPacket)));
       }},
      {"LocalKillSentIsDeleted",
       [](ScanSystem& s) { s.messages = {LocalMsg(1, kAttrKillSent)}; },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Local mail is deleted because of its KillSent bit; without that bit it stays and is
         // marked Sent, as the EXPORTLOCAL scenario shows.
         EXPECT_FALSE(Exists(s.Msg(1)));
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/100 --> 2:5030/1 via 2:5020/1 Kill")));
       }},
      {"TransitKillSentIsKeptWithoutKillInTransit",
       [](ScanSystem& s) {
         s.extra_config = "KILLINTRANSIT = no\n";
         s.messages = {TransitMsg(1, kAttrKillSent)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         ASSERT_TRUE(Exists(s.Msg(1)));
         // The mask checks two things at once: of 0x0008 and 0x0080 just the first may remain, so
         // Sent was set and KillSent was cleared.
         EXPECT_EQ(StoredAttr(s.Msg(1)) & (kAttrSent | kAttrKillSent), kAttrSent);
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
         // LogText closes the line right after the hub's address, so this also proves that no Kill
         // follows it.
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/200 --> 2:5030/9 via 2:5020/1")));
       }},
      {"AlreadySentIsSkipped",
       [](ScanSystem& s) { s.messages = {LocalMsg(1, kAttrSent)}; },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Compares the whole word, 0x0109: the run must leave the message exactly as it was.
         EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrLocal | kAttrPrivate | kAttrSent);
         EXPECT_TRUE(FilesBelow(s.outbound()).empty());
         EXPECT_FALSE(Contains(s.Log(), "Packed"));
       }},
      {"OwnAddressIsSkipped",
       [](ScanSystem& s) {
         MsgSpec m = LocalMsg(1);
         // Origin and destination are swapped, so the mail is addressed to this system.
         m.orig = kFar;
         m.dest = kUs;
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrLocal | kAttrPrivate);
         EXPECT_TRUE(FilesBelow(s.outbound()).empty());
       }},
      {"OwnAddressIsPackedWithExportLocal",
       [](ScanSystem& s) {
         s.extra_config = "EXPORTLOCAL = yes\n";
         MsgSpec m = LocalMsg(1);
         m.orig = kFar;
         m.dest = kUs;
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
         // The rule for 2:* covers our own address too, so the exported mail goes to the hub like
         // any other.
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5030/1 --> 2:5020/100 via 2:5020/1")));
       }},
      {"EchomailIsReportedAndMarked",
       [](ScanSystem& s) {
         s.extra_config = "CHECKSQUISHECHOMAIL = yes\n";
         MsgSpec m = LocalMsg(1);
         // The AREA: line at the start of the text is what makes this echomail; the attribute bits
         // are those of ordinary local mail.
         m.text = {"AREA:TEST.ECHO", "Hello all."};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Marked Sent although nothing was packed, as the empty outbound below confirms.
         EXPECT_EQ(StoredAttr(s.Msg(1)) & (kAttrSent | kAttrOrphan), kAttrSent | kAttrOrphan);
         EXPECT_TRUE(FilesBelow(s.outbound()).empty());
         EXPECT_TRUE(Contains(o.out, "Msg 2:5020/100 --> 2:5030/1: Echomail message\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "Msg 2:5020/100 --> 2:5030/1: Echomail message")));
       }},
      {"EchomailIsRoutedWithoutTheCheck",
       [](ScanSystem& s) {
         MsgSpec m = LocalMsg(1);
         m.text = {"AREA:TEST.ECHO", "Hello all."};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // The same message as in the scenario before, but without the configuration line: it is
         // treated as netmail and packed.
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
         EXPECT_FALSE(Contains(o.out, "Echomail"));
       }},
      {"MsgidGivesTheZones",
       [](ScanSystem& s) {
         s.extra_config = "USEMSGIDADDRESS = yes\n";
         // The default route covers zone 2 only, so without the second rule the mail would have no
         // way out once zone 3 is known.
         s.route = "ROUTENORM 2:5020/1 2:*\nROUTENORM 3:100/0 3:*\n";
         MsgSpec m = LocalMsg(1);
         // With no INTL line and no zone in the header, the MSGID line is the one place that names
         // zone 3.
         m.intl = false;
         m.orig = {0, 100, 1, 0};
         m.dest = {0, 100, 2, 0};
         m.kludges = {"MSGID: 3:100/1 1a2b3c4d"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Zone 3 has its own folder, out.003. The next hop is 3:100/0, and net 100 is 0064 in
         // hex, which gives 00640000.
         EXPECT_EQ(DumpPacket(ReadFile(s.dir / "out.003/00640000.out")).messages.size(), 1u);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 3:100/1 --> 3:100/2 via 3:100/0")));
       }},
      {"DomainLineGivesTheZones",
       [](ScanSystem& s) {
         s.route = "ROUTENORM 2:5020/1 2:*\nROUTENORM 3:100/0 3:*\n";
         MsgSpec m = LocalMsg(1);
         m.intl = false;
         m.orig = {0, 100, 1, 0};
         m.dest = {0, 100, 2, 0};
         // The destination comes first in this line, then the origin. Unlike the MSGID case, no
         // configuration line is needed.
         m.kludges = {"DOMAIN othernet 3:100/2 othernet 3:100/1"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(DumpPacket(ReadFile(s.dir / "out.003/00640000.out")).messages.size(), 1u);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 3:100/1 --> 3:100/2 via 3:100/0")));
       }},
      {"ZoneGatedMailNamesTheGate",
       [](ScanSystem& s) {
         s.route = "ROUTENORM 2:5020/1 1:* 2:*\n";
         MsgSpec m = LocalMsg(1);
         // The INTL line is written by hand below, since the generated one would repeat the
         // header's destination and not name zone 1.
         m.intl = false;
         m.dest = {0, 2, 1, 0};  // the zone gate 2:2/1 for zone 1
         m.kludges = {"INTL 1:100/2 2:5020/100"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 1u);
         // The packet keeps the gate 2/1 from the header, while the log names the real destination
         // 1:100/2 from the INTL line and adds the gate at the end.
         EXPECT_EQ(p.messages[0].dest_net, 2);
         EXPECT_EQ(p.messages[0].dest_node, 1);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/100 --> 1:100/2 via 2:5020/1 "
                                                    "via 2/1")));
       }},
      {"AttachOfTwoFilesOneMissing",
       [](ScanSystem& s) {
         WriteFile(s.dir / "files/present.zip", "zip");
         MsgSpec m = LocalMsg(1, kAttrFile);
         // Two names separated by a space. The fixed parts take 30 of the 71 bytes a subject can
         // hold, so the temp dir path may be at most 41 bytes long.
         m.subject = "missing.zip " + s.dir.path() + "/files/present.zip";
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // One file that was found is enough to mark the message Sent; the missing one is reported
         // but does not hold the mail back.
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
         // The flow file is named after the destination and not the hub: net 5030 is 13a6 in hex,
         // node 1 is 0001.
         EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.flo"),
                   s.dir.path() + "/files/present.zip\r\n");
         EXPECT_FALSE(Exists(s.outbound() + "/" + kHubPacket));
         EXPECT_TRUE(Contains(o.out, "File missing.zip not found\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "File missing.zip not found")));
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Attached missing.zip " + s.dir.path() +
                                                       "/files/present.zip to 2:5030/1")));
       }},
      {"AttachNameWithControlBytesIsRefusedLikeAMissingFile",
       [](ScanSystem& s) {
         WriteFile(s.dir / "in/present.zip", "zip");
         s.extra_config = "INBOUND = " + s.dir.path() + "/in\n";
         MsgSpec m = LocalMsg(1, kAttrFile);
         // The letter n is not a hex digit, so the escape ends after 07 and the name has a BEL
         // byte in its middle.
         m.subject = std::string("bad\x07name.zip present.zip");
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // The name without a directory was found in the inbound; the flow line is absolute.
         EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.flo"), s.dir.path() + "/in/present.zip\r\n");
         // The log shows the BEL byte as a question mark, so no control byte reaches the log line.
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "File bad?name.zip not found")));
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
       }},
      {"BusyHopLeavesTheMessageAndExitsWith2",
       [](ScanSystem& s) {
         s.messages = {LocalMsg(1)};
         // The busy flag has the same base name as the hub's packet, 139c0001, and that is how it
         // blocks this hop.
         WriteFile(s.outbound() + "/139c0001.bsy", "9\r\n");
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 2);
         EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrLocal | kAttrPrivate);
         // The attributes are unchanged but the file time moves from kOldTime to the run's clock:
         // a message left behind is touched.
         EXPECT_EQ(FileTime(s.Msg(1)), kScanNow);
         EXPECT_FALSE(Exists(s.outbound() + "/" + kHubPacket));
         // The flag belongs to someone else, so the run must neither remove nor rewrite it.
         EXPECT_EQ(ReadFile(s.outbound() + "/139c0001.bsy"), "9\r\n");
         EXPECT_TRUE(Contains(o.out, "2:5020/1 is busy now\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText('*', "Busy 2:5020/1")));
       }},
      {"NoRoutingRuleLeavesTheMessage",
       [](ScanSystem& s) {
         s.route = "";
         s.messages = {LocalMsg(1)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         // Unlike the busy hop with its exit code 2, a message without a route does not change the
         // exit code.
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrLocal | kAttrPrivate);
         EXPECT_EQ(FileTime(s.Msg(1)), kScanNow);
         EXPECT_TRUE(FilesBelow(s.outbound()).empty());
         EXPECT_TRUE(Contains(s.Log(), LogText('*', "No routing rule for 2:5020/100 --> 2:5030/1")));
       }},
      {"SecondMessageToTheHopIsAppended",
       [](ScanSystem& s) {
         MsgSpec b = LocalMsg(2);
         b.dest = {2, 5030, 2, 0};
         s.messages = {LocalMsg(1), b};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 2u);
         // The messages stand in the packet in the order of their numbers in the area.
         EXPECT_EQ(p.messages[0].dest_node, 1);
         EXPECT_EQ(p.messages[1].dest_node, 2);
         EXPECT_TRUE(p.ends_in_mark);
         const std::string log = s.Log();
         const size_t first = log.find("Generated PKT ");
         // Must stop here when nothing was found: npos + 1 wraps to 0, and the search below would
         // start again from the beginning.
         ASSERT_NE(first, std::string::npos);
         EXPECT_EQ(log.find("Generated PKT ", first + 1), std::string::npos);
       }},
      {"FileBoxWithoutBusyBoxGetsOnePacketPerMessage",
       [](ScanSystem& s) {
         s.after_main = "[LINK]\nNODE = 2:5020/1\nFILEBOX = " + s.dir.path() + "/box\n";
         // Both messages go to the same hop, which would put them into one packet if they went to
         // the outbound.
         s.messages = {LocalMsg(1), LocalMsg(2)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         std::vector<std::string> box = FilesBelow(s.dir / "box");
         ASSERT_EQ(box.size(), 2u);
         EXPECT_EQ(box[0], "6553f100.pkt");  // the clock's second in hex
         // 1700000000 is 6553f100 in hex. The clock stands still, so the second packet cannot take
         // a new second and gets the next number.
         EXPECT_EQ(box[1], "6553f101.pkt");
         for (const std::string& name : box) {
           EXPECT_EQ(DumpPacket(ReadFile(s.dir / ("box/" + name))).messages.size(), 1u);
         }
         EXPECT_TRUE(FilesBelow(s.outbound()).empty());
       }},
      {"BusyBoxTakesTheMailOnlyWhileTheNodeIsBusy",
       [](ScanSystem& s) {
         s.after_main = "[LINK]\nNODE = 2:5020/1\nFILEBOX = " + s.dir.path() +
                        "/box\nBUSYBOX = yes\n";
         s.messages = {LocalMsg(1)};
         WriteFile(s.outbound() + "/139c0001.bsy", "9\r\n");
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         // The busy flag would otherwise lead to exit code 2 and a message left behind; with
         // BUSYBOX the box takes the mail instead.
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(FilesBelow(s.dir / "box"), (std::vector<std::string>{"6553f100.pkt"}));
         EXPECT_EQ(FilesBelow(s.outbound()), (std::vector<std::string>{"139c0001.bsy"}));
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
       }},
      {"AreaAbove31999IsRenumberedAndRescanned",
       [](ScanSystem& s) { s.messages = {LocalMsg(32000), LocalMsg(32005)}; },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // The messages 32000 and 32005 become 1 and 2: the order is kept and the gap closed.
         EXPECT_EQ(FilesBelow(s.netmail()), (std::vector<std::string>{"1.msg", "2.msg"}));
         // Msg(1) is the former message 32000. The Sent bit shows that the area was scanned again
         // after its files were renamed.
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
         EXPECT_TRUE(StoredAttr(s.Msg(2)) & kAttrSent);
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 2u);
         EXPECT_TRUE(Contains(o.out, "Renumbering message base ...\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText('+', "Renumbering message base ...")));
       }},
      {"UpdateRequestFoundInTheSecondInbound",
       [](ScanSystem& s) {
         s.extra_config = "INBOUND = " + s.dir.path() + "/in1\nINBOUND = " + s.dir.path() +
                          "/in2\n";
         // The first inbound exists but is empty, so the search has to go on to the second.
         MakeDirs(s.dir / "in1");
         WriteFile(s.dir / "in2/UPDATE.ZIP", "data");
         // The time is set because it becomes part of the request line checked below; a fresh file
         // would carry the time of the test.
         EXPECT_TRUE(PlatformSetFileTimeByName(s.dir / "in2/UPDATE.ZIP", kOldTime).ok());
         MsgSpec m = LocalMsg(1, kAttrUpdateRequest);
         m.subject = "UPDATE.ZIP";
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(ReadFile(s.outbound() + "/13a60001.req"), "UPDATE.ZIP +1600000000\r\n");
         // A flow file is expected beside the request. Only its presence is checked, not its
         // contents.
         EXPECT_TRUE(Exists(s.outbound() + "/13a60001.flo"));
         EXPECT_TRUE(StoredAttr(s.Msg(1)) & kAttrSent);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Requested update UPDATE.ZIP from 2:5030/1")));
       }},
      {"LoopIsBouncedToTheOrigin",
       [](ScanSystem& s) {
         s.extra_config = "CHECKLOOPS = yes\n";
         MsgSpec m = TransitMsg(1);
         // The first Via line holds our own address, so the message has been here before; this is
         // what counts as a loop.
         m.kludges = {"Via 2:5020/100 @20231114.200000", "Via 2:5020/1 @20231114.210000"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(StoredAttr(s.Msg(1)) & (kAttrSent | kAttrOrphan), kAttrSent | kAttrOrphan);
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "Msg 2:5020/200 --> 2:5030/9 : LOOP DETECTED")));
         DumpedPacket p = s.Packet(kHubPacket);
         // Exactly one message: the bounce. The looping original was marked and not packed.
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_EQ(p.messages[0].subject, "LOOP DETECTED");
         EXPECT_EQ(p.messages[0].dest_node, 200);
       }},
      {"LoopIsSentDirectlyWithTheNotice",
       [](ScanSystem& s) {
         // The pattern covers the destination 2:5030/9, so this message is sent on and not
         // bounced.
         s.extra_config = "CHECKLOOPS = yes\nBOUNCELOOPSDIRECT = 2:5030/*\n";
         MsgSpec m = TransitMsg(1);
         m.kludges = {"Via 2:5020/100 @20231114.200000", "Via 2:5020/1 @20231114.210000"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_FALSE(Exists(s.Msg(1)));
         // The packet is for the destination itself, net 5030 (13a6) and node 9, in the direct
         // flavour and not through the hub.
         DumpedPacket p = s.Packet("13a60009.dut");
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_TRUE(Contains(p.messages[0].text, "Loop detected while intelligent loop checking "
                                                  "of this message. Message was sent directly."));
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/200 --> 2:5030/9 Direct Kill")));
       }},
      {"AuditReceiptForMailRoutedToNul",
       [](ScanSystem& s) {
         // Mail to net 5030 fits both rules, and the SENDNUL line is expected to win. The receipt
         // goes to 2:5020/200, which fits only the second, so it ends up in the hub's packet.
         s.route = "SENDNUL 2:5030/*\nROUTENORM 2:5020/1 2:*\n";
         s.messages = {TransitMsg(1, kAttrAudit)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_FALSE(Exists(s.Msg(1)));
         EXPECT_TRUE(Contains(o.out, "Audit requested\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/200 --> 2:5030/9 via NUL Kill")));
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_EQ(p.messages[0].subject, "Audit request receipt");
         EXPECT_EQ(p.messages[0].to, "Jim Other");
         EXPECT_TRUE(Contains(p.messages[0].text,
                              "Your message was successfully packed via \\dev\\nul."));
         // The receipt was generated during the run; an empty dynamic base shows that the same run
         // packed and removed it.
         EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
       }},
      {"GatewayReplyGoesToTheGateway",
       [](ScanSystem& s) {
         s.route = "SENDNUL 2:5030/*\nROUTENORM 2:5020/1 2:*\n";
         MsgSpec m = TransitMsg(1, kAttrAudit);
         m.kludges = {"REPLYADDR john@example.com", "REPLYTO 2:5020/9 UUCP"};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_EQ(p.messages[0].to, "UUCP");
         // This is node 9 of net 5020, taken from the REPLYTO line, and not the original
         // destination 2:5030/9.
         EXPECT_EQ(p.messages[0].dest_node, 9);
         // The receipt goes to the postmaster of the domain in the REPLYADDR line, and the
         // greeting has no name in it.
         EXPECT_TRUE(Contains(p.messages[0].text, "\rTO: postmaster@example.com\r\rHi!\r"));
         EXPECT_TRUE(Contains(o.out, "Generating a message to postmaster@example.com (2:5020/9)\n"));
       }},
      {"TrafficLogEntriesOfSixAndNineLines",
       [](ScanSystem& s) {
         MsgSpec b = LocalMsg(2);
         b.kludges = {"REPLYADDR jane@example.com"};
         // The FROM: and TO: lines stand at the start of the text and supply two of the three
         // additional lines in the traffic log; REPLYADDR supplies the third.
         b.text = {"FROM: Jane Sender", "TO: Joe Receiver", "Hello."};
         s.messages = {LocalMsg(1), b};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         const std::string t = s.Traffic();
         size_t lines = 0;
         // Counts line ends. Stepping on by two skips the CR LF just found.
         for (size_t at = t.find("\r\n"); at != std::string::npos; at = t.find("\r\n", at + 2)) {
           ++lines;
         }
         // Six lines for the plain message plus nine for the one with the X-By, X-Fr and X-To
         // lines.
         EXPECT_EQ(lines, 15u) << t;
         EXPECT_TRUE(Contains(t, "\r\nX-By : jane@example.com\r\nX-Fr : Jane Sender\r\n"
                                 "X-To : Joe Receiver\r\nSubj : Hello\r\n"));
         EXPECT_TRUE(Contains(t, "\r\nVia  : 2:5020/1\r\n"));
         // Searching backwards from position 0 can match only at the start, so this checks that
         // the log begins with the heading.
         EXPECT_EQ(t.rfind("-------------------- Packed on Tue 14 Nov 2023 22:13:20 "
                           "--------------------\r\n", 0), 0u) << t;
       }},
      {"StatisticsCountTwoMessagesToOneNode",
       [](ScanSystem& s) {
         s.area_line = "NETMAIL = FIDO, " + s.netmail() + ", stats.dat\n";
         s.after_main = "[STAT]\nMAIL = DEST, 2:*, DEST, 7\n";
         s.messages = {LocalMsg(1), LocalMsg(2)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         const std::string st = ReadFile(s.dir / "stats.dat");
         // A 26-byte header and one 26-byte record: both messages go to the same node and share
         // the record.
         ASSERT_EQ(st.size(), 52u);
         EXPECT_EQ(st.substr(0, 2), "AF");
         EXPECT_EQ(WordAt(st, 26), 7);           // key
         // The record starts at 26, so this is its third word; the key 7 is its first.
         EXPECT_EQ(WordAt(st, 28 + 2), 5030);    // counted for the destination
         EXPECT_EQ(WordAt(st, 26 + 22), 2);      // two additions
         EXPECT_GT(WordAt(st, 26 + 18), 0);
       }},
      {"StatisticsWithAForeignHeaderStillCount",
       [](ScanSystem& s) {
         s.area_line = "NETMAIL = FIDO, " + s.netmail() + ", stats.dat\n";
         s.after_main = "[STAT]\nMAIL = DEST, 2:*, DEST, 7\n";
         // A header of the right size and signature, but its three words of 1 do not fit our main
         // address 2:5020/100.
         std::string header(26, '\0');
         header[0] = 'A';
         header[1] = 'F';
         PutWord(header, 2, 1);
         PutWord(header, 4, 1);
         PutWord(header, 6, 1);
         WriteFile(s.dir / "stats.dat", header);
         s.messages = {LocalMsg(1)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // The file grew by one 26-byte record: the warning about the header does not stop the
         // counting.
         EXPECT_EQ(ReadFile(s.dir / "stats.dat").size(), 52u);
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "Wrong main address in statistics file " +
                                                        s.dir.path() + "/stats.dat")));
       }},
      {"BounceForAnUnlistedNodeIsPackedInTheSameRun",
       [](ScanSystem& s) {
         WriteScanNodelist(s);
         // The list must be written before it is compiled. A failed ASSERT ends the setup here, so
         // the lines below do not run.
         ASSERT_TRUE(CompileScanNodelist(s));
         s.extra_config = "CHECKLISTED = 2:*\n";
         MsgSpec m = TransitMsg(1);
         // Node 99 is not in the nodelist, while its net 5030 is.
         m.dest = {2, 5030, 99, 0};
         s.messages = {m};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(StoredAttr(s.Msg(1)) & (kAttrSent | kAttrOrphan), kAttrSent | kAttrOrphan);
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "Msg 2:5020/200 --> 2:5030/99 : the "
                                                    "destinator is UNLISTED")));
         EXPECT_TRUE(Contains(o.out, "Generating a message to 2:5020/200\n"));
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_EQ(p.messages[0].subject, "Message to UNLISTED system, 2:5030/99");
         EXPECT_EQ(p.messages[0].to, "Jim Other");
         // The bounce is addressed to the origin 2:5020/200 and reaches it through the hub's
         // packet.
         EXPECT_EQ(p.messages[0].dest_node, 200);
         // The greeting uses the first name only, from "Jim Other".
         EXPECT_TRUE(Contains(p.messages[0].text, "\rHi Jim!\r"));
         EXPECT_TRUE(Contains(p.messages[0].text, " * nodelist.001\r"));
         EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
         // The bounce was packed by the second scan of the dynamic base.
         const std::string log = s.Log();
         // The last scan of the dynamic base is looked for, since one may also take place before
         // the area; it must come after the area's scan.
         EXPECT_LT(log.find("Scanning " + s.netmail()), log.rfind("Scanning dynamic mail"));
       }},
      {"JamAreaIsScannedPackedAndMarked",
       [](ScanSystem& s) {
         // The base path has no extension; .jhr, .jdt and .jdx are added for the header, text and
         // index files.
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         WriteJamMessage(base, {"Hello, Jane."});
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         DumpedPacket p = s.Packet(kHubPacket);
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_EQ(p.messages[0].subject, "Hello from JAM");
         // WriteJamMessage wrote no such line: the INTL line in the packet is made from the
         // addresses in the JAM header.
         EXPECT_TRUE(Contains(p.messages[0].text, "\x01INTL 2:5030/1 2:5020/100\r"));
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/100 --> 2:5030/1 via 2:5020/1")));
         JamMsgBase jam;
         jam.SetPath(s.dir.path() + "/jam/netmail");
         ASSERT_TRUE(jam.Prepare().ok());
         jam.GotoMessage(1);
         ASSERT_TRUE(jam.HasMessage());
         // Opening comes after moving to the message and checking that it exists; only then are
         // the stored header and the processing date read.
         ASSERT_TRUE(jam.OpenMessage().ok());
         EXPECT_TRUE(jam.Header().Has(Attribute::kSent));
         EXPECT_EQ(jam.DateProcessed(), static_cast<uint32_t>(kScanNow));
         IgnoreStatus(jam.Close(), "the test is done with the file");
         // Written once, then marked Sent: readers caching by the counter see both.
         EXPECT_EQ(LongAt(ReadFile(s.dir.path() + "/jam/netmail.jhr"), 8), 2u);
       }},
      {"JamFlagsLineInTheTextIsKeptAndHonoured",
       [](ScanSystem& s) {
         // A writer that keeps the FLAGS control line in the text, not as a subfield.
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         // Split for the same reason as FMPT above: F would be read as part of the hex escape.
         WriteJamMessage(base, {"\x01" "FLAGS CRA", "Hello, Jane."});
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Nothing may go into the normal packet, because the CRA flag turns the mail into crash
         // mail and so into the .cut packet.
         EXPECT_FALSE(Exists(s.outbound() + "/" + kHubPacket));
         DumpedPacket p = s.Packet("139c0001.cut");  // the hub's crash packet
         ASSERT_EQ(p.messages.size(), 1u);
         EXPECT_TRUE(Contains(p.messages[0].text, "\x01" "FLAGS CRA\r")) << p.messages[0].text;
         EXPECT_TRUE(Contains(p.messages[0].text, "\rHello, Jane.\r"));
       }},
      {"JamIndexRepeatingAHeaderPacksItOnce",
       [](ScanSystem& s) {
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         WriteJamMessage(base, {"Hello, Jane."});
         // The index lists the one header under five more numbers.
         const std::string jdx = base + ".jdx";
         // One index record takes 8 bytes; the base holds a single message, so this is the whole
         // index.
         const std::string entry = ReadFile(jdx).substr(0, 8);
         WriteFile(jdx, ReadFile(jdx) + entry + entry + entry + entry + entry);
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         // Damage in an area gives exit code 32 even though the readable message was packed.
         EXPECT_EQ(o.exit_code, 32) << o.out;
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u) << o.out;
         // The index now has six entries, of which 1 is good and 2 to 6 repeat it, hence 5 damaged
         // and number 2 as the first.
         const std::string text = "Damaged messages in " + s.dir.path() + "/jam/netmail: 5 (the first, " "number 2, its index entry repeats the header of message 1)";
         EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
         EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
       }},
      {"JamIndexEntryPastTheHeaderFileIsReported",
       [](ScanSystem& s) {
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         WriteJamMessage(base, {"Hello, Jane."});
         // An entry whose header would lie far past the end of .jhr.
         const std::string jdx = base + ".jdx";
         // The last four bytes, low byte first, are 0x000F4240 or 1000000, the offset that the
         // report names. The length 8 is given explicitly because the data ends in a NUL.
         WriteFile(jdx, ReadFile(jdx) + std::string("\x12\x34\x56\x78\x40\x42\x0f\x00", 8));
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 32) << o.out;
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u) << o.out;
         const std::string text = "Damaged messages in " + s.dir.path() + "/jam/netmail: 1 (the first, " "number 2, no message header at offset 1000000 of .jhr)";
         EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
         EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
       }},
      {"JamTextCutShortIsReported",
       [](ScanSystem& s) {
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         WriteJamMessage(base, {"Hello, Jane."});
         // .jdt lost the end of the text.
         const std::string jdt = base + ".jdt";
         const std::string text = ReadFile(jdt);
         // Three bytes less than the header says. The message is still expected in the packet,
         // with the damage reported.
         WriteFile(jdt, text.substr(0, text.size() - 3));
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 32) << o.out;
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u) << o.out;
         const std::string text = "Damaged messages in " + s.dir.path() + "/jam/netmail: 1 (the first, " "number 1, its text runs past the end of .jdt)";
         EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
         EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
       }},
      {"MsgFileShorterThanItsHeaderIsReported",
       [](ScanSystem& s) {
         s.messages = {LocalMsg(1)};
         // Writes the system already here, so that the area holds a good message 1 before the
         // broken 2.msg is put beside it.
         s.Write();
         // 100 bytes are not enough for the 190-byte header, so there are no attributes or
         // addresses to read.
         WriteFile(s.netmail() + "/2.msg", std::string(100, 'x'));
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 32) << o.out;
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u) << o.out;
         const std::string text = "Damaged messages in " + s.netmail() +
                                  ": 1 (the first, number 2, shorter than the 190-byte header of a message)";
         EXPECT_TRUE(Contains(o.out, text + "\n")) << o.out;
         EXPECT_TRUE(Contains(s.Log(), LogText('!', text))) << s.Log();
       }},
      {"HalfWrittenPacketIsCutBackBeforeAppending",
       [](ScanSystem& s) {
         // A packet for the hub as a killed run leaves it: one whole message, then half of the
         // next one and no end mark.
         std::string header(58, '\0');
         // A minimal packet header from 2:5020/100 to 2:5020/1: nodes at 0 and 2, packet type 2 at
         // 18, nets at 20 and 22. It matches our address and the hub, so the run can append to it.
         PutWord(header, 0, 100);
         PutWord(header, 2, 1);
         PutWord(header, 18, 2);
         PutWord(header, 20, 5020);
         PutWord(header, 22, 5020);
         std::string message(14, '\0');
         PutWord(message, 0, 2);
         // Each NUL is added as a character of its own, because a NUL inside a literal would end
         // the string there.
         message += std::string("14 Nov 23  21:00:00") + '\0' + "Jane Roe" + '\0' +
                    "John Smith" + '\0' + "Old" + '\0' + "Old text\r" + '\0';
         // The whole message takes 68 bytes. These 30 are its 14-byte header and 16 bytes of the
         // date, so the cut falls in the middle of a field.
         const std::string half = message.substr(0, 30);
         WriteFile(s.outbound() + "/" + kHubPacket, header + message + half);
         s.messages = {LocalMsg(1)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         DumpedPacket p = s.Packet(kHubPacket);
         // The old whole message stays and the new one follows it; the 30 bytes between them are
         // gone.
         ASSERT_EQ(p.messages.size(), 2u);
         EXPECT_EQ(p.messages[0].subject, "Old");
         EXPECT_EQ(p.messages[1].subject, "Hello");
         EXPECT_TRUE(p.ends_in_mark);
         EXPECT_TRUE(Contains(s.Log(), "ended in a half-written message: cut back"));
       }},
      {"JamPlainRoutingLineWithJamRouteNoKludge",
       [](ScanSystem& s) {
         const std::string base = s.dir.path() + "/jam/netmail";
         s.area_line = "NETMAIL = JAM, " + base + "\n";
         s.extra_config = "JAMROUTENOKLUDGE = yes\nCANROUTETO = 2:5020/7\n";
         // The routing line is plain text without Ctrl-A. It names node 7, which CANROUTETO
         // permits.
         WriteJamMessage(base, {"#ROUTE 2:5020/7", "Hello, Jane."});
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         // Node 7 and the direct flavour come from the line in the message, against the route
         // file, which would name the hub.
         EXPECT_EQ(s.Packet("139c0007.dut").messages.size(), 1u);
         EXPECT_TRUE(Contains(s.Log(), LogText(':', "Packed 2:5020/100 --> 2:5030/1 via "
                                                    "2:5020/7 Direct")));
       }},
      {"TransitWithoutFlagTakesForeignMail",
       [](ScanSystem& s) {
         s.extra_config = "TRANSITWITHOUTFLAG = yes\n";
         MsgSpec foreign = TransitMsg(1);
         foreign.attr = kAttrPrivate;  // neither local nor in transit
         MsgSpec own = LocalMsg(2);
         own.attr = kAttrPrivate;      // from us, but not written here
         s.messages = {foreign, own};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_FALSE(Exists(s.Msg(1)));  // transit mail, killed after packing
         // Unchanged: mail from our own address without the Local bit is not taken as transit and
         // stays where it is.
         EXPECT_EQ(StoredAttr(s.Msg(2)), kAttrPrivate);
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
       }},
      {"ZoneBeyondTheOutboundLeavesTheMessageAndGoesOn",
       [](ScanSystem& s) {
         // Zone 5000 does have a route, so the message fails at the outbound and not for want of a
         // rule. 5000 is 1388 in hex, one digit more than the three in a folder name such as
         // out.003.
         s.route = "ROUTENORM 5000:1/1 5000:*\nROUTENORM 2:5020/1 2:*\n";
         MsgSpec far = LocalMsg(1);
         far.dest = {5000, 1, 2, 0};
         s.messages = {far, LocalMsg(2)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_EQ(StoredAttr(s.Msg(1)), kAttrLocal | kAttrPrivate);
         EXPECT_EQ(FileTime(s.Msg(1)), kScanNow);
         EXPECT_TRUE(Contains(s.Log(), LogText('!', "Can't pack msg to 5000:1/1: zone 5000 has "
                                                    "no outbound")));
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
         // The failure with message 1 does not stop the area: the message after it is packed and
         // marked.
         EXPECT_TRUE(StoredAttr(s.Msg(2)) & kAttrSent);
       }},
      {"AreaThatCannotBeOpenedIsReportedAndTheNextIsScanned",
       [](ScanSystem& s) {
         // The first folder is never created; the second line is the usual area, where the message
         // lies.
         s.area_line = "NETMAIL = FIDO, " + s.dir.path() + "/nowhere\nNETMAIL = FIDO, " +
                       s.netmail() + "\n";
         s.messages = {LocalMsg(1)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 32);  // the next area is scanned, but the run says what failed
         const std::string nowhere = s.dir.path() + "/nowhere";
         // The error line is spaced like the lines about messages, and says what is wrong.
         const std::string missing = "Netmail area " + nowhere + ": folder does not exist";
         // One string covers both areas, so it also checks their order, the blank lines around the
         // error and the BEL that ends it.
         EXPECT_TRUE(Contains(o.out, "Scanning " + nowhere + " ...\n\n" + missing +
                                         "\a\n\nScanning " + s.netmail() + " ...\n"));
         EXPECT_TRUE(Contains(s.Log(), LogText('!', missing)));
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 1u);
       }},
      {"DynamicMailWithoutTheFlagIsScannedFirst",
       [](ScanSystem& s) {
         MsgSpec m = LocalMsg(1);
         // The KillSent bit makes the run delete the message after packing, so the dynamic base is
         // empty afterwards.
         m.attr = kAttrLocal | kAttrKillSent;
         // The dynamic base has its own folder, so this 1.msg does not collide with message 1 of
         // the area.
         WriteFile(s.dir / "dynamic/1.msg", FidoMessageBytes(m));
         s.messages = {LocalMsg(1)};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         EXPECT_EQ(o.exit_code, 0);
         EXPECT_TRUE(FilesBelow(s.dir / "dynamic").empty());
         // Both go to 2:5030/1 through the hub, so mail from the two bases shares one packet.
         EXPECT_EQ(s.Packet(kHubPacket).messages.size(), 2u);
         const size_t dynamic = o.out.find("Scanning dynamic mail ...");
         const size_t area = o.out.find("Scanning " + s.netmail());
         ASSERT_NE(dynamic, std::string::npos);
         // The screen output shows the order: the dynamic base is scanned before the area.
         EXPECT_LT(dynamic, area);
       }},
      {"StoppedAreaKeepsUnreachedMessagesForTheFastRescan",
       [](ScanSystem& s) {
         s.extra_config = "FIDOFASTRESCAN = yes\n";
         s.route = "ROUTENORM 2:5020/1 2:*\nROUTENORM 3:100/0 3:*\n";
         // A file stands where the zone's packet directory belongs.
         WriteFile(s.outbound() + ".003", "");
         s.messages = {LocalMsg(1), LocalMsg(2)};
         // Zone 3 needs the folder out.003, whose name is taken by the file written above, so
         // packing this first message fails.
         s.messages[0].dest = {3, 100, 0, 0};
       },
       [](const ScanSystem& s, const ScanOutcome& o) {
         // The packet's directory cannot be made: the area stops.
         EXPECT_TRUE(Contains(o.out, "Error 1 in " + s.netmail())) << o.out;
         EXPECT_EQ(FileTime(s.Msg(1)), kScanNow);
         // Message 2 was not reached, yet its time is renewed like that of message 1, so both look
         // fresh to the next fast rescan.
         EXPECT_EQ(FileTime(s.Msg(2)), kScanNow);
         EXPECT_EQ(StoredAttr(s.Msg(2)), kAttrLocal | kAttrPrivate);
       }},
  };
  return scenarios;
}

}  // namespace korvane::test
