// The operating-system layer: open files with share locks, names resolved regardless of case,
// directory listing, clock and local time, console, instance guard. Nothing above it sees POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"

namespace korvane {

// ---- Error codes (the DOS/Win32 numbers that callers test) ----
constexpr int kErrNone = 0;
constexpr int kErrNotSupported = 1;       // e.g. range locks on a file system without them
constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpen = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidHandle = 6;
constexpr int kErrNoMemory = 8;
constexpr int kErrNoMoreFiles = 18;
constexpr int kErrWriteProtected = 19;     // a read-only file system (EROFS)
constexpr int kErrWriteFault = 29;
constexpr int kErrReadFault = 30;
constexpr int kErrGeneral = 31;
constexpr int kErrSharingViolation = 32;
constexpr int kErrLockViolation = 33;
constexpr int kErrHandleEof = 38;         // fewer bytes than asked for were there
constexpr int kErrFileExists = 80;
constexpr int kErrInvalidParameter = 87;
constexpr int kErrDiskFull = 112;
constexpr int kErrNameInvalid = 123;
constexpr int kErrDirNotEmpty = 145;
constexpr int kErrNameTooLong = 206;
constexpr int kErrIo = 1117;              // any other I/O failure (EIO)
constexpr int kErrSymbolicLink = 1921;    // a symbolic link where a file is to be written
constexpr int kErrUnknownBase = 20000;    // other errno values: 20000 + errno

// Maps an errno value to the codes above; 0 stays 0.
int ErrnoToDos(int err);
// A short English text for one of the codes above ("disk full"), for the lines that report it.
std::string ErrorText(int code);
// The status of one of the codes above: ok for 0, else the code is both the status code and the
// OS error, and the message is the error's text and the name ("file not found: out/1.pkt").
Status PlatformStatus(int code, const std::string& name);

// ---- Open files ----
enum class OpenMode {
  kRead,       // existing file, reading; others may read, not write (shared lock)
  kReadWrite,  // existing file, reading and writing; exclusive lock
  kCreate,     // create or truncate, reading and writing; exclusive lock
  kCreateNew,  // a new file of exactly the name given (the caller has just seen no spelling of
               // it), never through a link, reading and writing; exclusive lock; 80 when taken
};

// What an open learnt of the file, under the lock it took: a regular file or not, its size and
// last-write time then. Not kept current; `known` is false when the open changed or never saw them.
struct OpenedFileState {
  bool known = false;
  bool is_regular = false;
  int64_t size = 0;
  int64_t mtime_seconds = 0;  // since 1970 UTC
  long mtime_nanoseconds = 0;
};

// An open file. Move-only; the destructor closes it. The null device ("NUL") is a handle too.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool IsNullDevice() const { return null_device_; }
  int fd() const { return fd_; }
  // The name the file was opened by, for the messages of failed calls on it.
  const std::string& name() const { return name_; }
  // The file as its open found it, for the caller that asks straight after opening.
  const OpenedFileState& opened() const { return opened_; }

 private:
  friend Status PlatformOpen(const std::string&, OpenMode, FileHandle*);
  friend Status PlatformOpenAppend(const std::string&, FileHandle*);
  friend Status PlatformClose(FileHandle*);
  int fd_ = -1;
  bool null_device_ = false;
  std::string name_;
  OpenedFileState opened_;
};

// True for "NUL" in any case, also as the last component of a path.
bool IsNullDeviceName(const std::string& name);

// One attempt each, no retries; the status carries one of the codes above (ok for 0).
// Opening an existing file resolves its name regardless of case. A share-lock conflict gives 32.
Status PlatformOpen(const std::string& name, OpenMode mode, FileHandle* file);
Status PlatformClose(FileHandle* file);
// Reads up to count bytes (less only at the end of the file); writes all or fails.
Status PlatformRead(FileHandle& file, void* buffer, size_t count, size_t* got);
Status PlatformWrite(FileHandle& file, const void* buffer, size_t count);
Status PlatformSeek(FileHandle& file, int64_t position);
Status PlatformFileSize(FileHandle& file, int64_t* size);
Status PlatformTruncate(FileHandle& file, int64_t size);
Status PlatformSync(FileHandle& file);
// Byte-range locks (open-file-description locks); a conflict is 33, no support is 1.
Status PlatformLockRange(FileHandle& file, int64_t offset, int64_t length);
Status PlatformUnlockRange(FileHandle& file, int64_t offset, int64_t length);
// Last-write time of an open file in seconds since 1970 (UTC).
Status PlatformGetFileTime(FileHandle& file, int64_t* seconds);
Status PlatformSetFileTime(FileHandle& file, int64_t seconds);

