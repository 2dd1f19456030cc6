// The value forms of the configuration file, each a small parser that says whether the text
// fits; the keyword handlers combine them.
#include "tracker/config/config_values.h"

#include <algorithm>
#include <utility>

#include "common/platform.h"
#include "common/strings.h"

namespace korvane {

namespace {

// The order carries meaning: a digit selects a prefix of this string, so moving a character
// changes what the digits stand for. It is also the set allowed in the quoted form. Its seven
// characters match the digits 0 to 6, and a change in length needs the digit test in
// ParseLogLevelValue changed too.
constexpr std::string_view kLogLevelChars = "!*+:# >";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lets a parser report and return in one statement. The reason is dropped when the caller passed
// no place for it.
bool Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

int FloorMod(int value, int period) {
  // In C++ the remainder takes the sign of the value: -4 % 48 is -4, and adding the period gives
  // 44.
  int r = value % period;
  return r < 0 ? r + period : r;
}

bool ParseBooleanValue(std::string_view text, bool* out) {
  const std::string v = UpperCaseStr(TrimBlanks(text));
  if (v == "YES" || v == "ON" || v == "1" || v == "TRUE") {
    *out = true;
    return true;
  }
  if (v == "NO" || v == "OFF" || v == "0" || v == "FALSE") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseIntegerValue(std::string_view text, int32_t* out) { return ParseInt(text, out); }

// Keeps the low 16 bits instead of refusing larger numbers, so 65538 comes out as 2.
bool ParseWordValue(std::string_view text, uint16_t* out) {
  int32_t v = 0;
  // Word values are parts of a line split at commas: "2 , 9:30" names zone 2.
  if (!ParseInt(TrimBlanks(text), &v)) return false;
  *out = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
  return true;
}

std::string DirectoryValue(std::string_view text) {
  return WithTrailingSlash(CollapseSlashes(StripQuotes(TrimBlanks(text))));
}

bool ParseFileNameValue(std::string_view text, std::string* out) {
  *out = CollapseSlashes(StripQuotes(TrimBlanks(text)));
  return !out->empty();
}

bool ParseFilePathValue(std::string_view text, std::string* out, std::string* why) {
  if (!ParseFileNameValue(text, out)) return Refuse(why, "a file name is missing");
  PathInfo info;
  // A path that cannot be looked up passes, which lets the settings name a file that does not
  // exist yet.
  if (PlatformStatPath(*out, &info).ok() && info.is_directory) {
    return Refuse(why, *out + " is a folder, not a file");
  }
  return true;
}

// The forbidden characters are looked for before the cut, so one beyond the eighth character still
// refuses the name. "longdomainname" is stored as "longdoma", and an empty text is accepted.
bool ParseDomainValue(std::string_view text, std::string* out) {
  const std::string v = TrimBlanks(text);
  if (v.find_first_of(" .,@") != std::string::npos) return false;
  *out = CutText(v, 8);
  return true;
}

bool ParseBaseTypeValue(std::string_view text, uint8_t* out) {
  const std::string v = UpperCaseStr(TrimBlanks(text));
  if (v == "FIDO") {
    *out = AreaRecord::kFido;
  } else if (v == "JAM") {
    *out = AreaRecord::kJam;
  } else {
    return false;
  }
  return true;
}

bool ParsePacketTypeValue(std::string_view text, uint8_t* out) {
  const std::string v = TrimBlanks(text);
  if (v == "2.0") {
    *out = LinkRecord::kType20;
  } else if (v == "2+") {
    *out = LinkRecord::kType2Plus;
  } else if (v == "2.2") {
    *out = LinkRecord::kType22;
  } else {
    return false;
  }
  return true;
}

bool ParseStatSelectorValue(std::string_view text, uint8_t* out) {
  const std::string v = UpperCaseStr(TrimBlanks(text));
  if (v == "ORIG") {
    *out = StatRecord::kOrig;
  } else if (v == "DEST") {
    *out = StatRecord::kDest;
  } else if (v == "PACK") {
    *out = StatRecord::kPack;
  } else {
    return false;
  }
  return true;
}

bool ParseLogLevelValue(std::string_view text, std::string* out) {
  // Digit 3 takes the first four characters, "!*+:".
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') {
    *out = std::string(kLogLevelChars.substr(0, static_cast<size_t>(text[0] - '0') + 1));
    return true;
  }
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  // Quotes are needed because a blank is itself a level character.
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    std::string levels;
    for (char c : text.substr(1, text.size() - 2)) {
      if (kLogLevelChars.find(c) == std::string_view::npos) return false;
      // Repeats are dropped and the written order is kept: "!!*" becomes "!*".
      if (levels.find(c) == std::string::npos) levels += c;
    }
    *out = levels;
    return true;
  }
  return false;
}

bool ParseZmhTime(std::string_view text, int32_t utc_offset, uint8_t* slot, std::string* why) {
  std::string v = TrimBlanks(text);
  bool utc = false;
  if (!v.empty() && v[0] == '*') {
    utc = true;
    v.erase(0, 1);
  }
  std::string hours = v;
  std::string minutes;
  const size_t colon = v.find(':');
  if (colon != std::string::npos) {
    hours = v.substr(0, colon);
    minutes = v.substr(colon + 1);
    if (minutes != "00" && minutes != "30") return Refuse(why, "minutes must be 00 or 30");
  }
  if (hours.empty() || hours.size() > 2 || !std::all_of(hours.begin(), hours.end(), IsDigit)) {
    return Refuse(why, "the time must be [*]hh[:00|:30]");
  }
  const int h = std::stoi(hours);
  if (h > 23) return Refuse(why, "hours must be 0 to 23");
  int s = h * 2 + (minutes == "30" ? 1 : 0);
  *slot = utc ? static_cast<uint8_t>(s) : LocalSlotToUtc(s, utc_offset);
  return true;
}

uint8_t LocalSlotToUtc(int slot, int32_t utc_offset) {
  return static_cast<uint8_t>(FloorMod(slot + utc_offset / 1800, 48));
}

// Checks everything in a local array and fills the caller's table at the very end, so a refused
// line leaves the extensions in use unchanged.
bool ParseFlavorExtensions(std::string_view text, ExtensionTable* out, std::string* why) {
  const FieldIndex index = SplitFields(text);
  // Each flavour's packet extension at its written position, then its flow-file extension at
  // kFlavourCount plus that position.
  constexpr size_t kFields = 2 * kFlavourCount;
  if (index.size() != kFields) {
    return Refuse(why, "ten extensions expected: five for packets, then five for flow files");
  }
  std::string fields[kFields];
  for (size_t i = 0; i < kFields; ++i) {
    // GetField counts from 1. Upper-casing here makes the comparisons below ignore case.
    fields[i] = UpperCaseStr(GetField(text, i + 1, index));
    // An empty extension or one with a path or wildcard character would give outbound names
    // that no mailer picks up.
    if (fields[i].empty() || fields[i].size() > 3 ||
        fields[i].find_first_of("/\\.\"*? ") != std::string::npos) {
      return Refuse(why, "extension \"" + fields[i] +
                             "\" must be 1 to 3 characters without path or wildcard characters");
    }
  }
  for (const FlavourProperties& a : kFlavours) {
    const std::string& packet = fields[a.written_position];
    // A flavour that is not repacked keeps a packet extension of its own, or the repacking
    // would take its packets too.
    for (const FlavourProperties& b : kFlavours) {
      // Repacked flavours may share a packet extension among themselves. The outer loop visits all
      // flavours, so a clash with one that is not repacked is found from the other side.
      if (!b.repacked && b.flavour != a.flavour && packet == fields[b.written_position]) {
        return Refuse(why, "the " + std::string(b.name) + " packet extension " + packet +
                               " is used by another flavour");
      }
    }
    for (size_t j = kFlavourCount; j < kFields; ++j) {
      if (packet == fields[j]) {
        return Refuse(why, "extension " + packet + " is used for packets and flow files");
      }
    }
  }
  ExtensionTable table;
  // The fields are in written order but the table is indexed by the enum value, so each flavour's
  // written_position has to translate between them.
  for (const FlavourProperties& p : kFlavours) {
    table.packet[static_cast<int>(p.flavour)] = fields[p.written_position];
    table.flow[static_cast<int>(p.flavour)] = fields[kFlavourCount + p.written_position];
  }
  *out = table;
  return true;
}

}  // namespace korvane
