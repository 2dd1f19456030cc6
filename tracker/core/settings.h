// The tracker's settings as read from its configuration file, each named by its keyword,
// with the records that list-valued keywords build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "tracker/core/flavour.h"

namespace korvane {

// A netmail area (NETMAIL); also the dynamic base seen as an area.
struct AreaRecord {
  static constexpr uint8_t kFido = 0;
  static constexpr uint8_t kJam = 1;
  uint8_t base_type = kFido;
  std::string path;             // directory of a FIDO base, base name of a JAM base
  std::string statistics_file;  // empty when the area keeps no statistics
};

// A CHECKLISTED entry: destinations matching the first entry whose mask fits are looked up in
// the nodelist only when that entry is an include ("!" makes it an exclude).
struct CheckedMask {
  NetAddress mask;  // the point field is always AddrAny
  bool include = true;
};

// A CANROUTETO entry: a #ROUTE request to `target` is honoured for mail from `origin`.
struct RoutePermission {
  NetAddress target;
  NetAddress origin;
};

// A ZMH entry: the zone mail hour of a zone as a UTC half-hour slot.
struct ZoneMailHour {
  uint16_t zone = 0;
  uint8_t slot = 0;  // 0..47, UTC
  // While the file is read: the slot is the local time as written, turned into UTC by the zone
  // in force once the whole file is read (a TZ line may stand anywhere).
  bool local_time = false;
};

// A DOMAINKLUDGE entry.
struct ZoneDomain {
  uint16_t zone = 0;
  std::string domain;  // at most 8 characters
};

// A link block of [LINK]; the list ends in a catch-all record for every other address.
struct LinkRecord {
  static constexpr uint8_t kType20 = 0;
  static constexpr uint8_t kType2Plus = 1;
  static constexpr uint8_t kType22 = 2;
  NetAddress mask;
  std::string password;      // at most 8 characters, case kept
  uint8_t packet_type = kType2Plus;
  bool automatch = true;     // the packet origin is the own address that fits the link best
  NetAddress packet_origin{AddrAny, AddrAny, AddrAny, AddrAny};  // all AddrAny: not set
  std::string file_box;      // directory, empty when none
  bool busy_box = false;
};

// A MAIL or FILE line of [STAT].
struct StatRecord {
  static constexpr uint8_t kMail = 0;  // counts packed messages
  static constexpr uint8_t kFile = 1;  // counts attached files
  static constexpr uint8_t kOrig = 0;  // selectors: the message's origin,
  static constexpr uint8_t kDest = 1;  // its destination,
  static constexpr uint8_t kPack = 2;  // or the address it is packed for
  uint8_t kind = kMail;
  uint8_t match_by = kOrig;  // which address is tested against the mask
  uint8_t count_by = kOrig;  // which address the counter is kept for
  NetAddress mask;
  uint16_t counter = 0;     // number of the counter in the area's statistics file
};

// Packet and flow-file extension of each flavour, indexed by Flavour.
struct ExtensionTable {
  ExtensionTable();  // the defaults of the flavour table
  std::string packet[kFlavourCount];
  std::string flow[kFlavourCount];
};

struct Settings {
  // Identity, files and directories.
  std::vector<NetAddress> ADDRESS;  // the first entry is the main address
  std::string SYSOP = "SysOp";
  std::vector<AreaRecord> NETMAIL;
  std::string OUTBOUND;
  bool MULTIPLYOUTBOUNDS = false;
  std::vector<std::string> INBOUND;
  std::string NODELIST;
  std::string DYNAMICPATH;
  std::string ROUTE = "NUL";
  std::string LOGFILE = "NUL";
  std::string TRAFFICLOG = "NUL";
  std::string LOGLEVEL = "!*+:# ";
  std::string DOMAIN = "fidonet";
  std::vector<ZoneDomain> DOMAINKLUDGE;
  int32_t TASKNUMBER = 1;
  std::string TZ;  // the rule string of a TZ line; empty when none was given