// Which file a name or handle denotes: its device and inode number, and the time of its last
// change of status (nanoseconds; tells a new file on a reused inode).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed_ns = 0;
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// ---- Files kept open for appending (the logs) ----
// Opens for writing at the end only (created when missing, its directory not; never through a
// symbolic link; the name resolved regardless of case) and takes no lock: every write goes to
// the file's end whole, whoever else appends meanwhile.
Status PlatformOpenAppend(const std::string& name, FileHandle* file);
// Which file an open handle is (device and inode; the status time left 0).
Status PlatformIdentityOf(FileHandle& file, FileIdentity* identity);
// The last-write time of an open file (as PlatformGetFileTime) and which file it is, with its
// status time (as PlatformIdentityExact gives it), from one look.
Status PlatformGetFileTimeAndIdentity(FileHandle& file, int64_t* seconds, FileIdentity* identity);
// False when the name (resolved regardless of case) now denotes another file than `identity`
// (moved aside and made anew, as log rotation does) or none (removed).
bool PlatformStillNamed(const FileIdentity& identity, const std::string& name);
// How many files this process may hold open, the limit raised toward `wanted` first where the
// system allows it.
size_t PlatformOpenFilesAllowed(size_t wanted);

// ---- Names and directories ----
// The existing path that `name` denotes ignoring ASCII case: exact first, else per component the
// first directory entry equal ignoring case. Components that do not exist are kept as given, so
// the result is also the right name to create.
std::string ResolveCase(const std::string& name);
// Holds a descriptor of the outbound (and of the folder it lies in) for the run: from then on
// files below it, and below the zones' outbounds beside it ("outbound.003"), are opened through
// it with no symbolic link on the way followed (ELOOP, shown as "symbolic link"). A second call
// lets the first outbound go; an outbound that cannot be opened leaves the opens by path.
// `beside` names other outbounds in the same folder (the domains' own, with theirs for zones),
// reached in the same way through that folder.
Status PlatformHoldOutbound(const std::string& outbound,
                            const std::vector<std::string>& beside = {});
void PlatformLetOutboundGo();

// Attribute bits of directory entries.
constexpr int kAttrReadOnly = 0x01;
constexpr int kAttrHidden = 0x02;
constexpr int kAttrSystem = 0x04;
constexpr int kAttrVolumeLabel = 0x08;
constexpr int kAttrDirectory = 0x10;
constexpr int kAttrArchive = 0x20;
constexpr int kAttrAnyFile = 0x3F;

struct PathInfo {
  bool is_directory = false;
  bool is_regular = false;
  bool is_link = false;       // the entry itself is a symbolic link (PlatformListDir only)
  int attributes = 0;         // kAttr* bits
  int64_t size = 0;
  int64_t mtime_seconds = 0;  // seconds since 1970 UTC
};

// Stats an existing path (case-insensitive, follows symbolic links). 0, 2 or 3, or another code.
Status PlatformStatPath(const std::string& name, PathInfo* info);

struct DirEntryInfo {
  std::string name;           // the entry's own name, no directory
  PathInfo info;
};
// All entries of a directory (resolved regardless of case) except "." and "..", in directory order.
Status PlatformListDir(const std::string& directory, std::vector<DirEntryInfo>* entries);
// The same entries with their kinds as the directory tells them, no look at each: size, time and
// the read-only bit are left 0 except for the entries it gives no kind (links among them), which
// are looked at as PlatformListDir does.
Status PlatformListNames(const std::string& directory, std::vector<DirEntryInfo>* entries);

// DOS wildcard match ignoring ASCII case: "*" any run, "?" one character (or none at the end of
// the name part), "*.*" everything; "*.MSG", "*.?UT", "????????.PNT".
bool WildcardMatch(const std::string& pattern, const std::string& name);

// True when the name (resolved regardless of case) is itself a symbolic link, dangling or not.
bool PlatformIsSymbolicLink(const std::string& name);
// The same look at several names, most in one directory (a node's files): for each, whether an
// entry of that name (any case) is there, a symbolic link, or a plain file (of all its
// spellings). Answered by the remembered listing of each directory, whose identity and time are
// checked once per call (read again when changed), with the entry types the listing gave: no
// call per name. An entry made by another process within the directory's timestamp tick may be
// missed: a caller that must see one looks at its usual spellings with PlatformEntryKindExact.
struct EntryKind {
  bool present = false;
  bool is_link = false;
  bool is_file = false;     // a regular file (a link is not followed)
  bool is_other = false;    // a directory, FIFO, socket or device
  bool many_names = false;  // a regular file with more than one hard link
};
// With count_links, each regular file found is looked at for its number of links (one lstat
// each); without, many_names is set only where an lstat was needed anyway.
std::vector<EntryKind> PlatformEntryKinds(const std::vector<std::string>& names,
                                          bool count_links = false);
