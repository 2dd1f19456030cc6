// The packing of one message into a packet: header, text rewrite, trailing empty lines left
// out, Via line, end mark, and the packet's file time kept at its oldest message.
#include "tracker/packet/packet_writer.h"

#include <string>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/platform_read_at.h"
#include "tracker/packet/packet_reader.h"

namespace korvane {

namespace {

constexpr uint16_t kMessageType = 2;
constexpr int kLineMax = 255;
constexpr int kOffsetRereads = 5;
constexpr size_t kUsualAppend = 8192;  // header, text and Via line of most messages

// Whether the text begins with one of the prefixes (written in capitals), ignoring ASCII case.
bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (StartsWithNoCase(text, p)) return true;
  }
  return false;
}

std::string TwoDigits(int value) {
  std::string s = IntToStr(value % 100);
  return s.size() < 2 ? "0" + s : s;
}

// Builds the bytes of the append in memory from the place in the packet where it begins; they
// go to the disk in one write once whole.
class PacketWriter {
 public:
  explicit PacketWriter(uint64_t start) : start_(start) {
    bytes_.reserve(kUsualAppend);  // one allocation for the usual message, not one per doubling
  }
  void Put(std::string_view s) {
    if (pos_ == bytes_.size()) {
      bytes_.append(s);  // the usual case: at the end
    } else {
      if (pos_ + s.size() > bytes_.size()) bytes_.resize(pos_ + s.size());
      bytes_.replace(pos_, s.size(), s);
    }
    pos_ += s.size();
  }
  void PutByte(uint8_t b) {
    if (pos_ == bytes_.size()) {
      bytes_.push_back(static_cast<char>(b));
      ++pos_;
      return;
    }
    Put(std::string_view(reinterpret_cast<const char*>(&b), 1));
  }
  void PutWord(uint16_t w) {
    Put(Le16Bytes(w));
  }
  void PutZeroEnded(const std::string& s) {
    Put(s);
    PutByte(0);
  }
  uint64_t Pos() const { return start_ + pos_; }
  void Seek(uint64_t p) { pos_ = static_cast<size_t>(p - start_); }
  // The bytes up to the position: what the packet holds from `start` on.
  std::string_view Written() const { return std::string_view(bytes_).substr(0, pos_); }

 private:
  uint64_t start_;
  size_t pos_ = 0;
  std::string bytes_;
};

// Puts the packet back as it was before the append began: the old end mark, nothing after it.
// The failure when it could not be put back.
Status RestorePacket(BufFile& f, const std::string& name, uint64_t old_mark) {
  f.Close();
  const char mark[2] = {0, 0};
  bool restored = f.Open(name, OpenMode::kReadWrite) && f.Seek(old_mark);
  if (restored) {
    f.Write(mark, 2);
    restored = f.status().ok() && f.Truncate();
  }
  const Status failure = f.status();
  const bool closed = f.Close();
  if (restored && closed) return Status();
  return failure.ok() ? f.status() : failure;
}

// The same on the packet still held: the old end mark written again and the file cut after it.
Status RestoreAppendingPacket(FileHandle& file, uint64_t old_mark) {
  const char mark[2] = {0, 0};
  const Status written = PlatformWriteAt(file, mark, 2, static_cast<int64_t>(old_mark));
  if (!written.ok()) return written;
  return PlatformTruncate(file, static_cast<int64_t>(old_mark) + 2);
}

// A failed append: false, with the failure and, when the packet could not be put back, that too.
bool Failed(PackResult* result, Status error, const Status& restored = Status()) {
  if (!restored.ok()) {
    error = Status::OsError(error.code(), error.os_error(),
                            error.message() + "; cannot restore the packet: " + restored.message());
  }
  result->error = std::move(error);
  return false;
}

// A JAM base reads its control-line prefix first, at negative text positions.
std::string ReadControlPrefix(MessageBase& base) {
  std::string prefix;
  base.RewindText();
  while (base.GetTextPos() < 0 && !base.EndOfText()) {
    prefix += static_cast<char>(base.ReadChar());
  }
  return prefix;
}

}  // namespace

