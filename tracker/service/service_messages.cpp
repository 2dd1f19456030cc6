// Writing bounces and receipts into the dynamic base: addressing (gateway replies included),
// header and control lines, greeting, the texts of each kind, the quotation and the signature.
#include "tracker/service/service_messages.h"

#include <algorithm>

#include "common/files.h"
#include "common/log.h"
#include "common/platform.h"
#include "tracker/core/end_run.h"
#include "tracker/core/run_context.h"

namespace korvane {

namespace {

// Name and address are padded to this width so the dates of the From and To lines fall under each
// other. The label takes 7 characters, so a date begins after 56; a longer name is not cut here
// and pushes its date to the right.
constexpr size_t kHeaderNameWidth = 49;
constexpr size_t kRuleWidth = 76;
// The limit handed to ReadLine for each line of the quoted text.
constexpr int kQuoteLineMax = 78;
constexpr char kPrettyRule = '\xC4';
constexpr std::string_view kSkippedText = "[message text skipped]";

// Only lengthens: a text already at or over the width comes back whole.
std::string PadTo(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Reads the hexadecimal number kept in the serial file, in either letter case. Nothing but digits,
// more than 8 of them, or a foreign character gives false and leaves *value alone; 8 digits are
// the most that fit in 32 bits.
bool ParseSerial(const std::string& text, uint32_t* value) {
  std::string digits = TrimBlanks(TrimRightChar(TrimRightChar(text, '\n'), '\r'));
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    // Each digit moves the earlier ones up four bits: "1A" gives 1, then 16 + 10 = 26.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Message dates in quotations are worked out against the start of the run, not the moment of
// quoting.
PackClock YearsOf(RunContext& ctx) { return PackClockOfRunStart(ctx.state.run_start, &ctx.tz); }

}  // namespace

// Gives a serial even when the file cannot be used; the failure waits in serial.error for
// StartServiceMessage to report. Example: with next at 0x100 and 0x105 stored by another task, the
// result is 0x106, that is what the file then holds, and next becomes 0x107.
uint32_t NextMsgidSerial(MsgidSerial& serial, const LocalClock& clock) {
  // The clock counts only at the first call; after that the run goes on from its own last serial,
  // so two messages in the same clock tick still differ.
  uint32_t candidate = serial.started ? serial.next : static_cast<uint32_t>(NowDos(clock));
  if (!serial.file_name.empty()) {
    FileHandle file;
    const Status opened = FileExists(serial.file_name)
                              ? OpenRetry(serial.file_name, OpenMode::kReadWrite, &file)
                              : CreateRetry(serial.file_name, &file);
    if (opened.ok()) {
      // The file stays locked from the read to the write, so tasks sharing it never collide.
      char buffer[32] = {};
      size_t got = 0;
      uint32_t stored = 0;
      // A new, empty or unreadable file fails one of these tests and the candidate stands. A
      // stored FFFFFFFF wraps to 0 when raised by one, which is not larger, so the candidate
      // stands then too.
      if (SeekFile(file, 0).ok() && ReadRetry(file, buffer, sizeof buffer - 1, &got).ok() &&
          ParseSerial(std::string(buffer, got), &stored) && stored + 1 > candidate) {
        candidate = stored + 1;
      }
      std::string text = HexLong(candidate) + "\r\n";
      // Written over the old content from the start, then cut to the new length, so that nothing
      // of a longer earlier content is left behind the number.
      Status written = SeekFile(file, 0);
      if (written.ok()) written = WriteRetry(file, text.data(), text.size());
      if (written.ok()) written = TruncateFile(file, static_cast<int64_t>(text.size()));
      // The file is closed whether or not the write went well, since closing ends the hold on it;
      // the close result counts only when no earlier step failed.
      const Status closed = CloseFile(file);
      if (written.ok()) written = closed;
      // The first failure is kept; later ones do not replace it until it has been reported.
      if (!written.ok() && serial.error.ok()) serial.error = written;
    } else if (serial.error.ok()) {
      serial.error = opened;
    }
  }
  serial.started = true;
  serial.next = candidate + 1;
  return candidate;
}

// Builds the four lines without touching the message: the header comes from the source's base, so
// that base must still stand at the message described. The addresses are passed in by the caller
// rather than taken from the header.
HeaderBlock FormatHeaderBlock(const MessageSource& source, const NetAddress& origin,
                              const NetAddress& destination, const NetAddress& via,
                              bool pretty_mail, size_t max_length, const PackClock& years) {
  const MessageHeader header = source.base->Header();
  DateTimeParts first;
  DateTimeParts second;
  // JAM supplies both dates as Unix times. For other bases the From line shows the date of the
  // message and the To line the date of its file.
  if (source.kind == kBaseKindJam) {
    first = UnixToParts(source.jam_date_written);
    second = UnixToParts(source.jam_date_processed);
  } else {
    first = PackedMessageDate(source, years);
    second = UnpackDosDateTime(source.file_date);
  }
  std::string via_text;
  // Only net and node of the hop are shown, so a hop that differs from the destination just in
  // zone or point still gets a " via ".
  if (!SameAddress(via, destination)) {
    via_text = " via " + IntToStr(via.net) + "/" + IntToStr(via.node);
  }
  HeaderBlock h;
  h.from_line = "From : " +
                PadTo(header.from_name + ", " + FormatAddress(origin), kHeaderNameWidth) +
                FormatDateTime(first, kTrafficDatePattern);
  h.to_line = "To   : " +
              PadTo(header.to_name + ", " + FormatAddress(destination) + via_text,
                    kHeaderNameWidth) +
              FormatDateTime(second, kTrafficDatePattern);
  h.subject_line = "Subj : " + header.subject;
  h.rule_line = std::string(kRuleWidth, pretty_mail ? kPrettyRule : '-');
  // Cutting comes last, so in an overlong line the date at the end is lost first.
  h.from_line = CutText(h.from_line, max_length);
  h.to_line = CutText(h.to_line, max_length);
  h.subject_line = CutText(h.subject_line, max_length);
  h.rule_line = CutText(h.rule_line, max_length);
  return h;
}

// Leaves sm.current set only when it returns 0. On a failure sm.current stays empty,
// WriteServiceLine and QuoteAnswered do nothing, and sm.error holds the reason. On success the
// caller adds its lines and must end with FinishServiceMessage.
uint32_t StartServiceMessage(ServiceMessages& sm, RunContext& ctx, const ServiceRequest& r) {
  // A message left open by an earlier start is dropped here.
  sm.current.reset();
  // Mail for a one-word name (a program's) goes to the SysOp.
  std::string addressee = r.to_name;
  // An empty name has no space either and so also becomes "SysOp".
  if (r.to_sysop || addressee.find(' ') == std::string::npos) addressee = "SysOp";
  // A reply through a gateway goes to the gateway; its text names the address behind it.
  bool gateway = !r.replyaddr_text.empty() && !r.replyto_name.empty();
  // The part before the first '@' is replaced, so "user@host" becomes "postmaster@host". A text
  // with no '@', with nothing after it, or with a space in it is kept as it stands.
  std::string replyaddr = r.replyaddr_text;
  if (gateway) {
    size_t at = replyaddr.find('@');
    if (at != std::string::npos && at + 1 < replyaddr.size() &&
        replyaddr.find(' ') == std::string::npos) {
      replyaddr = CutText("postmaster" + replyaddr.substr(at));
    }
  }
  // The screen and the log say whom the message is for.
  std::string shown = gateway ? replyaddr + " (" + FormatAddress(r.replyto_address) + ")"
                              : FormatAddress(r.to_address);
  ConsoleWriteLine("Generating a message to " + shown);
  LogLine(ctx.log, ':', "Generating a message to " + shown);

  // A new message in the dynamic base of the sending address's zone.
  sm.error = Status();
  // Every early exit goes through here, so the status returned and the reason in sm.error are set
  // together.
  const auto failed = [&](Status why) {
    sm.error = std::move(why);
    return kStatusDynamicBase;
  };
  // Both an empty factory and one that returns no object end in the same failure.
  std::unique_ptr<MessageBase> base = sm.make_base ? sm.make_base(r.own_address.zone) : nullptr;
  if (!base) return failed(Status::Error(kStatusDynamicBase, "no dynamic base"));
  base->SetPath(ctx.settings.DYNAMICPATH);
  if (Status prepared = base->Prepare(); !prepared.ok()) return failed(prepared);
  base->SetMode(MessageMode::kNetmail);
  if (Status created = base->CreateMessage(); !created.ok()) return failed(created);

  // Its header: from the tracker, local, killed once sent.
  DosDateTime now = NowDos();
  // Starts from the header the new message already has and changes only the fields below.
  MessageHeader header = base->Header();
  header.from_name = std::string(kServiceFromName);
  header.to_name = gateway ? r.replyto_name : addressee;
  header.origin = r.own_address;
  header.destination = gateway ? r.replyto_address : r.to_address;
  header.subject = r.subject;
  header.date = DosDateText(now);
  header.time = DosTimeText(now).substr(0, 5);
  header.SetAttribute(Attribute::kKillSent, true);
  header.SetAttribute(Attribute::kLocal, true);
  header.SetAttribute(Attribute::kIsReturnReceipt, r.receipt);
  if (Status written = base->WriteHeader(header); !written.ok()) {
    IgnoreStatus(base->Close(), "the header's failure is the one reported");
    return failed(written);
  }

  // Its control lines: FLAGS, a fresh MSGID, and REPLY when it answers a message.
  if (r.flags_mask != 0) {
    // The literal is in two parts because 'F' is a hexadecimal digit: written as one, the escape
    // would take it in and the control character would be wrong. MSGID and REPLY start with
    // letters that are not, so they need no split.
    std::string flags = "\x01" "FLAGS";
    // Bit n of the mask stands for FlagsCode(n); a mask of 5 adds codes 0 and 2, in that order.
    for (int bit = 0; bit < kFlagsCodeCount; ++bit) {
      if (r.flags_mask & (1u << bit)) flags += " " + FlagsCode(bit);
    }
    base->WriteControlLine(flags);
  }
  base->WriteControlLine("\x01MSGID: " + FormatAddress(r.own_address) + " " +
                         HexLong(NextMsgidSerial(sm.serial)));
  if (!sm.serial.error.ok()) {
    // The message goes on with its serial; a later one may be given the same, so the run says so.
    const std::string text = "Can't write " + sm.serial.file_name + ReasonSuffix(sm.serial.error);
    ConsoleWriteLine(text + "\a");
    LogLine(ctx.log, '!', text);
    // The message itself is still written; only the exit code of the run shows that the serial
    // could not be kept.
    RaiseExitFloor(ctx, kExitMailUnwritten);
    // Cleared once told, so the same failure is not reported again with the next message, while a
    // new one is.
    sm.serial.error = Status();
  }
  if (!r.msgid_text.empty()) base->WriteControlLine(CutText("\x01REPLY: " + r.msgid_text));

  // The text opens with a greeting (and the gateway's TO: line); the caller writes the rest.
  if (gateway) {
    base->WriteLine(CutText("TO: " + replyaddr));
    base->WriteLine("");
    base->WriteLine("Hi!");
  } else {
    // Greets by the first word: "John Smith" gets "Hi John!", and a program's mail "Hi SysOp!".
    base->WriteLine("Hi " + ExtractWord(addressee, 1) + "!");
  }
  base->WriteLine("");
  // Handed over only after the header and greeting are in.
  sm.current = std::move(base);
  return 0;
}

void WriteServiceLine(ServiceMessages& sm, const std::string& line) {
  if (sm.current) sm.current->WriteLine(line);
}

// Copies the answered message into the open service message, reading its text from the beginning
// and so moving the read position of the scanned base. Full quoting takes every line; otherwise
// control, tear and origin lines are kept, with the first non-blank line after each run of them.
void QuoteAnswered(ServiceMessages& sm, RunContext& ctx, const AnsweredMessage& answered,
                   bool full_quoting) {
  if (!sm.current) return;
  MessageBase& base = *answered.source.base;
  base.RewindText();
  HeaderBlock h = FormatHeaderBlock(answered.source, answered.origin, answered.destination,
                                    answered.packed_destination, ctx.settings.PRETTYMAIL,
                                    kHeaderBlockWidth, YearsOf(ctx));
  for (const std::string* l : {&h.rule_line, &h.from_line, &h.to_line, &h.subject_line}) {
    // The title goes above the first rule only; the rule is written again below the subject and
    // after the text.
    if (l == &h.rule_line) {
      WriteServiceLine(sm, "");
      WriteServiceLine(sm, "Original message:");
      WriteServiceLine(sm, "");
    }
    WriteServiceLine(sm, *l);
  }
  WriteServiceLine(sm, h.rule_line);

  // Starts true so that the first non-blank text line is shown even when no marked line comes
  // before it.
  bool after_marked = true;
  bool shown = false;
  std::string line;
  while (!base.EndOfText()) {
    base.ReadLine(kQuoteLineMax, &line);
    if (line.empty() && base.EndOfText()) break;  // the text's own last line end
    bool marked = false;
    // Marked lines are altered so that they cannot pass for the new message's own: Ctrl-A becomes
    // '@', "---" becomes "-+-" and " * Origin:" becomes " + Origin:". This happens in full quoting
    // too.
    if (!line.empty() && line[0] == kCtrlA) {
      line[0] = '@';
      marked = true;
    } else if (line.rfind("---", 0) == 0 || line.rfind(" * Origin:", 0) == 0) {
      line[1] = '+';
      marked = true;
    }
    if (full_quoting) {
      WriteServiceLine(sm, line);
      continue;
    }
    // Reached by the line after a shown one, so the notice appears once per gap. The text "Hello",
    // "How are you?", "Bye", "--- x" gives "Hello", the notice, "-+- x"; "Bye" goes without a
    // second notice, and "Hello" followed at once by "--- x" gets none.
    if (!marked && shown) WriteServiceLine(sm, std::string(kSkippedText));
    shown = false;
    if (marked) {
      WriteServiceLine(sm, line);
      after_marked = true;
    } else if (!line.empty() && after_marked) {
      WriteServiceLine(sm, line);
      after_marked = false;
      shown = true;
    }
  }
  WriteServiceLine(sm, h.rule_line);
}

// Signs, stores and closes the message. Without an open one it returns the failure status and
// leaves sm.error as the failed start set it.
uint32_t FinishServiceMessage(ServiceMessages& sm) {
  if (!sm.current) return kStatusDynamicBase;
  MessageBase& base = *sm.current;
  base.WriteLine("");
  // The blanks inside the text count towards the width, so "Sincerely," ends five columns left of
  // the name below it.
  base.WriteLine(PadLeft("Sincerely,     ", ' ', kRuleWidth));
  base.WriteLine(PadLeft("Korvane.", ' ', kRuleWidth));
  base.WriteLine("--- " + std::string(kProgramId) + "/beta");
  const Status stored = base.FinishMessage();
  // Closed even when storing failed; the storing failure is then the one kept in sm.error.
  const Status closed = base.Close();
  sm.current.reset();
  sm.error = stored.ok() ? closed : stored;
  return sm.error.ok() ? 0 : kStatusDynamicBase;
}

// Turns the answered message round: its origin becomes the addressee and our address the sender.
// The name is read from the base at this moment, so the base must still stand at that message.
// Subject, receipt and flags keep their defaults for the caller to set.
ServiceRequest ServiceRequestFor(const NetAddress& own_address, const AnsweredMessage& answered,
                                 const ControlLineState& lines) {
  ServiceRequest r;
  r.own_address = own_address;
  r.to_address = answered.origin;
  r.to_name = answered.source.base->Header().from_name;
  r.msgid_text = lines.msgid_text;
  r.replyaddr_text = lines.reply_addr_text;
  r.replyto_address = lines.reply_to_addr;
  r.replyto_name = lines.reply_to_name;
  r.to_sysop = answered.program;
  return r;
}

uint32_t WriteLoopBounce(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                         const AnsweredMessage& answered, const ControlLineState& lines,
                         const NetAddress& intl_dest) {
  ServiceRequest r = ServiceRequestFor(own_address, answered, lines);
  r.subject = "LOOP DETECTED";
  // Widens the choice made by ServiceRequestFor: a looping receipt is answered to the SysOp as
  // well.
  r.to_sysop = answered.program || answered.return_receipt;
  uint32_t status = StartServiceMessage(sm, ctx, r);
  if (status != 0) return status;
  WriteServiceLine(sm, "Loop detected while intelligent loop checking of your message to " +
                           FormatAddress(intl_dest) + ". Message was bounced.");
  QuoteAnswered(sm, ctx, answered, true);
  return FinishServiceMessage(sm);
}

uint32_t WriteBadDestinationBounce(ServiceMessages& sm, RunContext& ctx,
                                   const NetAddress& own_address, const AnsweredMessage& answered,
                                   const ControlLineState& lines, const std::string& reason,
                                   const NetAddress& destination, bool zone_gated,
                                   const std::vector<std::string>& nodelist_names) {
  ServiceRequest r = ServiceRequestFor(own_address, answered, lines);
  // The limits fit the longest reason exactly: "Message to INCORRECT" has 20 characters and "
  // system, " brings it to 29. The address is added afterwards and is not cut here.
  std::string subject = CutText("Message to " + reason, 20);
  subject = CutText(subject + " system, ", 29);
  r.subject = subject + FormatAddress(destination);
  uint32_t status = StartServiceMessage(sm, ctx, r);
  if (status != 0) return status;
  std::string dest = FormatAddress(destination);
  // An incorrect address is not a matter of the nodelist, so no nodelists are named.
  if (reason == "INCORRECT") {
    WriteServiceLine(sm, "The destination address of your message, " + dest + ", is incorrect.");
  } else {
    // The zone gate is tested first, so a gated message is described by its gate whatever the
    // point number. Otherwise a point is judged by its boss node.
    std::string description = zone_gated             ? "zonegate"
                              : destination.point == 0 ? "destinator"
                                                       : "bossnode of the destinator";
    // Any reason but "DOWN" reads as not listed.
    WriteServiceLine(sm, "The " + description + " of your message, " + dest + ", is " +
                             (reason == "DOWN" ? "marked Down" : "not listed") +
                             " in my nodelist" + (nodelist_names.size() > 1 ? "s" : "") + ":");
    WriteServiceLine(sm, "");
    for (const std::string& name : nodelist_names) WriteServiceLine(sm, " * " + name);
  }
  WriteServiceLine(sm, "");
  WriteServiceLine(sm, "Message was bounced.");
  QuoteAnswered(sm, ctx, answered, true);
  return FinishServiceMessage(sm);
}

uint32_t WriteAuditReceipt(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                           const AnsweredMessage& answered, const ControlLineState& lines,
                           const NetAddress& hop) {
  ServiceRequest r = ServiceRequestFor(own_address, answered, lines);
  r.subject = "Audit request receipt";
  // Sets the return-receipt attribute in the header of the new message.
  r.receipt = true;
  uint32_t status = StartServiceMessage(sm, ctx, r);
  if (status != 0) return status;
  // A null hop means the message was packed to nowhere, which the receipt says in words of its own
  // instead of printing the null address.
  std::string via = SameAddress(hop, NullAddress) ? "\\dev\\nul" : FormatAddress(hop);
  WriteServiceLine(sm, "Your message was successfully packed via " + via + ".");
  QuoteAnswered(sm, ctx, answered, ctx.settings.ARQFULLQUOTING);
  return FinishServiceMessage(sm);
}

uint32_t WritePingReply(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                        const AnsweredMessage& answered, const ControlLineState& lines,
                        const std::string& utc_time) {
  ServiceRequest r = ServiceRequestFor(own_address, answered, lines);
  r.subject = "PING reply from " + FormatAddress(own_address);
  uint32_t status = StartServiceMessage(sm, ctx, r);
  if (status != 0) return status;
  WriteServiceLine(sm, "Your PING reached " + FormatAddress(own_address) + " on " + utc_time +
                           " UTC.");
  WriteServiceLine(sm, "The Via lines of the original below show the way it took.");
  // Quoted in full whatever ARQFULLQUOTING says; that setting governs audit receipts only.
  QuoteAnswered(sm, ctx, answered, true);
  return FinishServiceMessage(sm);
}

uint32_t WriteTraceNotice(ServiceMessages& sm, RunContext& ctx, const NetAddress& own_address,
                          const AnsweredMessage& answered, const ControlLineState& lines,
                          const std::string& utc_time, const NetAddress& hop,
                          const std::string& flavour) {
  ServiceRequest r = ServiceRequestFor(own_address, answered, lines);
  r.subject = "PING passed " + FormatAddress(own_address);
  uint32_t status = StartServiceMessage(sm, ctx, r);
  if (status != 0) return status;
  WriteServiceLine(sm, "Your PING to " + FormatAddress(answered.destination) + " passed " +
                           FormatAddress(own_address) + " on " + utc_time + " UTC.");
  WriteServiceLine(sm, "It goes on to " + FormatAddress(hop) + " (" + flavour + ").");
  // The short quotation still carries the control lines of the PING, but only samples of its text.
  QuoteAnswered(sm, ctx, answered, false);
  return FinishServiceMessage(sm);
}

// Shows and logs the problem, then decides on the bounce: false when the origin failed the check
// too, as the answer would have to go there, and false for mail from our own address.
bool ReportBadDestination(RunContext& ctx, const NetAddress& origin, const NetAddress& intl_dest,
                          bool zone_gated, const std::string& dest_reason,
                          const std::string& origin_reason, bool origin_is_own) {
  std::string text = "Msg " + FormatAddress(origin) + ctx.settings.arrow +
                     FormatAddress(intl_dest) + " : the " +
                     (zone_gated ? "zonegate" : "destinator") + " is " + dest_reason;
  ConsoleWriteLine(text);
  LogLine(ctx.log, '!', text);
  if (!origin_reason.empty()) {
    std::string also = "... but the originator is " + origin_reason;
    ConsoleWriteLine(also + " too");
    // The cuts fit the longest reason: "... but the originator is INCORRECT" has 35 characters,
    // and " too" makes 39.
    LogLine(ctx.log, '!', CutText(CutText(also, 35) + " too", 39));
    return false;
  }
  return !origin_is_own;
}

}  // namespace korvane