// The look at exactly this spelling of a name, now.
EntryKind PlatformEntryKindExact(const std::string& name);

Status PlatformDelete(const std::string& name);                         // case-insensitive
Status PlatformDeleteExact(const std::string& name);  // exactly this spelling, never a directory
Status PlatformRename(const std::string& from, const std::string& to);  // replaces atomically
// Fails with 80 if `to` exists.
Status PlatformRenameNoReplace(const std::string& from, const std::string& to);
// The same for exactly these spellings (80 if `to` exists as written): the file the caller has
// just made with PlatformCreateNewWith, after looking for the other spellings of `to` itself.
Status PlatformRenameNoReplaceExact(const std::string& from, const std::string& to);
// A hard link `to` of the file `from`, exactly these spellings, never replacing: 80 when `to` is
// taken as written. Right after a look at `to`'s directory the listing is taken as the look
// left it, as for PlatformRenameNoReplaceExact. `made_next`, when given, is a name in the same
// directory, free as the look saw it, that the caller's next call makes: the directory is looked
// at once after that making, not after the link as well.
Status PlatformLinkNoReplaceExact(const std::string& from, const std::string& to,
                                  const std::string& made_next = "");
// A new empty file; 80 if one of that name exists (any case).
Status PlatformCreateExclusive(const std::string& name);
// A new file of exactly the name given (the caller has just seen no spelling of it, with
// PlatformEntryKinds of its directory, so that the listing is taken as current), created with
// O_EXCL and never through a link, holding `content`: 80 when one appeared meanwhile;
// *write_failed tells a failed write or close (the file is left for the caller to remove). Made
// to be renamed at once with PlatformRenameNoReplaceExact, which brings the listing up to date.
Status PlatformCreateNewWith(const std::string& name, const std::string& content,
                             bool* write_failed);
Status PlatformMakeDir(const std::string& name);
Status PlatformRemoveDir(const std::string& name);
Status PlatformSetFileTimeByName(const std::string& name, int64_t seconds);
// Which file exactly this spelling names, a link not followed (see FileIdentity).
Status PlatformIdentityExact(const std::string& name, FileIdentity* identity);
// The same with the number of names (hard links) the file has.
Status PlatformIdentityAndLinksExact(const std::string& name, FileIdentity* identity,
                                     uint64_t* links);
// The modification time of exactly this spelling set to the system's now, a link not followed.
Status PlatformTouchExact(const std::string& name);

// ---- Clock and local time ----
// Seconds since 1970 UTC; the fixed instant of KORVANE_NOW when that is set to a number.
int64_t PlatformNowSeconds();
// Milliseconds since 1970 UTC (KORVANE_NOW gives whole seconds).
int64_t PlatformNowMillis();
// Milliseconds of a clock that only runs forward from some start (for measuring waits; not the
// time of day, and KORVANE_NOW does not fix it).
int64_t PlatformSteadyMillis();

struct LocalTimeParts {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;                     // 0 = Sunday
  long gmtoff = 0;                     // seconds east of UTC
  bool is_dst = false;
  std::string zone;                    // tm_zone, e.g. "EST" or "+0530"
};
// Local wall-clock time of an instant under the zone in force: the program's own zone when one
// was set (PlatformUseLocalZone), else TZ or the system's zone.
LocalTimeParts PlatformLocalTime(int64_t seconds);
// The instant of a local wall-clock time (the zone decides daylight time).
int64_t PlatformLocalToSeconds(int year, int month, int day, int hour, int minute, int second);
// A zone of the program's own (the tracker's TZ keyword) in place of TZ and the system's zone,
// for both conversions above; PlatformResetTimeZone drops it again.
struct LocalZoneRule {
  std::function<LocalTimeParts(int64_t seconds)> to_local;
  std::function<int64_t(int year, int month, int day, int hour, int minute, int second)> to_seconds;
};
void PlatformUseLocalZone(LocalZoneRule rule);
// The zone string of the operating system for now: "Win" (standard time) or "Sum" (daylight time)
// followed by the minutes to add to local time for UTC as "+h" / "-h" [":m"], e.g. "Win+5".
std::string PlatformZoneString();
std::string PlatformZoneStringAt(int64_t seconds);
// Re-reads TZ after the environment changed (tzset) and drops the program's own zone.
void PlatformResetTimeZone();

