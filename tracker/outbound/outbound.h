// The mailer's outbound: where a node's packets, flow files, request files and busy flags lie
// and how they are named (lower case), attaching and requesting files, and the file boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/address.h"
#include "common/dates.h"
#include "common/platform.h"
#include "tracker/core/flavour.h"
#include "tracker/core/run_context.h"
#include "tracker/core/settings.h"

namespace korvane {

// ---- Status codes ----
inline constexpr int kOutboundOk = 0;
inline constexpr int kPacketDirFailed = 1;       // the packet directory cannot be created
inline constexpr int kFlowDirFailed = 151;       // the flow-file directory cannot be created
inline constexpr int kFlowWriteFailed = 152;     // flow/request file or file box not writable
inline constexpr int kAttachMissing = 153;       // the attached file does not exist (or is refused)
inline constexpr int kBoxNameExhausted = 154;    // no free name for the file in the file box
inline constexpr int kZoneOutOfRange = 156;      // the zone needs more than three hex digits
inline constexpr int kBoxCreateFailed = 185;     // the file box cannot be created for a packet
inline constexpr int kNodeBusy = 700;            // the node's busy flag exists

struct OutboundState;

// A flag taken for packing (or for a flow or request line) stays for the area: Keep after the
// write, and the next Take for the same node has it back without a look at the disk (Release
// leaves a kept one). The end of the area gives them back (ReleaseKept) after its commit, as
// does every exit (ReleaseAll, the signal handler); each commit within the area gives them a
// fresh time (RefreshKept), as a take would. At most kMaxKeptFlags are kept: when full, the
// caller commits and gives them back. A mailer waits for a node at most one area's scan.
inline constexpr size_t kMaxKeptFlags = 2048;

// The busy flags this run holds (each by its stem: directory + base name), each the file we
// made (removed only while it is) and known to the signal handler, which removes them should a
// termination signal end the process.
class BusyFlags {
 public:
  explicit BusyFlags(OutboundState& out) : out_(out) {}
  BusyFlags(const BusyFlags&) = delete;
  BusyFlags& operator=(const BusyFlags&) = delete;

  // Takes the node's busy flag `stem` + ".bsy" holding the task number; never replaces a flag
  // that exists (ours, another task's or the mailer's). True for a flag kept for this area
  // already. False when the node is busy, when one of its files is a symbolic link (reported
  // once per node), when the flag cannot be made (reported once per node with the error;
  // `flag_fault` set), or when we hold it for another job. The temporary form of the flag is
  // named per task and process (TempFlagName), so that two tasks never write into one file.
  bool Take(const std::string& stem, int32_t task_number);
  // Keeps a held flag for the area past its message.
  void Keep(const std::string& stem);
  // Gives a held flag back, unless it is kept.
  void Release(const std::string& stem);
  // Gives the kept flags back; gives every flag back (for the exits of the run).
  void ReleaseKept();
  void ReleaseAll();
  // The time of now for every kept flag.
  void RefreshKept();
  bool Holds(const std::string& stem) const { return index_.count(stem) != 0; }
  bool KeptFull() const { return kept_.size() >= kMaxKeptFlags; }
  size_t HeldCount() const { return held_.size(); }
  size_t KeptCount() const { return kept_.size(); }

 private:
  // A flag held. Its name is kept once, here: the signal handler reads it in place, and
  // index_ refers to its stem, so the memory stays where it is until the flag is given back.
  struct Flag {
    std::unique_ptr<char[]> path;  // stem + ".bsy", NUL-terminated
    FileIdentity id;               // the file we made
    uint64_t serial = 0;           // ascending in the order of the takes
    uint32_t stem_size = 0;
    int slot = -1;                 // its slot with the signal handler, or -1
    bool kept = false;             // kept for the area
    std::string_view stem() const { return {path.get(), stem_size}; }
  };

  bool Hold(const std::string& stem, const FileIdentity& id);
  void Remove(const std::string& stem);
  // `known_ours`: the flag is known to be still the file we made (see ReleaseKept).
  void RemoveAt(size_t at, bool known_ours = false);
  // True when the template's count of names says that every flag of ours that is a link of it
  // is still there: none was removed, so none was put back by another program either.
  bool LinkedFlagsAllThere() const;
  bool IsLinkOfTemplate(const Flag& flag) const;
  // The place in held_ of the flag taken as `serial`.
  size_t At(uint64_t serial) const;

