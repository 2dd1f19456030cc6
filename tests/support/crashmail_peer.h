// crashmail as the independent tosser of the interop tests: a system that imports every netmail
// (NOROUTE) into one area, one toss of a packet, and the *.MSG files it stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes_at.h"
#include "tests/support/test_support.h"
#include "tests/support/test_support.h"

namespace korvane::test {

struct CrashmailSystem {
  std::string root;                  // in, outbound, tmp, bad, the prefs and the log lie here
  std::string aka;                   // the system's one address, e.g. "2:5020/1"
  std::string netmail_kind = "MSG";  // "MSG" or "JAM"
  std::string netmail;               // the netmail area's path; "" for root + "/netmail"
  std::string node_line;             // a NODE line with the link's password; "" tosses with
                                     // NOSECURITY
  std::string Netmail() const { return netmail.empty() ? root + "/netmail" : netmail; }
};

struct CrashmailToss {
  int exit_code = -1;
  std::string out;  // what crashmail printed
  std::string log;  // its log file
};

// Writes root/crashmail.prefs and the folders it names, puts the packet into root/in under
// `packet_name` and has crashmail toss it.
inline CrashmailToss TossWithCrashmail(const CrashmailSystem& system,
                                       const std::string& packet_name, const std::string& packet) {
  const std::string& w = system.root;
  for (const char* d : {"/in", "/outbound", "/tmp", "/netmail", "/bad"}) MakeDirs(w + d);
  std::string p;
  for (const std::string& l :
       {std::string("SYSOP \"Interop Test\""), "LOGFILE \"" + w + "/crashmail.log\"",
        std::string("LOGLEVEL 5"), "DUPEFILE \"" + w + "/dupes\" 1000",
        std::string("DUPEMODE IGNORE"), std::string("LOOPMODE IGNORE"),
        std::string("MAXPKTSIZE 50"), std::string("MAXBUNDLESIZE 100"),
        std::string("DEFAULTZONE 2"), "INBOUND \"" + w + "/in\"",
        "OUTBOUND \"" + w + "/outbound\"", "TEMPDIR \"" + w + "/tmp\"",
        "CREATEPKTDIR \"" + w + "/tmp\"", "PACKETDIR \"" + w + "/outbound\"",
        "STATSFILE \"" + w + "/crashmail.stats\"", std::string("IMPORTEMPTYNETMAIL"),
        std::string("NOROUTE"), "AKA " + system.aka, std::string("DOMAIN \"fidonet\""),
        "NETMAIL \"NETMAIL\" " + system.aka + " " + system.netmail_kind + " \"" +
            system.Netmail() + "\"",
        "AREA \"BAD\" " + system.aka + " MSG \"" + w + "/bad\"", system.node_line}) {
    if (!l.empty()) p += l + "\n";
  }
  WriteFile(w + "/crashmail.prefs", p);
  const std::string packet_path = w + "/in/" + packet_name;
  WriteFile(packet_path, packet);
  RunOptions options;
  options.cwd = w;
  std::vector<std::string> args = {"SETTINGS", w + "/crashmail.prefs", "TOSSFILE", packet_path};
  if (system.node_line.empty()) args.push_back("NOSECURITY");
  const RunResult r = RunProgram(FindPeerProgram("crashmail"), args, options);
  return {r.exit_code, r.out, ReadFile(w + "/crashmail.log")};
}

struct MsgAddress {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// One *.MSG file as crashmail stored it: the header's names, subject and addresses, and the
// text up to its NUL. All empty when the file is missing or shorter than a header.
struct StoredMsg {
  std::string from, to, subject, text;
  MsgAddress orig, dest;
};

inline std::string ZeroEndedField(const std::string& bytes, size_t at, size_t width) {
  const std::string field = bytes.substr(at, width);
  return field.substr(0, field.find('\0'));
}

inline StoredMsg ReadStoredMsg(const std::string& path) {
  const std::string b = ReadFile(path);
  StoredMsg m;
  if (b.size() < 190) return m;
  m.from = ZeroEndedField(b, 0, 36);
  m.to = ZeroEndedField(b, 36, 36);
  m.subject = ZeroEndedField(b, 72, 72);
  m.dest = {WordAt(b, 176), WordAt(b, 174), WordAt(b, 166), WordAt(b, 180)};
  m.orig = {WordAt(b, 178), WordAt(b, 172), WordAt(b, 168), WordAt(b, 182)};
  const std::string text = b.substr(190);
  m.text = text.substr(0, text.find('\0'));
  return m;
}

}  // namespace korvane::test