// The system's zone database: TZDIR, else /usr/share/zoneinfo.
std::string PlatformZoneDatabase();
// The whole TZif file of a zone of that database ("Europe/Moscow"): 2 or 3 when there is no such
// zone, 123 for a name that is no zone name (absolute, with "..", empty), 87 for no regular file.
Status PlatformReadZoneFile(const std::string& zone_name, std::string* bytes);

// Pauses the process (the retries' wait for a file another process holds): a real sleep, or
// the pause a SleepScope put in place.
void PlatformSleepMs(int milliseconds);
// Puts `sleep` in place of the real pause for the process while the scope lives, so that a test
// counts the pauses of a retry loop instead of waiting them out; scopes nest.
class SleepScope {
 public:
  explicit SleepScope(std::function<void(int milliseconds)> sleep);
  ~SleepScope();
  SleepScope(const SleepScope&) = delete;
  SleepScope& operator=(const SleepScope&) = delete;

 private:
  std::function<void(int milliseconds)> previous_;
};

// ---- Environment and the process ----
// The variable's value, "" when not set; *is_set tells the two apart.
std::string PlatformGetEnv(const std::string& name, bool* is_set = nullptr);
// The id of this process (part of the names of temporary files that must not clash).
int PlatformProcessId();
// A seed for the random names of this process, different from run to run.
uint32_t PlatformRandomSeed();
// The program file's own full path (/proc/self/exe), "" when unknown.
std::string PlatformProgramPath();
// The current working directory, "" when unknown.
std::string PlatformCurrentDir();
// The path from the root that `name` denotes: `name` itself when it starts with "/", is empty,
// or the current directory is unknown; else the current directory, "/" and `name` (no "." or
// ".." taken out).
std::string PlatformAbsolutePath(const std::string& name);
// The user the process acts as: the account's name, else "uid <n>".
std::string PlatformUserName();
// "Linux 6.1/0 x86_64": system name, major "." minor, "/" patch level, machine.
std::string OsVersionText();

// ---- Console ----
// Writes text to stdout; code-page-866 pseudo-graphics become Unicode box drawing when the
// locale is UTF-8, while well-formed UTF-8 in the text (names, paths) passes unchanged.
// On a terminal written at once; to a file or a pipe held in a buffer of 8 KiB, written in one
// write when more would not fit (a longer text goes whole), when the oldest held text is a
// second old at the next write, at ConsoleFlush, before every ConsoleErrorLine, before every
// PlatformSleepMs, and at the process's end (exit, an exception nothing caught, a second
// termination signal).
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);  // text and a line end
// To stderr, unchanged and at once, after whatever stdout held.
void ConsoleErrorLine(const std::string& text);
bool ConsoleIsUtf8();                            // LC_ALL, else LC_CTYPE, else LANG
// Whatever is still buffered for stdout written out (before a line on stderr that follows it).
void ConsoleFlush();
// The same for a signal handler about to end the process; nothing when the signal came while
// the console was being written.
void ConsoleFlushInHandler();
// The console form of text (box-drawing bytes as UTF-8 when utf8); exposed for tests.
std::string ConsoleTranslate(const std::string& text, bool utf8);

// ---- Single-instance guard ----
// The lock file used for an event name: KORVANE_LOCKDIR, else /run/lock, else /var/lock,
// else /tmp, plus "korvane-" + the name's letters and digits (every other run of bytes one "_",
// none at the ends) + ".lock": "/SEM32/Korvane/Is Running Now" gives
// "korvane-SEM32_Korvane_Is_Running_Now.lock".
std::string InstanceGuardPath(const std::string& event_name);
// Who keeps a guard that could not be taken: the lock file, the holder's process id where the
// system can tell (0 when it cannot), or the error code when the lock file cannot be opened.
struct InstanceGuardHolder {
  std::string lock_file;
  long pid = 0;
  int open_error = 0;
};
// True when this process now holds the guard (kept until the process ends); on false, *holder
// (when given) says who keeps it.
bool AcquireInstanceGuard(const std::string& event_name, InstanceGuardHolder* holder = nullptr);
// Lets go of the guards this process holds, for a process that goes on after a run (a test
// that runs the tracker in its own process); the program itself keeps its guard to the end.
void ReleaseInstanceGuards();

}  // namespace korvane