MessageSource SourceOfBase(MessageBase& base) {
  MessageSource s;
  s.base = &base;
  s.kind = base.Kind() == BaseKind::kJam ? kBaseKindJam : kBaseKindFido;
  // What a kind does not store reads as empty.
  s.time_with_seconds = base.GetTimeWithSeconds();
  s.file_date = base.MessageFileDate();
  s.jam_date_written = base.DateWritten();
  s.jam_date_processed = base.DateProcessed();
  s.jam_control_prefix = base.ControlPrefix();
  return s;
}

PackClock PackClockOfRunStart(DosDateTime run_start, const TimeZone* tz) {
  PackClock c;
  DateTimeParts start = UnpackDosDateTime(run_start);
  c.current_year = start.year;
  c.latest_year = (start.month == 12 && start.day == 31) ? start.year + 1 : start.year;
  c.tz = tz;
  return c;
}

namespace {

// The date of the packed message; header: the message's header when the caller has it.
DateTimeParts PackedDate(const MessageSource& source, const MessageHeader* header,
                         const PackClock& clock) {
  DateTimeParts parts;
  if (source.kind == kBaseKindJam) {
    parts = UnixToParts(source.jam_date_written);
  } else {
    MessageHeader read;
    if (header == nullptr) {
      read = source.base->Header();
      header = &read;
    }
    std::string date = header->date;
    std::string time = source.time_with_seconds;
    if (time.empty()) time = header->time + ":00";
    auto piece = [](const std::string& s, size_t from) {
      return StrToIntOrZero(s.size() > from ? s.substr(from, 2) : std::string());
    };
    int yy = piece(date, 6);
    parts.year = yy < 80 ? yy + 2000 : yy + 1900;
    parts.month = piece(date, 0);
    parts.day = piece(date, 3);
    parts.hour = piece(time, 0);
    parts.minute = piece(time, 3);
    parts.second = piece(time, 6);
  }
  if (clock.current_year >= 2000 && parts.year > clock.latest_year) parts.year = clock.current_year;
  return parts;
}

}  // namespace

DateTimeParts PackedMessageDate(const MessageSource& source, const PackClock& clock) {
  return PackedDate(source, nullptr, clock);
}

std::string FormatOwnViaLine(const NetAddress& own, const std::string& via_domain,
                             DosDateTime utc, int32_t utc_offset) {
  std::string line = "\x01Via ";
  line += kProgramId;
  line += "b ";
  line += FormatAddress(own);
  if (!via_domain.empty()) {
    line += '@';
    line += via_domain;
  }
  line += ',';
  line += FormatDosDateTime(utc, kViaDatePattern);
  line += utc_offset > 0 ? '-' : '+';
  int32_t minutes = (utc_offset < 0 ? -utc_offset : utc_offset) / 60;
  line += TwoDigits(minutes / 60);
  line += TwoDigits(minutes % 60);
  return line;
}

std::string OwnViaLine(const NetAddress& own, const std::string& via_domain,
                       const PackClock& clock) {
  const LocalClock& local = clock.clock ? *clock.clock : SystemClock();
  static const TimeZone utc_zone = [] {
    TimeZone z;
    SetTimeZone(z, "UTC0");
    return z;
  }();
  const TimeZone& tz = clock.tz ? *clock.tz : utc_zone;
  // The offset and the time of one reading of the clock, then the offset read again.
  const UnixTime first = DosToUnix(NowDos(local));
  int32_t offset = UtcOffset(tz, first);
  DosDateTime now = UnixToDos(first + offset);
  for (int i = 0; i < kOffsetRereads; ++i) {
    int32_t again = UtcOffset(tz, local);
    if (again == offset) break;
    offset = again;
    now = NowUtcDos(tz, local);
  }
  return FormatOwnViaLine(own, via_domain, now, offset);
}

std::string MergedFlagsLine(const ControlLineState& lines, uint32_t mask) {
  if (!lines.flags_seen && mask == 0) return "";
  std::string line = lines.flags_seen ? lines.flags_line : std::string("\x01" "FLAGS");
  for (int bit = 0; bit < kFlagsCodeCount; ++bit) {
    if (!(mask & (1u << bit))) continue;
    std::string code = " " + FlagsCode(bit);
    if (line.find(code) == std::string::npos) line += code;
  }
  return CutText(line);
}

