// Console output: lines to stdout, flushed at once; the code-page-866 pseudo-graphics of the
// pretty screens become Unicode box drawing on a UTF-8 console.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/platform.h"

namespace korvane {

namespace {

// Unicode code points of the code-page-866 bytes 0xB0 to 0xDF (shades, lines, blocks).
constexpr char16_t kBoxDrawing[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0..B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8..BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0..C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8..CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0..D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8..DF
};

void AppendUtf8(std::string* out, char16_t cp) {
  // Every code point here lies in 0x0800..0xFFFF: three bytes.
  out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Length of the well-formed UTF-8 sequence of two to four bytes that starts at text[i], else 0.
// Names and paths typed in UTF-8 ("/home/j\xC3\xB6rg") are shown as they are; only bytes that
// cannot be UTF-8 there are our pseudo-graphics.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool MentionsUtf8(const std::string& value) {
  std::string lower;
  for (char c : value) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

void WriteOut(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

bool ConsoleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return MentionsUtf8(v);
  }
  return false;
}

std::string ConsoleTranslate(const std::string& text, bool utf8) {
  if (!utf8) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t sequence = Utf8SequenceAt(text, i);
    if (sequence != 0) {
      out.append(text, i, sequence);
      i += sequence - 1;
      continue;
    }
    const char ch = text[i];
    auto b = static_cast<unsigned char>(ch);
    if (b == 0x10) {
      AppendUtf8(&out, 0x25BA);  // right-pointing pointer
    } else if (b == 0x11) {
      AppendUtf8(&out, 0x25C4);  // left-pointing pointer
    } else if (b >= 0xB0 && b <= 0xDF) {
      AppendUtf8(&out, kBoxDrawing[b - 0xB0]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void ConsoleWrite(const std::string& text) {
  if (!ConsoleIsUtf8()) {
    WriteOut(stdout, text);  // what the translation would give, without its copy
    return;
  }
  WriteOut(stdout, ConsoleTranslate(text, true));
}

void ConsoleWriteLine(const std::string& text) { ConsoleWrite(text + "\n"); }

void ConsoleErrorLine(const std::string& text) { WriteOut(stderr, text + "\n"); }

void ConsoleFlush() { std::fflush(stdout); }

}  // namespace korvane
