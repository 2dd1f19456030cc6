// Fuzz target for the address and field parsers of the common library: addresses, masks,
// addresses in kludge text, configuration fields, words and numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/strings.h"
#include "fuzz/fuzz_support.h"

using namespace korvane;

// Seeds are written only when SeedDir gives a directory; otherwise setup succeeds without writing
// any. The 15 texts become seed0 to seed14, numbered by position.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  const char* seeds[] = {"2:5020/1.3@fidonet", "1:234/5", "5020/1", ".7", "*:*/*.*", "2:#/#.#",
                         "MSGID: 2:5020/1.3 12345678", "INTL 1:234/5 2:5020/1",
                         "TOPT 7 #2:5020/1.3", "a \"b c\",d,,e f", "  -$7FFF", "+2147483647",
                         "x;y\tz ;w", "NUL", "65533:65533/65533.65533"};
  int n = 0;
  for (const char* s : seeds) fuzz::WriteSeed(dir, "seed" + std::to_string(n++), s);
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  NetAddress def{2, 5020, 1, 0};
  NetAddress a;
  if (ParseAddress(text, def, &a)) {
    // A parsed address prints and parses back to itself.
    NetAddress back;
    // Both parses get the same def, so a part the text leaves to the default cannot make the round
    // trip differ.
    if (!ParseAddress(FormatAddress(a), def, &back) || !(back == a)) abort();
  }
  // The result is ignored on purpose of coverage: FormatAddressMask must also cope with whatever a
  // holds after a rejected mask.
  ParseAddressMask(text, def, false, &a);
  FormatAddressMask(a);
  ParseAddressMask(text, def, true, &a);
  FormatAddressMask(a);
  // The range is checked only on success, since a rejected text promises nothing about a.
  if (ParseAddressInText(text, &a) &&
      (a.zone > kMaxAddressField || a.net > kMaxAddressField || a.node > kMaxAddressField ||
       a.point > kMaxAddressField)) {
    abort();
  }
  if (ParseAddress(text, def, &a) &&
      (a.zone > kMaxAddressField || a.net > kMaxAddressField || a.node > kMaxAddressField ||
       a.point > kMaxAddressField)) {
    abort();
  }
  IsValidAddress3D(text);
  IsValidAddress4D(text);

  FieldIndex index = SplitFields(text);
  // Even an empty text must give at least one field.
  if (index.empty() || index.size() > kMaxTextLength) abort();
  for (size_t i = 0; i < index.size(); ++i) {
    // An offset equal to text.size() is allowed, and neighbours may be equal, but offsets must
    // never go backwards.
    if (index[i] > text.size() || (i > 0 && index[i] < index[i - 1])) abort();
  }
  // Runs past the last field: an index of 3 entries is asked for fields 0 to 4.
  for (size_t n = 0; n <= index.size() + 1; ++n) {
    std::string f = GetField(text, n, index);
    BalanceQuotes(f);
    StripQuotes(f);
  }
  JoinFields(text, index);
  FieldIndex few = SplitFields(text, 3);
  for (size_t n = 0; n <= few.size() + 1; ++n) GetField(text, n, few);
  // An index made for another text must not lead outside the shorter one.
  if (!text.empty()) {
    // Offsets in index may reach text.size(), which is beyond the end of this half.
    std::string_view shorter = text.substr(0, text.size() / 2);
    for (size_t n = 0; n <= index.size(); ++n) GetField(shorter, n, index);
  }

  size_t words = WordCount(text);
  // Words count from 1, so with 2 words numbers 0 and 3 must give an empty string and 1 and 2 must
  // not. The cap of 300 bounds the work on long inputs.
  for (size_t n = 0; n <= words + 1 && n < 300; ++n) {
    const std::string w = ExtractWord(text, n);
    if ((n == 0 || n > words) != w.empty()) abort();
    for (size_t i = 0; i < w.size(); ++i) {
      // A semicolon may only open a word; later in one it is an error, as a blank or tab is
      // anywhere.
      if (w[i] == ' ' || w[i] == '\t' || (w[i] == ';' && i > 0)) abort();
    }
  }

  // Starts at 0 because a failed ParseInt must leave 0 here, which the else branch checks.
  int32_t v = 0;
  if (ParseInt(text, &v)) {
    int32_t back = 0;
    if (!ParseInt(IntToStr(v), &back) || back != v) abort();
  } else if (v != 0) {
    abort();
  }
  // From here on results are dropped; these calls only have to return normally.
  StrToIntOrZero(text);
  UpperCaseStr(text);
  TrimBlanks(text);
  PadLeft(text, ' ', 10);
  PadRight(text, ' ', 10);
  LastCharPos(',', text);
  return 0;
}
