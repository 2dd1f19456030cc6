// Text helpers for every part of the system: configuration fields and words, case, trimming,
// padding, the number conversion ParseInt and the hexadecimal writers.
#include "common/strings.h"

#include "common/platform.h"

namespace korvane {

namespace {

// SplitFields does not use this set: fields part at blanks and commas, words at blanks, TABs and
// semicolons.
bool IsWordDelimiter(char c) { return c == ' ' || c == '\t' || c == ';'; }

// Returns -1 for anything that is no hex digit. ParseInt uses it for decimal too and rejects a
// value not below its base, so 'A' gives 10 and fails in base 10.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Fills from the right, four bits at a time, so leading zeros stay and bits above the requested
// digits are dropped: 0x2F with 4 digits gives "002F".
std::string HexDigits(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    value >>= 4;
  }
  return out;
}

}  // namespace

// substr stops at the end of the text by itself, so a shorter text comes back whole.
std::string CutText(std::string_view text, std::size_t width) {
  return std::string(text.substr(0, width));
}

// One pass with three flags. For "a,,b" it records 0, then 2 (the second comma, as nothing came
// since the first), then 3. For "a ,b" the blank before the comma adds no field, because
// comma_field_empty is already false.
FieldIndex SplitFields(std::string_view text, std::size_t max_fields) {
  FieldIndex index;
  auto record = [&](std::size_t pos) {
    // Beyond the limit the scan goes on, but further offsets are dropped.
    if (index.size() < max_fields) index.push_back(pos);
  };
  bool outside_quotes = true;
  bool at_field_start = true;
  bool comma_field_empty = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (outside_quotes) at_field_start = true;
    } else if (c == '"') {
      // Only a quote at the start of a field begins one. A quote inside a field, as in ab"c d",
      // merely switches the grouping, so the blank after c does not split it.
      if (outside_quotes && at_field_start) {
        record(i);
        at_field_start = false;
        comma_field_empty = false;
      }
      outside_quotes = !outside_quotes;
    } else if (c == ',') {
      if (outside_quotes) {
        at_field_start = true;
        if (comma_field_empty) record(i);
        comma_field_empty = true;
      }
    } else if (outside_quotes && at_field_start) {
      record(i);
      at_field_start = false;
      comma_field_empty = false;
    }
  }
  // Covers an empty or all-blank text and one that ends after a comma: "a," gives 0 and 2, the
  // latter being the text's size.
  if (comma_field_empty) record(text.size());
  return index;
}

// The index must come from SplitFields on this same text. An empty field starts on its comma, so
// the loop stops at once and the result is empty; a field with an unclosed quote runs to the end
// of the text.
std::string GetField(std::string_view text, std::size_t n, const FieldIndex& index) {
  if (n == 0 || n > index.size()) return "";
  const std::size_t start = index[n - 1];
  bool outside_quotes = true;
  std::size_t end = start;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '"') {
      outside_quotes = !outside_quotes;
    } else if (outside_quotes && (c == ' ' || c == ',')) {
      break;
    }
  }
  if (start >= text.size()) return "";
  return std::string(text.substr(start, end - start));
}

// The emptiness test is repeated because a lone quote is already gone after the first step.
std::string StripQuotes(std::string_view text) {
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  return std::string(text);
}

std::string BalanceQuotes(std::string_view text) {
  if (text.empty()) return "";
  const bool begins = text.front() == '"';
  const bool ends = text.back() == '"';
  // A lone quote is both first and last character; the size test makes it a pair instead of taking
  // it as balanced.
  if (begins && (!ends || text.size() == 1)) return std::string(text) + '"';
  if (ends && !begins) return '"' + std::string(text);
  return std::string(text);
}

// Empty fields leave only their blank: "a,,b" becomes "a  b", which splits into two fields, not
// three.
std::string JoinFields(std::string_view text, const FieldIndex& index) {
  std::string out;
  for (std::size_t n = 1; n <= index.size(); ++n) {
    if (n > 1) out += ' ';
    out += BalanceQuotes(GetField(text, n, index));
  }
  return CutText(out);
}

std::size_t WordCount(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (char c : text) {
    if (IsWordDelimiter(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
  }
  return count;
}

// Counts runs as WordCount does. In "a ;b" word 2 is ";b", but in "a; b" it is "b", since only the
// character directly before the word is looked at. With n = 0 no count matches and the result is
// empty.
std::string ExtractWord(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWordDelimiter(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t end = i;
    while (end < text.size() && !IsWordDelimiter(text[end])) ++end;
    if (++count == n) {
      std::string word(text.substr(i, end - i));
      if (i > 0 && text[i - 1] == ';') word.insert(word.begin(), ';');
      return word;
    }
    i = end;
  }
  return "";
}

// Plain ASCII arithmetic, the two cases lying 32 apart, so the result does not depend on the
// locale.
char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCaseStr(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCaseChar(c);
  return out;
}

std::string LowerCaseStr(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerCaseChar(c);
  return out;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (UpperCaseChar(text[i]) != UpperCaseChar(prefix[i])) return false;
  }
  return true;
}

bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
  if (!StartsWithNoCase(line, keyword)) return false;
  const std::string_view rest = line.substr(keyword.size());
  // A keyword that ends the line does not match, nor does one whose colon has no blank after it.
  return rest.starts_with(' ') || rest.starts_with(": ");
}

std::string TrimLeftChar(std::string_view text, char c) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == c) ++i;
  return std::string(text.substr(i));
}

std::string TrimRightChar(std::string_view text, char c) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  return std::string(text.substr(0, n));
}

std::string TrimChar(std::string_view text, char c) { return TrimLeftChar(TrimRightChar(text, c), c); }
std::string TrimBlanks(std::string_view text) { return TrimChar(text, ' '); }

std::string PadLeft(std::string_view text, char c, std::size_t width) {
  if (text.size() < width) return std::string(width - text.size(), c) + std::string(text);
  // Keeps the front, not the end: "12345" at width 3 gives "123".
  return std::string(text.substr(0, width));
}

std::string PadRight(std::string_view text, char c, std::size_t width) {
  // Cutting first keeps the subtraction below from wrapping around.
  std::string out(text.substr(0, width));
  out.append(width - out.size(), c);
  return out;
}

std::size_t LastCharPos(char c, std::string_view text) {
  const std::size_t pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : pos + 1;
}

bool ParseInt(std::string_view text, std::int32_t* out) {
  *out = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return false;
  // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" fails.
  // Hexadecimal obeys the same limits: "$FFFFFFFF" fails rather than giving -1.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
    // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    if (magnitude > limit) return false;
  }
  *out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::int32_t StrToIntOrZero(std::string_view text) {
  std::int32_t value = 0;
  // ParseInt skips leading blanks but fails on trailing ones; trimming first lets "12 " give 12.
  if (!ParseInt(TrimBlanks(text), &value)) return 0;
  return value;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }
std::string HexByte(std::uint8_t value) { return HexDigits(value, 2); }
std::string HexWord(std::uint16_t value) { return HexDigits(value, 4); }
std::string HexLong(std::uint32_t value) { return HexDigits(value, 8); }

std::string WithTrailingSlash(std::string_view text) {
  // An empty text stays empty, as a slash added to it would name the root directory.
  if (text.empty() || text.back() == '/') return std::string(text);
  return std::string(text) + '/';
}

std::string CollapseSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Compares with the output, not the input, so a run of any length shrinks to its first slash,
    // also at the start: "//a" becomes "/a".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::string GetEnv(const std::string& name) { return CutText(PlatformGetEnv(name), 254); }

}  // namespace korvane
