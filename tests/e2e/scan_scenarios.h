// The scan scenarios shared by the in-process scan tests and the end-to-end runs of korvane: a
// small system in a temp dir (configuration, route file, FIDO messages) and what each run must do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tracker/packet_dump.h"

namespace korvane::test {

// 2023-11-14 22:13:20 UTC, a Tuesday; the zone is UTC.
inline constexpr int64_t kScanNow = 1700000000;
inline constexpr char kScanNowText[] = "1700000000";
inline constexpr char kScanTz[] = "UTC0";

// FTS-0001 attribute bits of a stored FIDO header.
inline constexpr uint16_t kAttrPrivate = 0x0001;
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFile = 0x0010;
inline constexpr uint16_t kAttrTransit = 0x0020;
inline constexpr uint16_t kAttrOrphan = 0x0040;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrFileRequest = 0x0800;
inline constexpr uint16_t kAttrAudit = 0x4000;
inline constexpr uint16_t kAttrUpdateRequest = 0x8000;

struct Addr {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// One *.MSG file, written byte for byte (190-byte header, text, NUL).
struct MsgSpec {
  uint32_t number = 1;
  Addr orig{2, 5020, 100, 0};
  Addr dest{2, 5030, 1, 0};
  std::string from = "John Smith";
  std::string to = "Jane Roe";
  std::string subject = "Hello";
  std::string date = "14 Nov 23  21:00:00";
  uint16_t attr = kAttrLocal | kAttrPrivate;
  bool intl = true;                  // INTL (and FMPT/TOPT for points) control lines
  std::vector<std::string> kludges;  // without Ctrl-A, after the address lines
  std::vector<std::string> text = {"Hello, Jane.", "", "--- test"};
};

inline void PutWord(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

inline std::string FidoMessageBytes(const MsgSpec& m) {
  std::string h(190, '\0');
  auto field = [&](size_t at, const std::string& v, size_t width) {
    for (size_t i = 0; i < v.size() && i + 1 < width; ++i) h[at + i] = v[i];
  };
  field(0, m.from, 36);
  field(36, m.to, 36);
  field(72, m.subject, 72);
  field(144, m.date, 20);
  PutWord(h, 166, m.dest.node);
  PutWord(h, 168, m.orig.node);
  PutWord(h, 172, m.orig.net);
  PutWord(h, 174, m.dest.net);
  PutWord(h, 186, m.attr);
  std::string text;
  if (m.intl) {
    text += "\x01INTL " + std::to_string(m.dest.zone) + ":" + std::to_string(m.dest.net) + "/" +
            std::to_string(m.dest.node) + " " + std::to_string(m.orig.zone) + ":" +
            std::to_string(m.orig.net) + "/" + std::to_string(m.orig.node) + "\r";
    if (m.orig.point) text += "\x01" "FMPT " + std::to_string(m.orig.point) + "\r";
    if (m.dest.point) text += "\x01TOPT " + std::to_string(m.dest.point) + "\r";
  }
  for (const std::string& k : m.kludges) text += "\x01" + k + "\r";
  for (const std::string& l : m.text) text += l + "\r";
  return h + text + std::string(1, '\0');
}

inline uint16_t StoredAttr(const std::string& msg_file) {
  const std::string b = ReadFile(msg_file);
  if (b.size() < 190) return 0;
  return WordAt(b, 186);
}

// Every file below a directory, relative, sorted.
inline std::vector<std::string> FilesBelow(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    std::vector<std::string> sub = ListDir(path);
    if (!sub.empty() || !Exists(path + "/.")) {
      if (Exists(path + "/.")) {
        for (const std::string& s : FilesBelow(path, prefix + name + "/")) out.push_back(s);
        continue;
      }
      out.push_back(prefix + name);
    }
  }
  return out;
}

// The system of a scenario: main address 2:5020/100, a point 2:5020/100.1 of ours, one FIDO
// area, outbound, dynamic base, log and traffic log in the home folder.
struct ScanSystem {
  TempDir dir;
  std::string home() const { return dir.path() + "/"; }
  std::string netmail() const { return dir.path() + "/netmail"; }
  std::string outbound() const { return dir.path() + "/out"; }
  std::string Msg(uint32_t n) const { return netmail() + "/" + std::to_string(n) + ".msg"; }