  OutboundState& out_;
  std::vector<Flag> held_;                                  // in the order of their takes
  std::unordered_map<std::string_view, uint64_t> index_;    // by stem: its serial
  std::vector<uint64_t> kept_;  // the serials of the kept flags, in the order they were kept
  uint64_t takes_ = 0;
};

// What the outbound keeps during a run: the busy flags held now (released on every way out of
// the run) and the last node found busy, for the busy report.
struct OutboundState {
  OutboundState() : flags(*this) {}
  OutboundState(const OutboundState&) = delete;
  OutboundState& operator=(const OutboundState&) = delete;

  BusyFlags flags;
  NetAddress busy_node;
  // Set by a failed flags.Take when the flag could not be made at all (a read-only or full
  // outbound): the node is not busy, its mail could not be written. Cleared by the next take.
  bool flag_fault = false;
  // Why the last attach or request gave kFlowWriteFailed: the file and the reason.
  Status error;
  // Nodes (stems) whose flag fault or symbolic link was reported: once per node and run.
  std::vector<std::string> reported_stems;
  // Where such a report goes (a "!" line on screen and in the log, the exit floor raised);
  // without one, the screen only.
  std::function<void(const std::string& text, bool fault)> report;
  // Extensions (lower case, no dot) of the node files that must not be symbolic links: the
  // packet, flow and request files of every flavour. Empty: the usual ones.
  std::vector<std::string> node_extensions;
  // The packet directories (ending in "/") made or found in this run: not looked at again for
  // each message; a take that finds one gone makes it again.
  std::set<std::string> ready_dirs;
  // The file of our flags' content that each flag is a hard link of (see outbound_busy.cpp):
  // its name in home_dir ("" before RegisterBusyFlagCleanup: no links), whether it is made now,
  // its slot with the signal handler, its identity; and the directories where a link could not
  // be made (another file system), whose flags are files of their own.
  std::string flag_template_name;
  bool flag_template_made = false;
  int flag_template_slot = -1;
  FileIdentity flag_template_id;
  int64_t flag_template_touched_ms = -1;  // its time last renewed, by the steady clock
  // What the look at a node's files before its flag's take saw: the node (stem) and, per node
  // extension (node_extensions or the usual ones, in order), whether a file of it was there.
  // Cleared by the caller before a take; a flag kept already is taken without a look.
  struct TakeLook {
    std::string stem;
    uint32_t present = 0;
  } take_look;
  // The node file the caller makes right after the take when the look finds it missing ("":
  // none): the flag's link and that making then share one look at the directory after them.
  std::string make_after_take;
  std::set<std::string> no_link_dirs;
};

// A node's file names: directory (ending in "/"), base name and extension, all as created.
struct OutboundName {
  std::string directory;
  std::string base_name;
  std::string extension;  // without the dot
  std::string Path() const { return directory + base_name + "." + extension; }
  std::string Stem() const { return directory + base_name; }
};

// The outbound root for a zone: OUTBOUND, or with MULTIPLYOUTBOUNDS the sibling directory named
// after a foreign domain (keeping OUTBOUND's extension). Ends in "/".
std::string OutboundRoot(const Settings& settings, uint16_t zone);

// Packet and flow-file extension of a flavour, lower case.
std::string PacketExtension(const Settings& settings, Flavour flavour);
std::string FlowExtension(const Settings& settings, Flavour flavour);

// False when the node's zone differs from the main zone and needs more than the three hex digits
// of a zone directory: such mail cannot be filed and stays where it is.
bool ZoneFitsOutbound(const NetAddress& main, uint16_t zone);

// Builds the names of a node's packet and creates its directory: 0, 1 or kZoneOutOfRange. With
// `out`, a directory already in its ready_dirs is taken as there (a flag's take makes it again
// should it have gone since).
int PacketFileName(const Settings& settings, const NetAddress& main, const NetAddress& node,
                   Flavour flavour, const std::string& root, OutboundName* name,
                   OutboundState* out = nullptr);
// Forgets the directory of the node `stem` as made: true when it was in ready_dirs.
bool ForgetNodeDirectory(OutboundState& out, const std::string& stem);
// The same for the flow file; the directory is created only when `create` is set: 0, 151 or
// kZoneOutOfRange.
int FlowFileName(const Settings& settings, const NetAddress& main, const NetAddress& node,
                 Flavour flavour, bool create, const std::string& root, OutboundName* name);

// True when the look before the take just made of the node `stem`'s flag found no file `file`
// (stem + "." + one of the node extensions) in any spelling.
bool TakeSawNoFile(const OutboundState& out, const std::string& stem, const std::string& file);

// True when a busy flag (".bsy" or ".csy", any case) of the node `stem` exists.
bool NodeIsBusy(const std::string& stem);
// Says, once per node, that `file` of the node `stem` could not be opened because a symbolic
// link lay on its way (one planted after the look at the node's files): the node is left busy.
void ReportLinkOnTheWay(OutboundState& out, const std::string& stem, const std::string& file);
// When `failed` met such a link on the way to `file`: said (once), `node` remembered as busy, and
// true; the node's mail stays and the area goes on.
bool NodeBusyOnLink(OutboundState& out, const NetAddress& node, const std::string& stem,
                    const std::string& file, const Status& failed);
// The temporary flag of this task and process: stem + "." + task + "-" + process id + ".$$$".
std::string TempFlagName(const std::string& stem, int32_t task_number);
// Registers the release of the held flags with the run's exit cleanups, and connects the
// outbound's reports (flag faults, symbolic links) to the screen, the log and the exit floor.
void RegisterBusyFlagCleanup(RunContext& ctx, OutboundState& out);
// Removes the busy flags that a dead run of this task left behind: flags in the outbounds whose
// content is this task's line. Call while holding the instance guard. Logs each one.
int RemoveStaleBusyFlags(RunContext& ctx);
// Whether a run of this task may have left flags: every run makes the file its flags are links
// of (KORFLAG.nnn in home_dir) before its first flag and removes it after its last, so a run
// that did not end leaves it. True when there is no home_dir to tell.
bool StaleFlagsMayBeLeft(const RunContext& ctx);

// A name without a directory is looked up in the INBOUND directories; else the name as given.
std::string LocateInboundFile(const Settings& settings, const std::string& name);

// The free name for a file in a box: `name` + `extension` (with its dot) unless taken by a
// different file; else the extension is counted up. False when no name is left.
bool UniqueBoxName(const std::string& box, const std::string& name, const std::string& extension,
                   DosDateTime time, int64_t size, std::string* result);

// Where the files of one node go: link record's file box and busy-box switch, outbound root.
struct NodeTarget {
  NetAddress main;
  NetAddress node;
  std::string file_box;  // empty: none
  bool busy_box = false;
  std::string root;
  Flavour flavour = Flavour::Normal;
};

// Puts one file into the node's flow file (or copies it into its file box): 0, 151, 152, 153,
// 154, 700 or kZoneOutOfRange. The node's flag is given back after the line.
int AttachFile(RunContext& ctx, OutboundState& out, const NodeTarget& target,
               const std::string& file_path, bool kill, bool truncate);
// Adds a line to the node's request file and makes its flow file exist: 0, 151, 152, 153
// (a line with control bytes), 700 or kZoneOutOfRange. The node's flag is given back after it.
int RequestFile(RunContext& ctx, OutboundState& out, const NodeTarget& target,
                const std::string& request_line);

// The same in steps, for a caller that journals each line: the line a flow or request file is
// to get, planned under the node's busy flag, added, and ended.
struct NodeLine {
  std::string stem;       // the node's stem, whose flag was taken for the line ("": no flag)
  std::string file;       // the flow or request file ("": no line, as a flow file not made)
  std::string text;       // the line, without its CR LF
  bool made_new = false;  // the file was not there before the line
};
// The attach planned: a copy into the file box is made at once (no line); else the flag is
// taken and the flow file's line planned. The codes of AttachFile.
int PlanAttach(RunContext& ctx, OutboundState& out, const NodeTarget& target,
               const std::string& file_path, bool kill, bool truncate, NodeLine* line);
// The request planned: a file box gets its line at once; else the flag is taken, the flow file
// made to exist and the request file's line planned. The codes of RequestFile.
int PlanRequest(RunContext& ctx, OutboundState& out, const NodeTarget& target,
                const std::string& request_line, NodeLine* line);
// The planned line added (with CR LF) when its journal line was had (`journaled`), else refused:
// 0 or kFlowWriteFailed.
int AddNodeLine(OutboundState& out, const NodeLine& line, bool journaled);
// After the line (`status` what it came to): a symbolic link met on its way makes the node busy
// (700); the node's flag is kept until the commit (`keep`) or given back. The final code.
int EndNodeLine(OutboundState& out, const NodeTarget& target, const NodeLine& line, int status,
                bool keep);
// Makes the flow file exist without changing its content: 0 or 152.
int TouchFlowFile(const std::string& path);

}  // namespace korvane