std::string NoticeLine(const NetAddress& own, const std::string& notice) {
  return CutText("Korvane on " + FormatAddress(own) + " notifies: " + notice);
}

namespace {

// The text of the message, line by line, with the routing line rewritten, our own and the JAM
// trace lines and the FLAGS lines taken out, and the notices before the first plain line.
// Leaves the position after the last non-empty line, with a CR if that line had none.
void CopyText(PacketWriter& out, const PackRequest& request, ControlLineState& lines,
              PackResult* result) {
  MessageBase& base = *request.source.base;
  const bool jam = request.source.kind == kBaseKindJam;
  const std::string unpacked_from = "\x01" + std::string(kUnpackedFromPrefix);
  // Trailing empty lines are left out: the place after the last line that was not empty.
  uint64_t last_pos = out.Pos();
  bool last_ended = true;
  bool notices_done = false;
  auto wrote_line = [&](bool ended) {
    last_pos = out.Pos();
    last_ended = ended;
  };
  std::string line;
  while (!base.EndOfText()) {
    base.ReadLine(kLineMax, &line);
    const bool continues = base.LineContinues();
    // Every prefix looked for below begins with the control-line mark or "#".
    const bool control = !line.empty() && line[0] == kCtrlA;
    const bool marked = control || (!line.empty() && line[0] == '#');
    const std::string_view bare = control ? std::string_view(line).substr(1) : line;

    // The routing line the reader captured (and no other) is rewritten for the next hop.
    if (lines.route_seen && marked &&
        StartsWithAny(line, {"\x01#ROUTE ", "\x01#ROUTE: ", "#ROUTE ", "#ROUTE: "}) &&
        (bare == lines.route_line || (continues && lines.route_line.starts_with(bare)))) {
      if (base.Header().Has(Attribute::kLocal)) {
        out.Put("\x01#ROUTE-PRIM" + line.substr(line.find(' ')) + "\r");
        wrote_line(true);
      }
      lines.route_seen = false;
      const size_t words = WordCount(line);
      if (request.keep_route && words > lines.route_word_index) {
        std::string rest = "\x01#ROUTE";
        for (size_t i = static_cast<size_t>(lines.route_word_index) + 1; i <= words; ++i) {
          rest += " " + ExtractWord(line, i);
        }
        out.Put(CutText(rest));
        if (!continues) out.Put("\r");
        wrote_line(!continues);
      }
      continue;
    }
    // Where repacked mail came from is our own business.
    if (request.dynamic && line.starts_with(unpacked_from)) {
      wrote_line(true);
      continue;
    }
    // JAM trace lines go after the text; the FLAGS line was written before it.
    if (jam && control && StartsWithAny(line, {"\x01VIA ", "\x01VIA: ", "\x01PATH: ", "\x01SEEN-BY: "})) {
      continue;
    }
    if (control && StartsWithAny(line, {"\x01" "FLAGS ", "\x01" "FLAGS: "})) continue;

    if (!notices_done && !line.starts_with("\x01")) {
      notices_done = true;
      for (const std::string* notice : {&request.notice1, &request.notice2}) {
        if (notice->empty()) continue;
        out.Put("\r");
        out.Put(NoticeLine(request.own_address, *notice) + "\r");
        wrote_line(true);
        out.Put("\r");
      }
    }
    const char lead = line.empty() ? '\0' : UpperCaseChar(line[0]);
    if (lead == 'T' && result->to_line.empty() && StartsWithNoCase(line, "TO: ")) {
      result->to_line = TrimChar(line.substr(4), ' ');
    } else if (lead == 'F' && result->from_line.empty() && StartsWithNoCase(line, "FROM: ")) {
      result->from_line = TrimChar(line.substr(6), ' ');
    }
    out.Put(line);
    if (!continues) out.PutByte('\r');
    if (!line.empty()) wrote_line(!continues);
  }
  out.Seek(last_pos);
  if (!last_ended) out.Put("\r");
}

// The Via, PATH and SEEN-BY lines of a JAM message, from its control-line prefix.
void WriteJamTrace(PacketWriter& out, const std::string& prefix) {
  size_t start = 0;
  while (start < prefix.size()) {
    size_t end = prefix.find('\r', start);
    if (end == std::string::npos) end = prefix.size();
    const std::string l = prefix.substr(start, end - start);
    start = end + 1;
    const size_t blank = l.find(' ');
    if (blank == std::string::npos) continue;
    const std::string rest = l.substr(blank);
    if (StartsWithAny(l, {"\x01VIA ", "\x01VIA: "})) {
      out.Put("\x01Via" + rest + "\r");
    } else if (StartsWithNoCase(l, "\x01PATH: ")) {
      out.Put("\x01PATH:" + rest + "\r");
    } else if (StartsWithNoCase(l, "\x01SEEN-BY: ")) {
      out.Put("SEEN-BY:" + rest + "\r");
    }
  }
}

// Where the append begins in the held packet, by its end mark: known from this run, else the
// packet read through so that a half-written message is cut off rather than appended to. False
// (nothing held any more) when the packet is not one to append to.
bool FindAppendPlace(PacketCache& packet, const std::string& name, uint64_t* mark,
                     bool* zero_before_mark, bool* repaired, PackResult* result) {
  const int64_t size = packet.appending.size;
  *mark = static_cast<uint64_t>(size) - 2;
  *zero_before_mark = true;
  *repaired = false;
  auto known = packet.known_ends.find(name);
  if (known != packet.known_ends.end() && known->second == static_cast<uint64_t>(size)) {
    return true;
  }
  CloseAppendingPacket(packet);
  BufFile& f = *packet.file;
  if (!f.Open(name, OpenMode::kReadWrite)) return Failed(result, f.status());
  PacketLayout layout = ReadPacketLayout(f, static_cast<uint64_t>(size));
  const bool usable = layout.header_ok && !layout.malformed && f.error() == 0;
  const Status read = f.status();
  f.Close();
  if (!read.ok()) return Failed(result, read);
  if (!usable) return Failed(result, Status::Error(kErrInvalidParameter, "damaged packet: " + name));
  *repaired = !layout.well_formed;
  *mark = layout.mark_offset;
  *zero_before_mark = layout.byte_before_mark == 0;
  // Held again for the append; a packet changed meanwhile is left for the next run.
  if (Status held = OpenAppendingPacket(packet, name); !held.ok()) return Failed(result, held);
  if (packet.appending.size != size) {
    return Failed(result, Status::Error(kErrSharingViolation, "changed meanwhile: " + name));
  }
  return true;
}

}  // namespace