  std::string extra_config;   // [MAIN] lines added after the base ones
  std::string after_main;     // [LINK] / [STAT] sections
  std::string route = "ROUTENORM 2:5020/1 2:*\n";
  std::string area_line;      // replaces the NETMAIL line when not empty
  std::vector<MsgSpec> messages;

  std::string Config() const {
    std::string c = "[MAIN]\n";
    c += "ADDRESS = 2:5020/100\n";
    c += "ADDRESS = 2:5020/100.1\n";
    c += "OUTBOUND = " + outbound() + "\n";
    c += area_line.empty() ? "NETMAIL = FIDO, " + netmail() + "\n" : area_line;
    c += "DYNAMICPATH = " + dir.path() + "/dynamic\n";
    c += "LOGFILE = " + dir.path() + "/korvane.log\n";
    c += "TRAFFICLOG = " + dir.path() + "/traffic.log\n";
    c += "ROUTE = route.rte\n";
    c += "NODELIST = " + dir.path() + "/nodelist\n";
    c += "PRETTYPRINT = no\n";
    c += "PRETTYMAIL = no\n";
    c += "EMPTYLOGLINE = no\n";
    c += extra_config;
    c += after_main;
    return c;
  }

  void Write() {
    WriteFile(dir / "KORVANE.CFG", Config());
    WriteFile(dir / "route.rte", route);
    MakeDirs(netmail());
    MakeDirs(outbound());
    for (const MsgSpec& m : messages) WriteFile(Msg(m.number), FidoMessageBytes(m));
  }

  std::string Log() const { return ReadFile(dir / "korvane.log"); }
  std::string Traffic() const { return ReadFile(dir / "traffic.log"); }
  // The packet at a path below the outbound, read back.
  DumpedPacket Packet(const std::string& rel) const {
    return DumpPacket(ReadFile(outbound() + "/" + rel));
  }
};

// What a run left: its exit code and what it printed.
struct ScanOutcome {
  int exit_code = -1;
  std::string out;
};

// A log line of a level with its text, as the log writes it at the fixed clock.
inline std::string LogText(char level, const std::string& text) {
  return std::string(1, level) + " 14 Nov 22:13:20 KVR  " + text + "\r\n";
}

inline bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// A scenario: the system set up, then the checks on what a run left.
struct ScanScenario {
  const char* name;
  std::function<void(ScanSystem&)> setup;
  std::function<void(const ScanSystem&, const ScanOutcome&)> check;
  int runs = 1;  // runs one after the other (the last one's outcome is checked)
};

// The nodelist of the scenarios that need one: 2:5020/1 (hub), /100 (us), /200 and net 5030.
inline void WriteScanNodelist(ScanSystem& s) {
  WriteFile(s.dir / "nodelist/nodelist.001",
            "Zone,2,Zone_Two,Somewhere,Zone_Coord,1-1-1,300,CM\r\n"
            "Host,5020,Net_5020,Somewhere,Host,1-1-2,300,CM\r\n"
            "Hub,1,Hub_One,Somewhere,Hub,1-1-3,300,CM\r\n"
            ",100,Our_Node,Somewhere,Sysop,1-1-4,300,CM\r\n"
            ",200,Other_Node,Somewhere,Sysop,1-1-5,300,CM\r\n"
            "Host,5030,Net_5030,Somewhere,Host,1-1-6,300,CM\r\n"
            ",1,Node_5030_1,Somewhere,Sysop,1-1-7,300,CM\r\n");
  WriteFile(s.dir / "nodelist/Tavisk.cfg", "NODELIST nodelist.999\r\n");
}

// Compiles the scenario's nodelist with taviskw (true when the index was built).
inline bool CompileScanNodelist(const ScanSystem& s) {
  RunOptions o;
  o.cwd = s.dir / "nodelist";
  o.env = {{"TZ", kScanTz}, {"KORVANE_NOW", kScanNowText}};
  RunResult r = RunProgram(TaviskwBin(), {}, o);
  return Exists(s.dir / "nodelist/nodef.kvr") || Exists(s.dir / "nodelist/NODEF.KVR");
}

const std::vector<ScanScenario>& ScanScenarios();

}  // namespace korvane::test