  // Flavours and outbound names.
  ExtensionTable FLAVOREXTENSIONS;
  bool IMMFLAVOR = true;
  bool XENIAMODE = false;
  bool HOLDHOLD = true;
  bool FLAVORSASSUMEDIRECT = false;

  // Which messages are processed and how.
  bool KILLINTRANSIT = true;
  bool EXPORTLOCAL = false;
  bool USELOCALFLAG = true;
  bool TRANSITWITHOUTFLAG = false;
  bool PROCESSATTACHES = true;
  bool PROCESSFREQS = true;
  bool FTS6URQTIME = false;
  bool USEMSGIDADDRESS = false;
  bool CHECKSQUISHECHOMAIL = false;
  bool FIDOFASTRESCAN = false;
  // Packet data is synced to the disk before the messages in it are marked sent or deleted.
  bool FLUSHPACKETS = true;
  bool FIDOROUTENOKLUDGE = true;
  bool JAMROUTENOKLUDGE = false;
  bool ROUTE3D = true;
  std::vector<RoutePermission> CANROUTETO;
  bool BOSSROUTE = true;
  bool VIADOMAIN = false;
  bool AUTOMATCH = true;

  // Checks, loops and bounces.
  std::vector<CheckedMask> CHECKLISTED;
  bool LISTED9999 = true;
  bool DOWNSLIKEUNLISTED = true;
  bool KILLBOUNCED = false;
  // PING and TRACE robots: a netmail to "PING" at one of our addresses is answered, one that
  // passes through gets a notice to its sender; KILLPING deletes an answered PING.
  bool PING = false;
  bool TRACE = false;
  bool KILLPING = false;
  bool CHECKLOOPS = false;
  int32_t CHECKLOOPSCOUNT = 1;
  std::vector<NetAddress> BOUNCELOOPSDIRECT;  // the point field is always AddrAny
  bool ARQFULLQUOTING = true;
  std::vector<ZoneMailHour> ZMH;

  // Dynamic base, events, repacking and cleanup.
  bool COMMONSCHEDULING = false;
  bool REPACKONROUTECHANGE = true;
  bool REPACKONINDEXCHANGE = true;
  bool CONDITIONALREPACK = true;
  bool DISABLEIMPLICITREPACK = false;
  bool CREATEREPACKFLAG = false;
  bool KILLEMPTYOUTBOUNDS = false;
  bool OLDINDEX = false;
  int32_t MAXINDEXAGE = 0;
  bool SUPPRESSNODELISTWARNING = false;

  // Screen, log and diagnostics.
  bool PRETTYPRINT = true;
  bool PRETTYMAIL = true;
  bool EMPTYLOGLINE = true;
  bool DEBUG = false;
  bool DEBUGPRINT = false;
  bool DEBUGDUMP = false;
  bool SMALLMEMORY = false;
  bool FIXY2K = false;

  // [LINK] and [STAT].
  std::vector<LinkRecord> LINK;  // file order, then the catch-all record
  std::vector<StatRecord> STAT;  // file order

  // Prepared after the last line.
  std::string arrow = " --> ";  // between two addresses in screen and log lines
  std::string task_tag;         // " [task N]"
};

// The domain of the first DOMAINKLUDGE entry for the zone, else DOMAIN.
std::string DomainOfZone(const Settings& settings, uint16_t zone);
// With MULTIPLYOUTBOUNDS, the outbound of the zone's domain beside OUTBOUND (with its "/") when
// the domain is not DOMAIN; "" when the zone's mail goes to OUTBOUND itself.
std::string DomainOutboundRoot(const Settings& settings, uint16_t zone);
// True when the text equals DOMAIN or the domain of a DOMAINKLUDGE entry, ignoring case.
bool IsOwnDomain(const Settings& settings, const std::string& text);

}  // namespace korvane
