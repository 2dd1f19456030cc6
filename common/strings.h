// Text helpers for every part of the system: configuration fields and words, case, trimming,
// padding, the number conversion ParseInt and the hexadecimal writers. Results are cut to 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The longest text a field of ours holds, unless its caller states another width: 255 bytes.
inline constexpr std::size_t kMaxTextLength = 255;

// The text cut to `width` bytes (default 255).
std::string CutText(std::string_view text, std::size_t width = kMaxTextLength);

// ---- Configuration-line fields (blanks and commas separate, double quotes group) ----

// Start offsets (0-based) of the fields of a text, one entry per field; the number of fields is
// its size. An empty field made by a comma starts at that comma; an empty last field starts at
// the end of the text. An empty text has one empty field.
using FieldIndex = std::vector<std::size_t>;

// Splits a text into fields; at most `max_fields` are recorded.
FieldIndex SplitFields(std::string_view text, std::size_t max_fields = kMaxTextLength);
// The n-th field (1-based), quotes included; empty when n is 0 or beyond the last field.
std::string GetField(std::string_view text, std::size_t n, const FieldIndex& index);
// Removes one trailing, then one leading double quote, each if present.
std::string StripQuotes(std::string_view text);
// Adds the missing closing or opening double quote of a half-quoted text.
std::string BalanceQuotes(std::string_view text);
// All fields, each through BalanceQuotes, joined with single blanks.
std::string JoinFields(std::string_view text, const FieldIndex& index);

// ---- Words (delimiters blank, TAB and ';') ----

// Number of maximal runs of non-delimiter characters.
std::size_t WordCount(std::string_view text);
// The n-th word (1-based), with ";" in front when a ';' stands right before it; empty if fewer.
std::string ExtractWord(std::string_view text, std::size_t n);

// ---- Case ----

char UpperCaseChar(char c);                     // a..z to A..Z, other bytes unchanged
char LowerCaseChar(char c);                     // A..Z to a..z, other bytes unchanged
std::string UpperCaseStr(std::string_view text);  // ASCII letters only; bytes >= 128 unchanged
std::string LowerCaseStr(std::string_view text);
bool SameTextNoCase(std::string_view a, std::string_view b);  // equal ignoring ASCII case
bool StartsWithNoCase(std::string_view text, std::string_view prefix);  // ignoring ASCII case
// A control-line keyword: the line begins with keyword + " " or keyword + ": ", case ignored.
bool StartsWithKeyword(std::string_view line, std::string_view keyword);

// ---- Trimming and padding ----

std::string TrimLeftChar(std::string_view text, char c);   // every leading c removed
std::string TrimRightChar(std::string_view text, char c);  // every trailing c removed
std::string TrimChar(std::string_view text, char c);       // both ends
std::string TrimBlanks(std::string_view text);             // TrimChar(text, ' ')
// Shorter than width: c repeated in front up to width; else the first `width` characters.
std::string PadLeft(std::string_view text, char c, std::size_t width);
// The first `width` characters, then c appended up to width.
std::string PadRight(std::string_view text, char c, std::size_t width);
// 1-based position of the last c in text, 0 if none.
std::size_t LastCharPos(char c, std::string_view text);

// ---- Numbers ----

// Signed 32-bit conversion: leading blanks skipped, optional '-' or '+', optional '$' for
// hexadecimal, then at least one digit and nothing else. Empty text, any other character or an
// overflow fails (false; *out is then 0).
bool ParseInt(std::string_view text, std::int32_t* out);
// Blanks trimmed, then ParseInt; 0 when it fails.
std::int32_t StrToIntOrZero(std::string_view text);
std::string IntToStr(std::int64_t value);   // signed decimal, no leading zeros or blanks
std::string HexByte(std::uint8_t value);    // 2 upper-case hex digits
std::string HexWord(std::uint16_t value);   // 4
std::string HexLong(std::uint32_t value);   // 8

// ---- Paths and environment ----

// Appends "/" unless the text is empty or already ends with "/".
std::string WithTrailingSlash(std::string_view text);
// A path with every run of "/" made one: "/var/lib/korvane//netmail" is /var/lib/korvane/netmail.
std::string CollapseSlashes(std::string_view path);
// The value of an environment variable, at most 254 characters; empty when not set.
std::string GetEnv(const std::string& name);

}  // namespace korvane