bool WritePackedMessage(PacketCache& packet, const PackRequest& request, ControlLineState& lines,
                           const PackClock& clock, PackResult* result) {
  *result = PackResult{};
  MessageBase* base = request.source.base;
  const std::string& name = request.packet_file;
  if (!packet.file || base == nullptr) {
    CloseAppendingPacket(packet);
    return Failed(result, Status::Error(kErrInvalidParameter, "nothing to pack: " + name));
  }
  // The packet held since its check, else opened now; in every case closed before the end.
  // Its size and old time, and the end mark: nothing is written when any of it fails.
  if (!IsAppendingTo(packet, name)) {
    if (Status held = OpenAppendingPacket(packet, name); !held.ok()) return Failed(result, held);
  }
  const int64_t size = packet.appending.size;
  if (size < static_cast<int64_t>(kEmptyPacketSize)) {
    CloseAppendingPacket(packet);
    return Failed(result, Status::Error(kErrInvalidParameter, "too short for a packet: " + name));
  }
  const DosDateTime old_time = packet.appending.kept_stamp != 0
                                   ? packet.appending.kept_stamp
                                   : SecondsToLocalDos(packet.appending.mtime_seconds);
  uint64_t mark = 0;
  bool zero_before_mark = true;
  if (!FindAppendPlace(packet, name, &mark, &zero_before_mark, &result->repaired, result)) {
    CloseAppendingPacket(packet);
    return false;
  }
  packet.known_ends.erase(name);
  const uint64_t start = zero_before_mark ? mark - 1 : mark;

  // The packed-message header.
  PacketWriter out(start);
  if (zero_before_mark) out.PutByte(0);  // in place of the zero byte that stood there
  out.PutWord(kMessageType);
  out.PutWord(request.packed_origin.node);
  out.PutWord(request.packed_destination.node);
  out.PutWord(request.packed_origin.net);
  out.PutWord(request.packed_destination.net);
  const MessageHeader header = base->Header();
  const DateTimeParts date = PackedDate(request.source, &header, clock);
  const uint32_t mask = request.extra_flags | header.flags_mask;
  out.PutWord(base->PacketAttributes());
  out.PutWord(0);  // cost
  out.PutZeroEnded(FormatDateTime(date, kMsgDatePattern));
  out.PutZeroEnded(CutText(header.to_name, 35));
  out.PutZeroEnded(CutText(header.from_name, 35));
  out.PutZeroEnded(CutText(header.subject, 71));

  const bool jam = request.source.kind == kBaseKindJam;
  std::string jam_prefix = request.source.jam_control_prefix;
  if (jam && jam_prefix.empty()) jam_prefix = ReadControlPrefix(*base);
  base->RewindText();
  const uint64_t text_start = out.Pos();
  if (jam) {
    // The addressing lines that a FIDO message carries in its own text.
    const NetAddress& d = request.packed_destination;
    const NetAddress& o = request.packed_origin;
    out.Put("\x01INTL " + FormatAddress3D(d.zone, d.net, d.node) + " " +
            FormatAddress3D(o.zone, o.net, o.node) + "\r");
    if (o.point != 0) out.Put("\x01" "FMPT " + IntToStr(o.point) + "\r");
    if (d.point != 0) out.Put("\x01TOPT " + IntToStr(d.point) + "\r");
  }
  const std::string flags_line = MergedFlagsLine(lines, mask);
  if (!flags_line.empty()) out.Put(flags_line + "\r");
  CopyText(out, request, lines, result);
  if (jam) WriteJamTrace(out, jam_prefix);
  if (request.add_via) {
    out.Put(OwnViaLine(request.own_address, request.via_domain, clock));
    out.Put("\r");
  }

  // The text's NUL and the end mark; the packet ends exactly there.
  const uint64_t text_end = out.Pos();
  const char tail[3] = {0, 0, 0};
  out.Put(std::string_view(tail, 3));
  const uint64_t packet_end = out.Pos();
  const std::string_view bytes = out.Written();

  FileHandle& file = packet.appending.file;
  Status written = PlatformWriteAt(file, bytes.data(), bytes.size(), static_cast<int64_t>(start));
  if (written.ok() && static_cast<uint64_t>(size) > packet_end) {
    written = PlatformTruncate(file, static_cast<int64_t>(packet_end));
  }
  if (!written.ok()) {
    const Status restored = RestoreAppendingPacket(file, mark);
    CloseAppendingPacket(packet);
    return Failed(result, written, restored);
  }
  // The packet carries the date of its oldest message.
  const DosDateTime message_time = PackDosDateTime(date);
  DosDateTime stamp = message_time;
  if (old_time != 0 && message_time != 0 && old_time < message_time) stamp = old_time;
  packet.known_ends[name] = packet_end;
  result->ok = true;
  result->text_bytes = static_cast<uint32_t>(text_end - text_start + 1);
  // Kept open for the next message to it, the time set when it is closed; else set now.
  if (request.keep_open && stamp != 0 && KeepAppendingPacket(packet, stamp)) return true;
  SetFileDate(file, stamp);
  if (Status closed = PlatformClose(&file); !closed.ok()) {
    CloseAppendingPacket(packet);
    packet.known_ends.erase(name);
    result->ok = false;
    result->text_bytes = 0;
    const Status restored = RestorePacket(*packet.file, name, mark);
    return Failed(result, closed, restored);
  }
  CloseAppendingPacket(packet);
  return true;
}

}  // namespace korvane
