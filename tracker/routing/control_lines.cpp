// The control-line reader: sorts each control line of a message by its keyword into the
// per-message record, and works out the next hop of a routing command.
#include "tracker/routing/control_lines.h"

#include "tracker/routing/routing_own.h"

namespace korvane {

namespace {

// Words count from 1 with the keyword as word 1, so fields[n - 1] is where word n begins; the
// words after it are kept too.
std::string FromField(const std::string& line, const FieldIndex& fields, size_t n) {
  if (n == 0 || n > fields.size()) return "";
  return CutText(std::string_view(line).substr(fields[n - 1]));
}

// The destination comes first: "INTL 1:2/3 2:5/6" records 1:2/3. The origin is not stored, but a
// bad one still discards the line. A later valid line replaces an earlier one.
void ReadIntl(ControlLineState& state, const std::string& line) {
  const FieldIndex fields = SplitFields(line);
  if (fields.size() != 3) return;
  const std::string dest = GetField(line, 2, fields);
  const std::string orig = GetField(line, 3, fields);
  if (!IsValidAddress3D(dest) || !IsValidAddress3D(orig)) return;
  NetAddress a;
  if (!ParseAddress(dest, ZeroAddress, &a)) return;
  state.intl_dest = a;
  state.intl_seen = true;
}

// Words 3 and 5 are the addresses; words 2 and 4 are not examined. Both addresses are parsed into
// locals first, so a line that fails halfway leaves an earlier pair intact.
void ReadDomain(ControlLineState& state, const std::string& line) {
  const FieldIndex fields = SplitFields(line);
  if (fields.size() != 5) return;
  const std::string dest = GetField(line, 3, fields);
  const std::string orig = GetField(line, 5, fields);
  if (!IsValidAddress4D(dest) || !IsValidAddress4D(orig)) return;
  NetAddress d, o;
  if (!ParseAddress(dest, ZeroAddress, &d) || !ParseAddress(orig, ZeroAddress, &o)) return;
  state.domain_dest = d;
  state.domain_orig = o;
  state.domain_seen = true;
}

void ReadVia(ControlLineState& state, const Settings& settings, const std::string& line) {
  const FieldIndex fields = SplitFields(line);
  // The first word after the keyword that holds an address stands for the whole line, so via_path
  // gains at most one entry per line.
  for (size_t i = 2; i <= fields.size(); ++i) {
    NetAddress a;
    if (ParseAddressInText(GetField(line, i, fields), &a)) {
      if (!IsOwnAddress(settings, a)) state.foreign_via_seen = true;
      if (settings.CHECKLOOPS) state.via_path.push_back(a);
      return;
    }
  }
  state.foreign_via_seen = true;  // a Via line naming nobody we know is no line of ours
}

void ReadReplyTo(ControlLineState& state, const std::string& line) {
  const FieldIndex fields = SplitFields(line);
  // An address and at least one word of name must follow the keyword: "REPLYTO 2:5/6 Sys Op" gives
  // 2:5/6 and "Sys Op".
  if (fields.size() <= 2) return;
  NetAddress a;
  if (!ParseAddressInText(GetField(line, 2, fields), &a)) return;
  state.reply_to_addr = a;
  state.reply_to_name = FromField(line, fields, 3);
}

void ReadUnpackedFrom(ControlLineState& state, const std::string& line) {
  NetAddress a;
  // The substr stays in range because ReadControlLine has matched the whole prefix first.
  if (ParseAddress(std::string_view(line).substr(kUnpackedFromPrefix.size()), ZeroAddress, &a)) {
    state.unpacked_from = a;
  }
}

}  // namespace

void ResetControlLines(ControlLineState& state) { state = ControlLineState(); }

bool IsRouteLine(std::string_view line) { return StartsWithKeyword(line, "#ROUTE"); }

void CaptureRouteLine(ControlLineState& state, const std::string& line) {
  if (state.route_seen) return;
  const FieldIndex fields = SplitFields(line);
  for (size_t i = 2; i <= fields.size(); ++i) {
    NetAddress a;
    // With zero defaults this only tests that each word is an address; FindRouteHop parses the
    // words again with the origin's defaults. One bad word rejects the line, and a later routing
    // line may still be taken.
    if (!ParseAddress(GetField(line, i, fields), ZeroAddress, &a)) return;
  }
  state.route_seen = true;
  state.route_line = CutText(line);
}

void ReadControlLine(ControlLineState& state, const Settings& settings, const std::string& line) {
  if (IsRouteLine(line)) {
    CaptureRouteLine(state, line);
  } else if (StartsWithKeyword(line, "FLAGS")) {
    // Unlike the routing line, where the first valid one is kept, the last FLAGS line wins.
    state.flags_seen = true;
    state.flags_line = CutText(std::string(1, '\x01') + line);
  } else if (StartsWithKeyword(line, "INTL")) {
    ReadIntl(state, line);
  } else if (StartsWithKeyword(line, "DOMAIN")) {
    ReadDomain(state, line);
  } else if (StartsWithKeyword(line, "VIA")) {
    ReadVia(state, settings, line);
  } else if (StartsWithKeyword(line, "MSGID")) {
    const FieldIndex fields = SplitFields(line);
    // Exactly two words must follow the keyword, else an earlier text stays.
    if (fields.size() == 3) state.msgid_text = FromField(line, fields, 2);
  } else if (StartsWithKeyword(line, "REPLYADDR")) {
    const size_t blank = line.find(' ');
    state.reply_addr_text = CutText(std::string_view(line).substr(blank + 1));
  } else if (StartsWithKeyword(line, "REPLYTO")) {
    ReadReplyTo(state, line);
  } else if (line.compare(0, kUnpackedFromPrefix.size(), kUnpackedFromPrefix) == 0) {
    ReadUnpackedFrom(state, line);
  }
}

void FindRouteHop(ControlLineState& state, const Settings& settings, const NetAddress& origin) {
  if (!state.route_seen) return;
  const size_t words = WordCount(state.route_line);
  size_t i = 2;
  NetAddress hop = ZeroAddress;
  bool foreign = false;
  while (i <= words) {
    NetAddress h;
    if (!ParseAddress(ExtractWord(state.route_line, i), origin, &h)) break;
    // The point goes before the ownership test, so with ROUTE3D the word 2:5/6.7 counts as ours
    // when 2:5/6 is.
    if (settings.ROUTE3D) h.point = 0;
    hop = h;
    if (!IsOwnAddress(settings, h)) {
      foreign = true;
      break;
    }
    ++i;
  }
  // The keyword is word 1: if 2:5/6 is ours, "#ROUTE 2:5/6 2:5/9 2:5/12" stops at i = 3 with hop
  // 2:5/9.
  state.route_word_index = static_cast<uint16_t>(i);
  state.route_hop = hop;
  // A command that names nobody but us, or nobody at all, routes nowhere: it is no command.
  if (!foreign) state.route_seen = false;
}

ControlLineHook MakeControlLineHook(ControlLineState& state, const Settings& settings) {
  return [&state, &settings](const std::string& line) { ReadControlLine(state, settings, line); };
}

}  // namespace korvane
